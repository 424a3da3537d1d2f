/*
 * Turns the CLI11 command tree into two texts: a roff manual page and a bash completion script.
 * Both read the tree through Walk, NamedOptions and Positionals, so a visible command or option
 * added to the parser turns up in both. ManPage mixes these generated sections with prose that has
 * to be kept in step by hand. BashCompletion fills shell case tables and appends a fixed script
 * that looks words up in them. The root must have all its commands before either is called;
 * neither keeps state between calls.
 */
#include "doc_generators.h"

#include <algorithm>
#include <functional>
#include <sstream>
#include <vector>

#ifndef _WIN32
#include "platform/settings.h"
#include "sim/scenario.h"
#endif

namespace qelwlan {
namespace {

// Text for roff: backslashes and hyphens escaped, no line may start a
// request or a control character.
std::string Roff(const std::string& text) {
  std::string out;
  bool lineStart = true;
  for (char c : text) {
    // These two characters start a request only in the first column, so only there do they get the
    // zero-width \&: ".nf" becomes "\&.nf", while "a.b" stays as it is. Each call begins as if at
    // a line start; in mid-line the extra \& does no harm, as it prints nothing.
    if (lineStart && (c == '.' || c == '\'')) out += "\\&";
    // Since backslashes are escaped, text may pass through here only once, and font changes such
    // as \fB have to be put around the result, not into the input.
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      // A bare hyphen may be typeset as a typographic one; \- gives the minus sign that can be
      // searched for and pasted, so --json becomes \-\-json.
      out += "\\-";
    } else {
      out += c;
    }
    lineStart = c == '\n';
  }
  return out;
}

// Commands shown to users, depth first, with their paths ("retry set").
void Walk(const CLI::App* app, const std::string& path,
          const std::function<void(const CLI::App*, const std::string&)>& visit) {
  // The empty filter makes CLI11 return all subcommands that were defined; with no argument it
  // would return those parsed from a command line.
  for (const CLI::App* sub : app->get_subcommands({})) {
    // An empty group is how CLI11 marks a command as hidden. The test stands before the recursion,
    // so whatever is below a hidden command is hidden too.
    if (sub->get_group().empty()) continue;
    const std::string subPath = path.empty() ? sub->get_name() : path + " " + sub->get_name();
    // A parent is visited before its children: "retry", then "retry set". `app` itself is not
    // visited, so callers deal with the root separately.
    visit(sub, subPath);
    Walk(sub, subPath, visit);
  }
}

// Direct children only, under the same hidden test as Walk. The two tests must agree, or a command
// would be named in its parent's list and have no section or table row of its own.
std::vector<const CLI::App*> Subcommands(const CLI::App* app) {
  std::vector<const CLI::App*> out;
  for (const CLI::App* sub : app->get_subcommands({})) {
    if (!sub->get_group().empty()) out.push_back(sub);
  }
  return out;
}

// The options a user sees (not --help, which every command has).
std::vector<const CLI::Option*> NamedOptions(const CLI::App* app) {
  std::vector<const CLI::Option*> out;
  for (const CLI::Option* option : app->get_options()) {
    // An option with both a dash name and a positional name counts as named, here and in
    // Positionals, so no option lands in both lists.
    if (option->get_group().empty() || !option->nonpositional()) continue;
    // Both generators write --help themselves, once, because it is dropped here; otherwise it
    // would be repeated under each command.
    if (option == app->get_help_ptr()) continue;
    out.push_back(option);
  }
  return out;
}

std::vector<const CLI::Option*> Positionals(const CLI::App* app) {
  std::vector<const CLI::Option*> out;
  for (const CLI::Option* option : app->get_options()) {
    if (!option->nonpositional()) out.push_back(option);
  }
  return out;
}

std::string LongName(const CLI::Option* option) {
  // Needs an option with at least one dash name: for a pure positional both lists are empty and
  // front() is undefined. NamedOptions returns no such option, and ValueKind checks before it
  // calls.
  return option->get_lnames().empty() ? "-" + option->get_snames().front() : "--" + option->get_lnames().front();
}

// Flags expect no value (CLI11 marks them with expected(0)).
bool TakesValue(const CLI::Option* option) { return option->get_expected_max() > 0; }

std::string Join(const std::vector<std::string>& words) {
  std::string out;
  // No words give an empty string, which the completion script reads as "this command has no
  // subcommands".
  for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

// ---- the manual page -------------------------------------------------------

// An option as a roff tag: bold name, italic value.
std::string OptionTag(const CLI::Option* option) {
  // The name is escaped on its own and the font changes are added around it: --buffer with type
  // BYTES becomes \fB\-\-buffer\fR \fIBYTES\fR.
  std::string tag = "\\fB" + Roff(LongName(option)) + "\\fR";
  if (TakesValue(option)) tag += " \\fI" + Roff(option->get_type_name()) + "\\fR";
  return tag;
}

std::string OptionText(const CLI::Option* option) {
  std::string text = option->get_description();
  const std::string fallback = option->get_default_str();
  // A description that speaks of its default keeps its own wording, as --buffer of vendor-ie list
  // does; --frames of vendor-ie add gets " (default: beacon,probe-response)" from the captured
  // value. The search is case-sensitive and matches "default" anywhere in the text.
  if (!fallback.empty() && text.find("default") == std::string::npos) text += " (default: " + fallback + ")";
  return text;
}

// The command's synopsis in roff: name, subcommands or options and
// arguments.
std::string Synopsis(const CLI::App* command, const std::string& path) {
  std::string out = ".B qelwlan " + Roff(path) + "\n";
  // A command with subcommands shows just the COMMAND placeholder here; options of its own still
  // appear in the list that ManPage writes below the synopsis.
  if (!Subcommands(command).empty()) return out + "\\fICOMMAND\\fR\n";
  for (const CLI::Option* option : NamedOptions(command)) {
    const std::string tag = OptionTag(option);
    // One item per source line, which roff fills into a single paragraph. Required options stand
    // bare and the others in brackets: for vendor-ie add, --oui HEX and then [--data HEX].
    out += option->get_required() ? tag + "\n" : "[" + tag + "]\n";
  }
  for (const CLI::Option* positional : Positionals(command)) {
    std::string name = "\\fI" + Roff(positional->get_name(true)) + "\\fR";
    // More than one accepted item is shown by dots after the name, inside the brackets when the
    // argument is optional.
    if (positional->get_items_expected_max() > 1) name += " ...";
    out += positional->get_required() ? name + "\n" : "[" + name + "]\n";
  }
  return out;
}

void OptionList(std::ostringstream& out, const std::vector<const CLI::Option*>& options) {
  for (const CLI::Option* option : options) {
    // .TP takes exactly the next source line as the tag and what follows as the indented text, so
    // a tag must not contain a line break.
    out << ".TP\n" << OptionTag(option) << "\n" << Roff(OptionText(option)) << "\n";
  }
}

void Environment(std::ostringstream& out) {
  out << ".SH ENVIRONMENT\n";
#ifndef _WIN32
  // Driven by the platform's settings table, so a setting added there is documented without a
  // change here. Its help text should have no final full stop: the default and then ". Read by"
  // are appended to it.
  for (const qel::platform::SettingInfo& setting : qel::platform::kSettings) {
    out << ".TP\n.B " << Roff(std::string(setting.name)) << "\n" << Roff(std::string(setting.help));
    if (!setting.defaultValue.empty()) out << " (default: " << Roff(std::string(setting.defaultValue)) << ")";
    out << ". Read by " << Roff(std::string(setting.readBy)) << ".\n";
  }
#else
  out << "None: the program uses the system's wireless service.\n";
#endif
}

}  // namespace

std::string ManPage(const CLI::App& root, const std::string& version) {
  std::ostringstream out;
  // The root's description has to read "name: text". The +2 below steps over the colon and the
  // space after it, so "qelwlan: does this" leaves "does this" for the NAME section.
  const std::string description = root.get_description();
  // No hyphenation and a ragged right margin: option names and values stay
  // whole and can be searched for as they are typed.
  out << ".TH QELWLAN 1 \"\" \"qelwlan " << Roff(version) << "\" \"User Commands\"\n.nh\n.ad l\n"
      << ".SH NAME\nqelwlan \\- " << Roff(description.substr(description.find(':') + 2)) << "\n"
      << ".SH SYNOPSIS\n.B qelwlan\n[\\fIOPTIONS\\fR] \\fICOMMAND\\fR [\\fIARGUMENTS\\fR]\n"
      << ".SH DESCRIPTION\n"
      << Roff("qelwlan reaches the wireless adapter's driver through the Wi-Fi Direct and Wi-Fi "
              "Display library, as any application would: it lists the wireless interfaces, "
              "discovers peers, shows the information elements they sent and the frames the driver "
              "reports, manages the adapter's own vendor elements, peer link state, frame retry "
              "limits and Wi-Fi Display channels, and switches the library's diagnostic log.")
      << "\n.PP\n"
      << Roff("Every command reports on standard output: a table or lines for people, or one JSON "
              "document with --json. Failures are one line on standard error, starting with "
              "\"qelwlan:\", and end the program with the exit codes below.")
      << "\n";
#ifndef _WIN32
  out << ".PP\n"
      << Roff("On this system the adapter is simulated. Each run has a world of its own unless the "
              "shared service runs (qelwlan sim start); every program of the user then shares its "
              "adapter, so a change made by one run is seen by the next.")
      << "\n";
#endif
  out << ".SH COMMANDS\n";
  // Sections come out in Walk's order, each with heading, synopsis, description and then options
  // and arguments. The full stop is added here, so command descriptions in the parser are written
  // without one.
  Walk(&root, "", [&](const CLI::App* command, const std::string& path) {
    out << ".SS \"" << Roff(path) << "\"\n" << Synopsis(command, path) << ".PP\n"
        << Roff(command->get_description()) << ".\n";
    // Only the last word of each path is listed, as in "COMMAND is one of: list add del (below).";
    // the sections it points to follow directly, because Walk goes on to the children.
    const auto subs = Subcommands(command);
    if (!subs.empty()) {
      std::vector<std::string> names;
      for (const CLI::App* sub : subs) names.push_back(sub->get_name());
      out << Roff("COMMAND is one of: " + Join(names) + " (below).") << "\n";
    }
    const auto options = NamedOptions(command);
    if (!options.empty()) OptionList(out, options);
    // Positionals cannot go through OptionList: its OptionTag calls LongName, which needs a dash
    // name. The tag is built here from the positional name instead.
    for (const CLI::Option* positional : Positionals(command)) {
      out << ".TP\n\\fI" << Roff(positional->get_name(true)) << "\\fR\n" << Roff(OptionText(positional)) << "\n";
    }
  });
  out << ".SH OPTIONS\n"
      << Roff("These options may stand before or after the command.") << "\n";
  // The program's own options appear only in this section, since Walk does not visit the root.
  OptionList(out, NamedOptions(&root));
  out << ".TP\n\\fB\\-\\-help\\fR\n" << Roff("Show the help of the program or of the command before it, and end.")
      << "\n";
  Environment(out);
  out << ".SH FILES\n";
#ifndef _WIN32
  // The request and path lines are finished roff and only the prose goes through Roff, which would
  // turn their leading dots into printed text.
  out << ".TP\n.I $XDG_CONFIG_HOME/qelwlan/registry.reg\n"
      << Roff("The user's own registry file (~/.config/qelwlan/registry.reg without XDG_CONFIG_HOME), "
              "unless QEL_REGISTRY_FILE names another. qelwlan log on and off write the library's log "
              "switch there.")
      << "\n.TP\n.I $TMPDIR/Log/qelwlanapi.log\n"
      << Roff("The library's diagnostic log in the temporary folder, as qelwlan log show names it.")
      << "\n.TP\n.I $XDG_RUNTIME_DIR/qelsim/socket\n"
      << Roff("The shared service's socket (QEL_SIM_SOCKET names another).") << "\n"
      << ".TP\n.I $XDG_RUNTIME_DIR/qelsim/qelsimd.log\n"
      << Roff("The shared service's log, in its socket's folder: every warning it gave (a group of "
              "the scenario that did not form, a timeline event that failed). At most 1 MiB; the "
              "full one and the one of the run before are kept as qelsimd.log.1.")
      << "\n";
  {
    // With no shipped scenarios the sentence simply runs on; with names "a" and "b" it gains ": a,
    // b" after "by name".
    std::string names;
    for (const std::string& name : qel::sim::ShippedScenarioNames()) names += (names.empty() ? "" : ", ") + name;
    out << ".TP\n.I /usr/share/qelwlan/scenarios/\n"
        << Roff("The shipped scenarios, which sim start --scenario takes by name" +
                (names.empty() ? std::string() : ": " + names) +
                " (docs/medium.md describes them). A program looks for them in ../share/qelwlan/scenarios "
                "next to its own folder, so an installation under another prefix finds its own.")
        << "\n";
  }
#else
  // \e is roff's printable backslash, so \eLog\eqelwlanapi.log is shown as \Log\qelwlanapi.log.
  // The "e" before each name belongs to the escape, not to the path.
  out << ".TP\n.I %TEMP%\\eLog\\eqelwlanapi.log\n"
      << Roff("The library's diagnostic log, switched in HKEY_LOCAL_MACHINE.") << "\n";
#endif
  // These codes are literals, not read from the program's constants, so a change to the exit codes
  // has to be made here as well. Code 3 is documented only where the simulator exists.
  out << ".SH EXIT STATUS\n"
      << ".TP\n.B 0\n" << Roff("Success (\"no\" from connected is an answer, not a failure).") << "\n"
      << ".TP\n.B 1\n"
      << Roff("A failure outside the library: no interface, a file that cannot be written, a service "
              "that cannot be reached.")
      << "\n.TP\n.B 2\n" << Roff("A usage error or bad input: nothing was sent to the adapter.") << "\n"
#ifndef _WIN32
      << ".TP\n.B 3\n"
      << Roff("sim connect: the handshake of the simulated hosts was lost on the air (a frame was "
              "lost every time it was sent); no group formed, nothing changed, and trying again may "
              "succeed.")
      << "\n"
#endif
      << ".TP\n.B 10 to 28\n"
      << Roff("The library refused: 10 plus its status code (QELWLANERR_WL is 1, so 11).") << "\n"
      << ".TP\n.B 130\n"
      << Roff("discover cancelled with Ctrl-C. The commands that show a stream until Ctrl-C (frames, "
              "connected --watch, rssi --watch) end with 0 then: the stream was meant to run until "
              "the user ended it.")
      << "\n";
  // Written as finished roff: .nf and .fi keep the command lines unfilled, .RS and .RE indent
  // them, and hyphens are already \-. Passing this through Roff would escape those a second time.
  out << ".SH EXAMPLES\n"
      << ".PP\nList the wireless interfaces and discover the peers around:\n"
      << ".PP\n.nf\n.RS\nqelwlan interfaces\nqelwlan discover\n.RE\n.fi\n"
      << ".PP\nShow the beacon elements a peer sent:\n"
      << ".PP\n.nf\n.RS\nqelwlan ies 02:2a:11:00:00:01 \\-\\-frames beacon\n.RE\n.fi\n"
      << ".PP\nFollow the frames the driver reports live in a packet analyser:\n"
      << ".PP\n.nf\n.RS\nqelwlan frames \\-\\-seconds 0 \\-\\-pcap \\- | wireshark \\-k \\-i \\-\n.RE\n.fi\n"
      << ".PP\nAdd a vendor element to the adapter's beacons and probe responses:\n"
      << ".PP\n.nf\n.RS\nqelwlan vendor\\-ie add \\-\\-oui 00:11:22 \\-\\-data \"01 02 03 04\"\n.RE\n.fi\n"
      << ".PP\nSave the voice retry limits, change them, and put them back:\n"
      << ".PP\n.nf\n.RS\nqelwlan retry save vo \\-\\-file vo.retry\nqelwlan retry set vo \\-\\-limit 4\n"
      << "qelwlan retry restore vo \\-\\-file vo.retry\n.RE\n.fi\n";
#ifndef _WIN32
  // The host names and the address belong to the scenario that the first line starts; if that
  // scenario changes, these commands have to follow.
  out << ".PP\nShare one simulated room among all programs, discover from the laptop, form a Wi\\-Fi "
         "Direct group with the tv, follow the tv's signal, then stop the room:\n"
      << ".PP\n.nf\n.RS\nqelwlan sim start \\-\\-scenario living\\-room\nqelwlan \\-\\-host laptop discover\n"
      << "qelwlan sim connect laptop tv\nqelwlan \\-\\-host laptop rssi 02:5c:00:00:02:01\n"
      << "qelwlan sim stop\n.RE\n.fi\n";
#endif
  out << ".SH SEE ALSO\n"
#ifndef _WIN32
      << ".BR qelsimd (1)\n.PP\n"
#endif
      << Roff("The documentation installed with the client, in /usr/share/doc/qelwlan/ (share/doc/qelwlan "
              "under the prefix of another installation; docs/ in the source tree): cli.md describes every "
              "command with examples and its exit codes, sim-service.md the shared service, medium.md the "
              "simulated machines and the shipped scenarios, scenario.md the scenario file, trace.md the "
              "trace format.")
      << "\n";
  return out.str();
}

// ---- the bash completion ----------------------------------------------------

namespace {

// What the value of an option (or a positional) is completed from, by its
// value's type name and the option's name.
std::string ValueKind(const CLI::Option* option) {
  const std::string type = option->get_type_name();
  // A positional has no dash name to ask LongName for; the empty string matches none of the option
  // names tested below, so a positional is judged by its type alone.
  const std::string name = option->nonpositional() ? LongName(option) : "";
  // Tested before the types, so that this option gets its own kind, files plus shipped names,
  // whatever its type name is. The strings returned here must match the patterns in
  // _qelwlan_complete_kind.
  if (name == "--scenario") return "scenario";
  if (type == "FILE" || type == "PATH") return "file";
  if (name == "--interface") return "interface";
  if (name == "--host" || type == "HOST") return "host";
  if (name == "--frames") return "frames";
  if (name == "--bsscfg") return "words 0 1 2 3";
  // A type name that lists its words ("be|bk|vi|vo").
  if (type.find('|') != std::string::npos &&
      std::all_of(type.begin(), type.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '|'; })) {
    // "be|bk|vi|vo" becomes "words be bk vi vo"; the script strips "words " and offers the rest.
    // One capital, digit or hyphen in the type name is enough to miss this case and end at "none".
    std::string words = type;
    std::replace(words.begin(), words.end(), '|', ' ');
    return "words " + words;
  }
  // Must not be empty: the script takes an empty kind to mean a flag, and would then read the
  // option's value as a command or an argument.
  return "none";
}

}  // namespace

