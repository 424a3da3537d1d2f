// retry get|set|save|restore AC: the frame retry limits of one access
// category, and the restore blob that puts earlier limits back, kept in a
// file between a save and a restore.
#include <algorithm>
#include <array>
#include <iostream>

#include "commands.h"
#include "numbers.h"
#include "small_file.h"
#include "status.h"

namespace qelwlan {
namespace {

// Shows, sets, saves and restores the two frame retry limits that the adapter keeps for one access
// category. AddRetryCommands turns the command line into a stored action, and that action later
// calls one of the Run functions with a category index from 0 to 3. Each Run function opens its
// own session and ends by reading the limits back through AddLimits, whose JSON object is printed
// as it is or as text by PrintLimits. Save and restore share one file layout: BuildRestoreFile
// writes it, and ParseRestoreFile must accept exactly what that wrote.
struct AccessCategory {
  const char* name;
  const char* meaning;
};

// Indexed by the library's access category index.
constexpr std::array<AccessCategory, 4> kCategories = {{{"be", "best effort"},
                                                        {"bk", "background"},
                                                        {"vi", "video"},
                                                        {"vo", "voice"}}};

// The index isn't checked here, so it must already be 0 to 3. The AC option ensures that for the
// command's category, and ParseRestoreFile checks the one it reads from a file before passing it
// on.
std::string CategoryText(int category) {
  return std::string(kCategories[static_cast<std::size_t>(category)].name) + " (" +
         kCategories[static_cast<std::size_t>(category)].meaning + ")";
}

// The restore file: a 12-byte header naming what the blob belongs to, then
// the blob exactly as the library handed it out (opaque to the client).
//   0-7   "QELRETRY"
//   8     format version, 1
//   9     access category index (0 be, 1 bk, 2 vi, 3 vo)
//   10-11 blob length N, 16-bit little-endian, 1 to kMaxBlobBytes
//   12    N bytes of blob
// The category is kept because a blob alone does not always say which
// category it was taken from; restoring it into another would set that
// category's limits from the wrong one.
constexpr std::array<std::uint8_t, 8> kMagic = {'Q', 'E', 'L', 'R', 'E', 'T', 'R', 'Y'};
// Written by BuildRestoreFile and the one value ParseRestoreFile accepts, so a change of layout
// needs a new number here and in the message that says "reads format 1".
constexpr std::uint8_t kFormatVersion = 1;
constexpr std::size_t kHeaderBytes = 12;
constexpr std::size_t kMaxBlobBytes = 64;
// 76 bytes, the size limit RunRestore hands to ReadSmallFile.
constexpr std::size_t kMaxFileBytes = kHeaderBytes + kMaxBlobBytes;

// Checks nothing itself: RunSave has already refused a blob that is empty or longer than
// kMaxBlobBytes, which ParseRestoreFile would reject later.
std::vector<std::uint8_t> BuildRestoreFile(int category, std::span<const std::uint8_t> blob) {
  std::vector<std::uint8_t> file(kMagic.begin(), kMagic.end());
  file.push_back(kFormatVersion);
  file.push_back(static_cast<std::uint8_t>(category));
  // Low byte first, then the high byte. A 64-byte blob gives 0x40, 0x00 and a file of 76 bytes.
  file.push_back(static_cast<std::uint8_t>(blob.size() & 0xFF));
  file.push_back(static_cast<std::uint8_t>(blob.size() >> 8));
  file.insert(file.end(), blob.begin(), blob.end());
  return file;
}

// The blob of a restore file for `category`; a usage error (exit 2) for a
// file of another layout, length or category.
std::vector<std::uint8_t> ParseRestoreFile(const std::vector<std::uint8_t>& file, int category,
                                           const std::string& path) {
  const std::string where = "--file " + TerminalSafe(path) + ": ";
  // Must come first: the checks below read bytes 0 to 11 without looking at the size again. They
  // also rely on FailUsage not returning.
  if (file.size() < kHeaderBytes) {
    FailUsage(where + "too short for a retry restore file (" + std::to_string(file.size()) +
              " bytes, the header alone has 12)");
  }
  if (!std::equal(kMagic.begin(), kMagic.end(), file.begin())) {
    FailUsage(where + "not a retry restore file of qelwlan");
  }
  if (file[8] != kFormatVersion) {
    FailUsage(where + "restore file format " + std::to_string(file[8]) + ", this qelwlan reads format 1");
  }
  const int saved = file[9];
  // Has to precede the comparison with the wanted category, because that message passes the saved
  // index to CategoryText, which would read past the table for a byte of 4 or more.
  if (saved >= static_cast<int>(kCategories.size())) FailUsage(where + "names no access category");
  if (saved != category) {
    FailUsage(where + "holds the retry limits of " + CategoryText(saved) + ", not of " +
              CategoryText(category));
  }
  // The reverse of BuildRestoreFile: bytes 0x40, 0x00 give 64, while 0x00, 0x01 give 256 and are
  // refused just below.
  const std::size_t length = static_cast<std::size_t>(file[10]) | (static_cast<std::size_t>(file[11]) << 8);
  if (length == 0 || length > kMaxBlobBytes) {
    FailUsage(where + "blob length " + std::to_string(length) + " outside 1 to " +
              std::to_string(kMaxBlobBytes));
  }
  // The size must match exactly, so trailing bytes are refused as well as missing ones. With a
  // length of 40 the file must have 52 bytes: 51 is reported as cut short, 53 just as a mismatch.
  if (file.size() != kHeaderBytes + length) {
    FailUsage(where + std::to_string(file.size()) + " bytes where its header announces " +
              std::to_string(kHeaderBytes + length) + (file.size() < kHeaderBytes + length ? " (cut short)" : ""));
  }
  return {file.begin() + kHeaderBytes, file.end()};
}

// The limits as the adapter reports them now: text lines, or the JSON fields.
void AddLimits(const Session& session, int category, nlohmann::ordered_json& j) {
  QELWLAN_FRAME_RETRY_INFO info = {};
  info.Size = sizeof info;
  Check("retry get", QelWlanApiGetFrameRetryInfo(session.Handle(), category, &info));
  // -1: a limit the library could not read.
  auto limit = [](std::int32_t value) {
    // An unread limit becomes JSON null, which PrintLimits shows as "not read". A limit of 0 stays
    // a number, so the two can't be confused.
    return value < 0 ? nlohmann::ordered_json() : nlohmann::ordered_json(value);
  };
  j["interface"] = session.InterfaceGuid();
  j["access_category"] = kCategories[static_cast<std::size_t>(category)].name;
  j["access_category_index"] = category;
  j["first_retry_limit"] = limit(info.FirstRetryLimit);
  j["second_retry_limit"] = limit(info.SecondRetryLimit);
}

// Needs an object that AddLimits has filled: indexing a const JSON object with a key it lacks is
// not allowed.
void PrintLimits(const nlohmann::ordered_json& j, int category) {
  auto limit = [](const nlohmann::ordered_json& value) {
    return value.is_null() ? std::string("not read") : std::to_string(value.get<std::int32_t>());
  };
  std::cout << "Access category:     " << CategoryText(category) << "\n"
            << "First retry limit:   " << limit(j["first_retry_limit"]) << "\n"
            << "Second retry limit:  " << limit(j["second_retry_limit"]) << "\n";
}

int RunGet(const GlobalOptions& options, int category) {
  Session session(options);
  nlohmann::ordered_json j;
  AddLimits(session, category, j);
  if (options.json) {
    PrintJson(j);
  } else {
    PrintLimits(j, category);
  }
  return kExitOk;
}

// The limits are read back after the set, so the printed fields are what the adapter reports,
// while the "set to" line repeats the number asked for.
int RunSet(const GlobalOptions& options, int category, std::int32_t limit) {
  Session session(options);
  // The adapter takes one limit per category: both fields carry it.
  QELWLAN_FRAME_RETRY_INFO info = {};
  info.Size = sizeof info;
  info.FirstRetryLimit = limit;
  info.SecondRetryLimit = limit;
  Check("retry set", QelWlanApiSetFrameRetryInfo(session.Handle(), category, &info));
  nlohmann::ordered_json j;
  AddLimits(session, category, j);
  if (options.json) {
    PrintJson(j);
  } else {
    std::cout << "Retry limit set to " << limit << ".\n";
    PrintLimits(j, category);
  }
  return kExitOk;
}

int RunSave(const GlobalOptions& options, int category, const std::string& path) {
  // Done before the session is opened, so a path this check refuses stops the command before the
  // adapter is asked for anything.
  CheckWritablePath(path, "--file");
  Session session(options);
  std::uint32_t size = 0;
  // Called twice: without a buffer it yields the size, then it fills a buffer of that size. The
  // size is checked in between, before anything is allocated from it.
  Check("retry save", QelWlanApiGetFrameRetryRestoreBlob(session.Handle(), category, nullptr, &size));
  if (size == 0 || size > kMaxBlobBytes) {
    FailRuntime("retry save: the library announces a restore blob of " + std::to_string(size) +
                " bytes; this qelwlan keeps at most " + std::to_string(kMaxBlobBytes));
  }
  std::vector<std::uint8_t> blob(size);
  Check("retry save", QelWlanApiGetFrameRetryRestoreBlob(session.Handle(), category, blob.data(), &size));
  // The file is written before the limits are read for display, so if that reading fails the
  // command fails but the saved file is already in place.
  WriteSmallFile(path, BuildRestoreFile(category, blob), "--file");
  nlohmann::ordered_json j;
  AddLimits(session, category, j);
  if (options.json) {
    j["file"] = JsonSafe({reinterpret_cast<const std::uint8_t*>(path.data()), path.size()});
    j["blob_length"] = blob.size();
    j["blob_hex"] = Hex(blob);
    PrintJson(j);
  } else {
    std::cout << "Saved the restore blob (" << blob.size() << " bytes) to " << TerminalSafe(path) << ".\n";
    PrintLimits(j, category);
  }
  return kExitOk;
}

int RunRestore(const GlobalOptions& options, int category, const std::string& path) {
  // The file is checked whole before the adapter is reached.
  const std::vector<std::uint8_t> blob =
      ParseRestoreFile(ReadSmallFile(path, kMaxFileBytes, "--file"), category, path);
  Session session(options);
  // The status is kept rather than passed straight to Check, because two refusals get a message
  // that names the file. Check below deals with the other results.
  const QELWLAN_STATUS status = QelWlanApiSetFrameRetryRestoreBlob(
      session.Handle(), category, blob.data(), static_cast<std::uint32_t>(blob.size()));
  // The file's own header was right: what the library refuses is the blob.
  if (status == QELWLANERR_ARG) {
    FailStatus("retry restore", status,
               "the blob in " + TerminalSafe(path) + " (" + std::to_string(blob.size()) +
                   " bytes) is not a restore blob of this adapter: damaged, or saved from an adapter "
                   "that keeps its retry limits another way; nothing was changed");
  }
  if (status == QELWLANERR_DATA) {
    FailStatus("retry restore", status,
               "the blob in " + TerminalSafe(path) + " was made for another access category than " +
                   CategoryText(category) + " (the file was changed after `retry save`); nothing was changed");
  }
  Check("retry restore", status);
  nlohmann::ordered_json j;
  // Read anew from the adapter, since the blob is opaque here and can't say which limits it put
  // back.
  AddLimits(session, category, j);
  if (options.json) {
    j["file"] = JsonSafe({reinterpret_cast<const std::uint8_t*>(path.data()), path.size()});
    PrintJson(j);
  } else {
    std::cout << "Restored from " << TerminalSafe(path) << ".\n";
    PrintLimits(j, category);
  }
  return kExitOk;
}

}  // namespace

void AddRetryCommands(CLI::App& app, GlobalOptions& options, Action& action) {
  struct Args {
    int category = 0;
    std::int32_t limit = 0;
    std::string file;
  };
  // Static because the stored actions read it after this function has returned. The subcommands
  // share it, which works since exactly one of them is accepted per run. The options and action
  // references are captured too, so the caller's objects must outlive the parse and the run.
  static Args args;

  CLI::App* retry = app.add_subcommand(
      "retry", "Show or change the frame retry limits of an access category, save and restore them");
  retry->require_subcommand(1);
  // The validator rewrites the text into the index before it is converted to int: "VI" is lowered,
  // matches the third entry and becomes "2". An empty return means accepted. Typing the index
  // itself fails, as only names are compared.
  auto addCategory = [](CLI::App* command) {
    command->add_option("AC", args.category, "Access category: be, bk, vi or vo")
        ->required()
        ->transform(CLI::Validator(
            [](std::string& text) -> std::string {
              for (std::size_t i = 0; i < kCategories.size(); ++i) {
                if (CLI::detail::to_lower(text) == kCategories[i].name) {
                  text = std::to_string(i);
                  return "";
                }
              }
              return "expected be, bk, vi or vo, got \"" + TerminalSafe(text) + "\"";
            },
            ""))
        ->type_name("be|bk|vi|vo");
  };

  CLI::App* get = retry->add_subcommand("get", "Show the category's two retry limits");
  addCategory(get);
  // Parsing only stores the action. The session is opened when the caller runs it, and
  // args.category is read at that point.
  get->callback([&] { action = [&] { return RunGet(options, args.category); }; });

  CLI::App* set = retry->add_subcommand("set", "Set the category's retry limit (both limits)");
  addCategory(set);
  // The range keeps out negative numbers, which AddLimits treats as a limit that could not be
  // read.
  set->add_option("--limit", args.limit, "Retry limit, 0 to 255")
      ->type_name("N")
      ->required()
      ->transform(DecimalRange(0, 255));
  set->callback([&] { action = [&] { return RunSet(options, args.category, args.limit); }; });

  CLI::App* save = retry->add_subcommand(
      "save", "Save the category's restore blob to a file, to put the current limits back later");
  addCategory(save);
  save->add_option("--file", args.file, "The file to write (replaced; a link is refused)")
      ->type_name("PATH")
      ->required();
  save->callback([&] { action = [&] { return RunSave(options, args.category, args.file); }; });

  CLI::App* restore = retry->add_subcommand(
      "restore", "Put back the limits saved in a file by 'retry save' for the same category");
  addCategory(restore);
  restore->add_option("--file", args.file, "The file 'retry save' wrote")->type_name("PATH")->required();
  // The category given here must equal the one in the file: restoring a file saved for vi as vo
  // ends in a usage error before a session is opened.
  restore->callback([&] { action = [&] { return RunRestore(options, args.category, args.file); }; });
}

}  // namespace qelwlan
