// The generated manual page as man shows it (no warnings, 80 columns, the
// sections a manual page has, each option described once) and the bash
// completion through its completion function, as bash calls it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "ClientProcess.h"

namespace qel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::UnorderedElementsAreArray;

struct ToolRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs a program with the given arguments (no shell between) and extra
// environment, its output captured in files of the sandbox.
ToolRun RunProgram(const ClientSandbox& box, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& environment = {}) {
  static int runs = 0;
  const fs::path out = box.Dir() / ("tool-out." + std::to_string(++runs));
  const fs::path err = box.Dir() / ("tool-err." + std::to_string(runs));
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    if (environment.count(entry.substr(0, entry.find('='))) == 0) env.push_back(entry);
  }
  for (const auto& [key, value] : environment) env.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argvText = args;
  std::vector<char*> argv;
  for (std::string& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ToolRun run;
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  run.out = ReadText(out);
  run.err = ReadText(err);
  return run;
}

std::vector<std::string> TextLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Columns of a line of plain text (UTF-8: continuation bytes take none).
std::size_t Columns(const std::string& line) {
  return static_cast<std::size_t>(std::count_if(
      line.begin(), line.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

TEST(ClientManPage, ManShowsItWithoutWarningsWithinEightyColumns) {
  ClientSandbox box;
  const ToolRun man = RunProgram(box, {"man", "--warnings", "-E", "UTF-8", "-l", kManPage},
                                 {{"MANWIDTH", "80"}, {"MANPAGER", "cat"}, {"PAGER", "cat"}, {"LC_ALL", "C.UTF-8"}});
  ASSERT_EQ(man.exitCode, 0) << man.err;
  EXPECT_EQ(man.err, "") << "man's warnings";
  const auto lines = TextLines(man.out);
  ASSERT_GT(lines.size(), 100u);
  std::vector<std::string> sections;
  std::size_t interfaceOption = 0;
  for (const std::string& line : lines) {
    EXPECT_LE(Columns(line), 80u) << line;
    if (!line.empty() && line[0] >= 'A' && line[0] <= 'Z') sections.push_back(line);
    if (line.rfind("       --interface GUID|INDEX", 0) == 0) ++interfaceOption;
  }
  // The first line is man's header.
  ASSERT_GE(sections.size(), 1u);
  EXPECT_THAT(sections.front(), HasSubstr("QELWLAN(1)"));
  EXPECT_EQ(std::vector<std::string>(sections.begin() + 1, sections.end()),
            (std::vector<std::string>{"NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "OPTIONS", "ENVIRONMENT",
                                      "FILES", "EXIT STATUS", "EXAMPLES", "SEE ALSO"}));
  EXPECT_EQ(interfaceOption, 1u) << "the global options are described once";
  for (const char* text : {"   vendor-ie add", "   retry restore", "       QEL_SIM_SOCKET", "       QEL_TRACE",
                           "       QEL_SCENARIO", "       QEL_REGISTRY_FILE", "       130"}) {
    EXPECT_THAT(man.out, HasSubstr(text));
  }

  const ToolRun lexgrog = RunProgram(box, {"lexgrog", kManPage});
  EXPECT_EQ(lexgrog.exitCode, 0) << lexgrog.err;
  EXPECT_THAT(lexgrog.out, HasSubstr("\"qelwlan - Wi-Fi Direct and Wi-Fi Display operations"));
}

// The shipped scenarios (every scenarios/*.json) are named where a user
// looks for them: the help of `sim start` and the manual page; the manual
// page's examples show one, and the documents it points to are there.
TEST(ClientManPage, NamesEveryShippedScenarioAndTheInstalledDocuments) {
  ClientSandbox box;
  std::vector<std::string> shipped;
  for (const auto& entry : fs::directory_iterator(kScenariosDir)) {
    if (entry.path().extension() == ".json") shipped.push_back(entry.path().stem().string());
  }
  ASSERT_GE(shipped.size(), 3u);
  const ToolRun help = RunProgram(box, {kQelwlanProgram, "sim", "start", "--help"});
  ASSERT_EQ(help.exitCode, 0) << help.err;
  const ToolRun man = RunProgram(box, {"man", "-E", "UTF-8", "-l", kManPage},
                                 {{"MANWIDTH", "200"}, {"MANPAGER", "cat"}, {"PAGER", "cat"}, {"LC_ALL", "C.UTF-8"}});
  ASSERT_EQ(man.exitCode, 0) << man.err;
  // The lists themselves, not an example that happens to name one.
  const auto between = [](const std::string& text, const std::string& from, const std::string& to) {
    const auto start = text.find(from);
    if (start == std::string::npos) return std::string();
    return text.substr(start, text.find(to, start) - start);
  };
  const std::string helpList = between(help.out, "the name of a shipped one", "docs/medium.md");
  const std::string manList = between(man.out, "takes by name", "docs/medium.md");
  for (const std::string& name : shipped) {
    EXPECT_THAT(helpList, HasSubstr(name)) << "sim start --help:\n" << help.out;
    EXPECT_THAT(manList, HasSubstr(name)) << "manual page:\n" << manList;
  }
  EXPECT_THAT(man.out, HasSubstr("qelwlan sim start --scenario living-room\n"));
  EXPECT_THAT(man.out, HasSubstr("qelwlan sim connect laptop tv\n"));
  EXPECT_THAT(man.out, HasSubstr("/usr/share/doc/qelwlan/"));
  const fs::path docs = fs::path(kScenariosDir).parent_path() / "docs";
  for (const char* page : {"cli.md", "sim-service.md", "medium.md", "scenario.md", "trace.md"}) {
    EXPECT_THAT(man.out, HasSubstr(page));
    EXPECT_TRUE(fs::exists(docs / page)) << page;
  }
}

// What the completion function offers for the words of a command line, the
// last one being completed; run in `dir`.
std::vector<std::string> Complete(const ClientSandbox& box, std::vector<std::string> words,
                                  std::map<std::string, std::string> environment = {}) {
  words.insert(words.begin(), kQelwlanProgram);
  std::vector<std::string> args = {
      "bash", "-c",
      "cd \"$QEL_COMPLETION_DIR\" && source \"$0\" && COMP_WORDS=(\"$@\") && COMP_CWORD=$(($# - 1)) && "
      "_qelwlan && printf '%s\\n' \"${COMPREPLY[@]}\"",
      kBashCompletion};
  args.insert(args.end(), words.begin(), words.end());
  environment["QEL_COMPLETION_DIR"] = box.Dir().string();
  const ToolRun run = RunProgram(box, args, environment);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  std::vector<std::string> offered = TextLines(run.out);
  offered.erase(std::remove(offered.begin(), offered.end(), ""), offered.end());
  return offered;
}

TEST(ClientBashCompletion, CompletesFileNamesValuesAndEachOptionOnce) {
  ClientSandbox box;
  box.Write("my capture.pcap", "");
  box.Write("my other.pcap", "");
  EXPECT_THAT(Complete(box, {"frames", "--pcap", "my"}),
              UnorderedElementsAreArray({"my capture.pcap", "my other.pcap"}));
  // An option's value is completed as its value, never as a command.
  EXPECT_THAT(Complete(box, {"--interface", ""}),
              UnorderedElementsAreArray({"0", "{5B3A6F10-2C4D-4E8F-9A1B-0C2D3E4F5A6B}"}));
  EXPECT_THAT(Complete(box, {"frames", "--interface", "0", "--pc"}), UnorderedElementsAreArray({"--pcap"}));
  EXPECT_THAT(Complete(box, {"retry", "get", ""}), UnorderedElementsAreArray({"be", "bk", "vi", "vo"}));
  EXPECT_THAT(Complete(box, {"retry", "set", "--limit", "4", "v"}), UnorderedElementsAreArray({"vi", "vo"}));
  EXPECT_THAT(Complete(box, {"vendor-ie", "add", "--frames", "beacon,pr"}),
              UnorderedElementsAreArray({"beacon,probe-response"}));
  EXPECT_THAT(Complete(box, {"channel", "listen", "--bsscfg", ""}),
              UnorderedElementsAreArray({"0", "1", "2", "3"}));
  EXPECT_THAT(Complete(box, {"vendor-ie", ""}), UnorderedElementsAreArray({"list", "add", "del"}));
  // A scenario is a file or the name of a shipped one; a picture a file.
  box.Write("lab.json", "{}");
  EXPECT_THAT(Complete(box, {"--scenario", "l"}),
              UnorderedElementsAreArray({"lab.json", "laptop-and-tv", "living-room"}));
  EXPECT_THAT(Complete(box, {"sim", "start", "--scenario", "w"}), UnorderedElementsAreArray({"walk-away"}));
  EXPECT_THAT(Complete(box, {"sim", "start", "--scenario", "la"}),
              UnorderedElementsAreArray({"lab.json", "laptop-and-tv"}));
  EXPECT_THAT(Complete(box, {"sim", "map", "my"}), UnorderedElementsAreArray({"my capture.pcap", "my other.pcap"}));

  // Each option once, and none that the line has already.
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"frames", "--json", "--"}, std::vector<std::string>{"sim", "start", "--"},
        std::vector<std::string>{"--"}}) {
    const auto offered = Complete(box, words);
    const std::set<std::string> unique(offered.begin(), offered.end());
    EXPECT_EQ(unique.size(), offered.size()) << words.front();
    EXPECT_EQ(unique.count("--help"), 1u);
    EXPECT_EQ(unique.count("--interface"), 1u);
    if (words.front() == "frames") {
      EXPECT_EQ(unique.count("--json"), 0u);
      EXPECT_EQ(unique.count("--pcap"), 1u);
    }
  }
}