std::string BashCompletion(const CLI::App& root) {
  // Each stream collects the rows of one shell case statement, so a single walk can fill all four
  // tables before the script is put together.
  std::ostringstream subs;
  std::ostringstream opts;
  std::ostringstream values;
  std::ostringstream positionals;

  auto subNames = [](const CLI::App* app) {
    std::vector<std::string> out;
    for (const CLI::App* sub : Subcommands(app)) out.push_back(sub->get_name());
    return out;
  };
  auto optionNames = [](const CLI::App* app) {
    std::vector<std::string> out;
    for (const CLI::Option* option : NamedOptions(app)) out.push_back(LongName(option));
    return out;
  };
  // Options that take a value, with what it is completed from.
  auto valueCases = [&](const CLI::App* app, const std::string& path) {
    for (const CLI::Option* option : NamedOptions(app)) {
      if (!TakesValue(option)) continue;
      // The key is the command path, a space and the option. For the root the path is empty, so
      // the key starts with the space, as in " --host"; the script falls back to that form when a
      // command has no such option. Names are put between double quotes unescaped, so they must be
      // plain words.
      values << "    \"" << path << " " << LongName(option) << "\") echo \"" << ValueKind(option) << "\" ;;\n";
    }
  };
  auto positionalCases = [&](const CLI::App* app, const std::string& path) {
    std::vector<std::string> kinds;
    for (const CLI::Option* positional : Positionals(app)) kinds.push_back(ValueKind(positional));
    // Without a row the shell function prints nothing, and the script then offers no argument.
    if (kinds.empty()) return;
    // One kind per positional, separated by commas ("words be bk vi vo").
    std::string list;
    // The script splits this at commas, so no kind may contain one. Their order is that of the
    // arguments on the command line, and the last kind also serves any argument beyond the list.
    for (const std::string& k : kinds) list += (list.empty() ? "" : ",") + k;
    positionals << "    \"" << path << "\") echo \"" << list << "\" ;;\n";
  };

  // Walk leaves out the root, so its rows are written here. Its options get no row among the
  // commands' options: _qelwlan_options prints them after the case, for whatever path it was
  // given.
  subs << "    \"\") echo \"" << Join(subNames(&root)) << "\" ;;\n";
  valueCases(&root, "");
  Walk(&root, "", [&](const CLI::App* command, const std::string& path) {
    // A command without subcommands gets an empty row; the script sees no commands there and goes
    // on to the positional arguments.
    subs << "    \"" << path << "\") echo \"" << Join(subNames(command)) << "\" ;;\n";
    opts << "    \"" << path << "\") echo \"" << Join(optionNames(command)) << "\" ;;\n";
    valueCases(command, path);
    positionalCases(command, path);
  });

  // The script reads the words before the cursor, growing the path by each known subcommand,
  // skipping option values and counting the rest as arguments. It then completes, in this order,
  // an option's value, an option, a subcommand or an argument. For "qelwlan --host laptop sim st",
  // " --host" has the kind "host", so "laptop" is skipped and remembered for the interface lookup;
  // the path becomes "sim", and start, status and stop match.
  std::ostringstream out;
  // The tables must keep the function names the fixed script calls. That script also runs the
  // program: it reads interfaces from `--json interfaces` and hosts from `--json sim status`, one
  // key per line, and finds a host's name by its indent of exactly six spaces, so a change to the
  // JSON layout stops those completions. The raw string needs its BASH delimiter because the shell
  // text itself contains a closing parenthesis followed by a quote.
  out << "# bash completion of qelwlan, generated from its own command table.\n"
      << "# The subcommands of a command (\"\" is the program).\n"
      << "_qelwlan_commands() {\n  case \"$1\" in\n" << subs.str() << "  esac\n}\n"
      << "# The options of a command, then the global ones and --help.\n"
      << "_qelwlan_options() {\n  case \"$1\" in\n" << opts.str() << "  esac\n  echo \""
      << Join(optionNames(&root)) << " --help\"\n}\n"
      << "# What the value of an option is completed from (\"<command> <option>\",\n"
      << "# the global options under \" <option>\"): file, scenario (a file or a\n"
      << "# shipped scenario's name), interface, host, frames, words W..., or none;\n"
      << "# nothing for an option without a value.\n"
      << "_qelwlan_value() {\n  case \"$1\" in\n" << values.str() << "  esac\n}\n"
      << "# The kinds of a command's positional arguments, comma-separated.\n"
      << "_qelwlan_positionals() {\n  case \"$1\" in\n" << positionals.str() << "  esac\n}\n"
      << R"BASH(# Fills COMPREPLY with the values of one kind that start with $2.
_qelwlan_complete_kind() {
  local kind=$1 cur=$2 IFS=$'\n' word head
  case "$kind" in
    file)
      compopt -o filenames 2>/dev/null
      COMPREPLY=($(compgen -f -- "$cur")) ;;
    scenario)
      # Files, and the names of the scenarios shipped beside the program
      # (<prefix>/share/qelwlan/scenarios/NAME.json).
      compopt -o filenames 2>/dev/null
      COMPREPLY=($(compgen -f -- "$cur"))
      local program folder file name
      program=$(type -P "$_qelwlan_program" 2>/dev/null)
      program=$(readlink -f "$program" 2>/dev/null || printf '%s' "$program")
      folder=${program%/*}/../share/qelwlan/scenarios
      if [[ -n $program && -d $folder && $cur != */* ]]; then
        for file in "$folder"/*.json; do
          name=${file##*/}
          name=${name%.json}
          [[ -f $file && $name == "$cur"* && ! -e $name ]] && COMPREPLY+=("$name")
        done
      fi ;;
    interface)
      # The indexes and GUIDs that `qelwlan interfaces` shows, on the host
      # and in the world that the line names.
      COMPREPLY=($(compgen -W "$("$_qelwlan_program" "${_qelwlan_world[@]}" --json interfaces 2>/dev/null |
        sed -n 's/^ *"\(index\|guid\)": "\{0,1\}\([^",]*\)"\{0,1\},\{0,1\}$/\2/p')" -- "$cur")) ;;
    host)
      # The hosts of the shared service's world, as `qelwlan sim status`
      # lists them (each host's name stands at the first level of "hosts").
      COMPREPLY=($(compgen -W "$("$_qelwlan_program" --json sim status 2>/dev/null |
        sed -n 's/^      "name": "\([^"]*\)",\{0,1\}$/\1/p')" -- "$cur")) ;;
    frames)
      # A comma-separated list: the word after the last comma.
      head=""
      [[ $cur == *,* ]] && head=${cur%,*},
      IFS=' '
      COMPREPLY=($(compgen -P "$head" -W "beacon probe-response assoc-request all" -- "${cur##*,}"))
      compopt -o nospace 2>/dev/null ;;
    words\ *)
      IFS=' '
      COMPREPLY=($(compgen -W "${kind#words }" -- "$cur")) ;;
    *) COMPREPLY=() ;;
  esac
  return 0
}
_qelwlan() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} path="" i w kind
  local used=" " args=0 skip=""
  _qelwlan_program=${COMP_WORDS[0]}
  # The host and scenario the line names, for the values that depend on them.
  _qelwlan_world=()
  COMPREPLY=()
  for ((i = 1; i < COMP_CWORD; i++)); do
    w=${COMP_WORDS[i]}
    if [[ -n $skip ]]; then
      skip=""
      [[ $prev_option == --host || $prev_option == --scenario ]] && _qelwlan_world+=("$prev_option" "$w")
      continue
    fi
    case $w in
      --host=* | --scenario=*) _qelwlan_world+=("${w%%=*}" "${w#*=}") ;;
    esac
    local prev_option=$w
    if [[ $w == -* ]]; then
      used+="$w "
      # An option's value is the next word, never a command.
      kind=$(_qelwlan_value "$path $w")
      [[ -z $kind ]] && kind=$(_qelwlan_value " $w")
      [[ -n $kind && $w != *=* ]] && skip=1
      continue
    fi
    case " $(_qelwlan_commands "$path") " in
      *" $w "*) path=${path:+$path }$w ;;
      *) args=$((args + 1)) ;;
    esac
  done
  if [[ -n $skip ]]; then
    # The word is the value of the option before it.
    kind=$(_qelwlan_value "$path $prev")
    [[ -z $kind ]] && kind=$(_qelwlan_value " $prev")
    _qelwlan_complete_kind "$kind" "$cur"
    return
  fi
  if [[ $cur == -* ]]; then
    # Each option once: those already on the line are not offered again.
    local offered="" o
    for o in $(_qelwlan_options "$path"); do
      [[ $used == *" $o "* || " $offered " == *" $o "* ]] || offered+="$o "
    done
    COMPREPLY=($(compgen -W "$offered" -- "$cur"))
    return
  fi
  local commands
  commands=$(_qelwlan_commands "$path")
  if [[ -n $commands && $args -eq 0 ]]; then
    COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    return
  fi
  local kinds
  kinds=$(_qelwlan_positionals "$path")
  if [[ -n $kinds ]]; then
    IFS=, read -r -a kinds <<<"$kinds"
    kind=${kinds[$args]:-${kinds[${#kinds[@]}-1]}}
    _qelwlan_complete_kind "$kind" "$cur"
  fi
  return 0
}
complete -F _qelwlan qelwlan
)BASH";
  return out.str();
}

}  // namespace qelwlan
