#include "installer_command.h"

using AppFramework::MbString;

MbString InstallerCommandLine(const MbString& directory) {
  MbString installer = directory;
  // The search steps by characters, so a double-byte character whose trail
  // byte is 0x5C does not count as a final backslash.
  if (installer.ReverseFind('\\') != installer.GetLength() - 1) installer += "\\";
  installer += kInstallerRelativePath;
  if (installer.ReverseFind('"') >= 0) return MbString();

  MbString commandLine("\"");
  commandLine += installer;
  commandLine += "\"";
  return commandLine;
}