// The hosts of a shared service's world, for --host, the medium's commands
// and --go, and the interfaces of the host that the line names.
TEST(ClientBashCompletion, CompletesTheHostsOfTheSharedService) {
  ClientSandbox box;
  const std::map<std::string, std::string> service = {
      {"QEL_SIM", "auto"}, {"QEL_SIM_SOCKET", (box.Dir() / "service" / "socket").string()}};
  fs::create_directories(box.Dir() / "service");
  fs::permissions(box.Dir() / "service", fs::perms::owner_all);
  const ToolRun started =
      RunProgram(box, {kQelwlanProgram, "sim", "start", "--scenario", std::string(kScenariosDir) + "/laptop-and-tv.json"},
                 service);
  ASSERT_EQ(started.exitCode, 0) << started.err;
  const std::vector<std::string> both = {"laptop", "tv"};
  const std::string laptopInterface = "{5C0A0001-2C4D-4E8F-9A1B-0C2D3E4F5A6B}";
  const std::string tvInterface = "{5C0A0002-2C4D-4E8F-9A1B-0C2D3E4F5A6B}";
  struct Case {
    std::vector<std::string> words;  // the last one is completed
    std::vector<std::string> offered;
  };
  const Case cases[] = {
      {{"--host", ""}, both},
      {{"discover", "--host", "t"}, {"tv"}},
      {{"sim", "connect", ""}, both},
      {{"sim", "connect", "laptop", ""}, both},
      {{"sim", "connect", "laptop", "tv", "--go", ""}, both},
      {{"sim", "connect", "laptop", "tv", "--go", "l"}, {"laptop"}},
      {{"sim", "disconnect", "l"}, {"laptop"}},
      {{"sim", "disconnect", "laptop", "t"}, {"tv"}},
      {{"sim", "move", "t"}, {"tv"}},
      // X and Y are numbers: nothing to offer.
      {{"sim", "move", "tv", ""}, {}},
      // The interfaces of the host the line names, not the first host's.
      {{"--host", "tv", "--interface", ""}, {"0", tvInterface}},
      {{"--host=tv", "interfaces", "--interface", ""}, {"0", tvInterface}},
      {{"--interface", ""}, {"0", laptopInterface}},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(Complete(box, c.words, service), UnorderedElementsAreArray(c.offered))
        << ::testing::PrintToString(c.words);
  }
  const ToolRun stopped = RunProgram(box, {kQelwlanProgram, "sim", "stop"}, service);
  EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
}

}  // namespace
}  // namespace qel::test
