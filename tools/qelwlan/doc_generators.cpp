#include "doc_generators.h"

#include <algorithm>
#include <functional>
#include <sstream>
#include <vector>

namespace qelwlan {
namespace {

// Text for roff: backslashes escaped, no line may start a request.
std::string Roff(const std::string& text) {
  std::string out;
  bool lineStart = true;
  for (char c : text) {
    if (lineStart && (c == '.' || c == '\'')) out += "\\&";
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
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
  for (const CLI::App* sub : app->get_subcommands({})) {
    if (sub->get_group().empty()) continue;
    const std::string subPath = path.empty() ? sub->get_name() : path + " " + sub->get_name();
    visit(sub, subPath);
    Walk(sub, subPath, visit);
  }
}

std::vector<std::string> OptionNames(const CLI::App* app) {
  std::vector<std::string> names;
  for (const CLI::Option* option : app->get_options()) {
    if (option->get_group().empty()) continue;
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
  }
  return names;
}

std::string Join(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

}  // namespace

std::string ManPage(const CLI::App& root, const std::string& version) {
  std::ostringstream out;
  out << ".TH QELWLAN 1 \"\" \"qelwlan " << Roff(version) << "\" \"User Commands\"\n"
      << ".SH NAME\nqelwlan \\- " << Roff(root.get_description().substr(root.get_description().find(':') + 2))
      << "\n.SH SYNOPSIS\n.B qelwlan\n[\\fIOPTIONS\\fR] \\fICOMMAND\\fR [\\fIARGUMENTS\\fR]\n"
      << ".SH DESCRIPTION\n.nf\n" << Roff(root.help()) << ".fi\n.SH COMMANDS\n";
  Walk(&root, "", [&](const CLI::App* command, const std::string& path) {
    const std::size_t lastSpace = path.rfind(' ');
    const std::string parent = lastSpace == std::string::npos ? "qelwlan" : "qelwlan " + path.substr(0, lastSpace);
    out << ".SS \"qelwlan " << Roff(path) << "\"\n.nf\n" << Roff(command->help(parent)) << ".fi\n";
  });
  out << ".SH SEE ALSO\nThe project's docs/cli.md describes every command with examples.\n";
  return out.str();
}

std::string BashCompletion(const CLI::App& root) {
  std::ostringstream subs;
  std::ostringstream opts;
  std::vector<std::string> pathOptions;
  auto addPathOptions = [&](const CLI::App* app) {
    for (const CLI::Option* option : app->get_options()) {
      const std::string type = option->get_type_name();
      if ((type == "FILE" || type == "PATH") && !option->get_lnames().empty()) {
        pathOptions.push_back("--" + option->get_lnames().front());
      }
    }
  };
  auto names = [](const CLI::App* app) {
    std::vector<std::string> out;
    for (const CLI::App* sub : app->get_subcommands({})) {
      if (!sub->get_group().empty()) out.push_back(sub->get_name());
    }
    return out;
  };
  subs << "    \"\") echo \"" << Join(names(&root)) << "\" ;;\n";
  addPathOptions(&root);
  Walk(&root, "", [&](const CLI::App* command, const std::string& path) {
    subs << "    \"" << path << "\") echo \"" << Join(names(command)) << "\" ;;\n";
    opts << "    \"" << path << "\") echo \"" << Join(OptionNames(command)) << "\" ;;\n";
    addPathOptions(command);
  });
  std::vector<std::string> uniquePathOptions;
  for (const std::string& o : pathOptions) {
    if (std::find(uniquePathOptions.begin(), uniquePathOptions.end(), o) == uniquePathOptions.end()) {
      uniquePathOptions.push_back(o);
    }
  }
  std::string pathCase;
  for (const std::string& o : uniquePathOptions) pathCase += (pathCase.empty() ? "" : "|") + o;

  std::ostringstream out;
  out << "# bash completion of qelwlan, generated from its own command table.\n"
      << "_qelwlan_commands() {\n  case \"$1\" in\n" << subs.str() << "  esac\n}\n"
      << "_qelwlan_options() {\n  case \"$1\" in\n" << opts.str() << "  esac\n  echo \""
      << Join(OptionNames(&root)) << " --help\"\n}\n"
      << "_qelwlan() {\n"
      << "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} path=\"\" i w\n"
      << "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
      << "    w=${COMP_WORDS[i]}\n"
      << "    case \" $(_qelwlan_commands \"$path\") \" in *\" $w \"*) path=${path:+$path }$w ;; esac\n"
      << "  done\n";
  if (!pathCase.empty()) {
    out << "  case \"$prev\" in\n    " << pathCase
        << ")\n      compopt -o filenames 2>/dev/null\n"
        << "      COMPREPLY=($(compgen -f -- \"$cur\"))\n      return ;;\n  esac\n";
  }
  out << "  if [[ $cur == -* ]]; then\n"
      << "    COMPREPLY=($(compgen -W \"$(_qelwlan_options \"$path\")\" -- \"$cur\"))\n"
      << "  else\n"
      << "    COMPREPLY=($(compgen -W \"$(_qelwlan_commands \"$path\")\" -- \"$cur\"))\n"
      << "  fi\n}\n"
      << "complete -F _qelwlan qelwlan\n";
  return out.str();
}

}  // namespace qelwlan
