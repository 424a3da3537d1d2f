#include "run_app.h"

#include "installer_command.h"
#include "instance_counter.h"

using AppFramework::MbString;

namespace {

constexpr DWORD kPathBufferSize = 512;

}  // namespace

// The one application object, registered during static initialisation.
CRunApp theApp;

BOOL CRunApp::InitInstance() {
  // Only the copy whose increment returns 0 goes on.
  if (InterlockedIncrement(InstanceCounter()) >= 1) return TRUE;

  InitCommonControls();
  EnableControlHosting();

  if (ProbeAdapter() == kAdapterFound) {
    const MbString directory = GetProgramDirectory();
    // Never start a program from a partial path, nor from one that a
    // command line cannot hold whole.
    if (!directory.IsEmpty()) {
      const MbString commandLine = InstallerCommandLine(directory);
      if (!commandLine.IsEmpty()) WinExec(commandLine, SW_SHOW);
    }
  } else {
    MessageBoxA(nullptr, "No supported hardware detected.", "Error", MB_OK);
  }
  return FALSE;
}

MbString CRunApp::GetProgramDirectory() {
  char path[kPathBufferSize] = {};
  const DWORD length = GetModuleFileNameA(nullptr, path, kPathBufferSize);
  // 0: unreadable; the buffer size: cut short.
  if (length == 0 || length >= kPathBufferSize) return MbString();
  path[length] = '\0';

  const MbString full(path);
  const int lastBackslash = full.ReverseFind('\\');
  if (lastBackslash < 0) return MbString();

  MbString directory = full.Left(lastBackslash + 1);
  SetCurrentDirectoryA(directory);
  return directory;
}
