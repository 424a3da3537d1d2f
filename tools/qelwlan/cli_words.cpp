/*
 * Turns the command line parser's results and errors into the program's own help text and one-line
 * usage messages. The chain of parsed commands, from the program down to the innermost one, is the
 * common base: it gives the command path for the message and the place where words were left over.
 * Errors are told apart by their type first, then by fixed phrases in the parser's message text,
 * so a change of the parser's wording affects the results here. Messages that match no phrase are
 * passed on in the parser's words.
 */
#include "cli_words.h"

#include <vector>

#include "text.h"

namespace qelwlan {
namespace {

class HelpFormatter : public CLI::Formatter {
 public:
  // Under a command's own options, the options of the program that apply to
  // every command (they may stand before or after it).
  std::string make_footer(const CLI::App* app) const override {
    std::string out;
    const CLI::App* root = app;
    while (root->get_parent() != nullptr) root = root->get_parent();
    // The program's own help already lists these options, so the section is added only for
    // commands below it.
    if (root != app) {
      std::vector<const CLI::Option*> global;
      for (const CLI::Option* option : root->get_options()) {
        // An option with an empty group is hidden from help. The program's help option is left out
        // too, so that it is not listed as a global option.
        if (!option->get_group().empty() && option != root->get_help_ptr()) global.push_back(option);
      }
      out += make_group("Global options (before or after the command)", false, global) + "\n";
    }
    return out + CLI::Formatter::make_footer(app);
  }
};

// The commands the parser went through, outermost first.
std::vector<CLI::App*> ParsedChain(CLI::App& root) {
  std::vector<CLI::App*> chain = {&root};
  for (;;) {
    // Without a filter this returns only the subcommands that were parsed, so the walk ends at the
    // innermost command typed. If several were parsed side by side, the first is followed.
    const auto subs = chain.back()->get_subcommands();
    if (subs.empty()) break;
    chain.push_back(subs.front());
  }
  return chain;
}

// The text comes from the command line and may hold control characters, so it is passed through
// TerminalSafe before it is shown.
std::string Quote(const std::string& text) { return "\"" + TerminalSafe(text) + "\""; }

// The subcommands one can name at `app`: "get, set, save or restore".
std::string Choices(const CLI::App* app) {
  std::vector<std::string> names;
  // The empty filter matters: it returns the declared subcommands, where a call with no argument
  // would return just the parsed ones.
  for (const CLI::App* sub : app->get_subcommands({})) {
    if (!sub->get_group().empty()) names.push_back(sub->get_name());
  }
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // With three names, the first gets no separator, the second a comma and the last " or ": "get,
    // set or save".
    out += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
  }
  return out;
}

// The words after "The following argument(s) were not expected: " of an
// extras error, back in the order they were typed (the parser lists them
// last first).
std::vector<std::string> Extras(const CLI::ParseError& error, CLI::App* deepest) {
  // The parser's own list is preferred because it keeps each word whole; splitting the message at
  // spaces would break an argument that itself contains a space.
  std::vector<std::string> extras = deepest->remaining();
  if (!extras.empty()) return extras;
  const std::string message = error.what();
  const std::size_t colon = message.find(": ");
  if (colon == std::string::npos) return {};
  std::vector<std::string> words;
  std::size_t start = colon + 2;
  while (start <= message.size()) {
    const std::size_t space = message.find(' ', start);
    words.push_back(message.substr(start, space == std::string::npos ? std::string::npos : space - start));
    // Moving one past the end after the last word stops the loop, since a start equal to the size
    // still counts as a word.
    start = space == std::string::npos ? message.size() + 1 : space + 1;
  }
  return {words.rbegin(), words.rend()};
}

// The option or argument name a parser message starts with ("--limit: ...",
// "PEER is required").
std::string LeadingName(const std::string& message, const std::string& separator) {
  const std::size_t at = message.find(separator);
  return at == std::string::npos ? std::string() : message.substr(0, at);
}

}  // namespace

std::shared_ptr<CLI::Formatter> MakeHelpFormatter() { return std::make_shared<HelpFormatter>(); }

// The program's own name is left out, so the path is empty when no command was parsed;
// UsageMessage relies on that to drop the prefix.
std::string CommandPath(CLI::App& root) {
  std::string path;
  for (CLI::App* app : ParsedChain(root)) {
    if (app != &root) path += (path.empty() ? "" : " ") + app->get_name();
  }
  return path;
}

std::string UsageMessage(const CLI::ParseError& error, CLI::App& root) {
  const std::vector<CLI::App*> chain = ParsedChain(root);
  CLI::App* deepest = chain.back();
  const std::string command = CommandPath(root);
  const std::string help = " (see qelwlan" + (command.empty() ? "" : " " + command) + " --help)";
  const std::string message = error.what();
  // By type: the parser names some errors after the command that raised them.
  auto is = [&error]<typename T>(const T*) { return dynamic_cast<const T*>(&error) != nullptr; };

  // Tested before the error's type, so an unknown word is named even if the parser complains of
  // something else, such as a missing subcommand. Words starting with a dash are options and are
  // left to the branches below.
  if (deepest == &root && !root.remaining().empty() && root.remaining().front().rfind("-", 0) != 0) {
    return "unknown command " + Quote(root.remaining().front()) + help;
  }
  if (is(static_cast<const CLI::RequiredError*>(nullptr))) {
    if (message.find("subcommand") != std::string::npos) {
      if (deepest == &root) return "no command given; say what to do, e.g. qelwlan discover" + help;
      return command + ": say which one: " + Choices(deepest) + help;
    }
    // "PEER is required" gives "PEER is missing". Without that phrase the name is empty and the
    // message falls through to the last return.
    const std::string name = LeadingName(message, " is required");
    if (!name.empty()) return (command.empty() ? "" : command + ": ") + name + " is missing" + help;
  }
  if (is(static_cast<const CLI::ExtrasError*>(nullptr))) {
    const std::vector<std::string> extras = Extras(error, deepest);
    if (deepest == &root && !extras.empty() && extras.front().rfind("-", 0) != 0) {
      return "unknown command " + Quote(extras.front()) + help;
    }
    std::string list;
    for (const std::string& word : extras) list += (list.empty() ? "" : " ") + Quote(word);
    const bool option = !extras.empty() && extras.front().rfind("--", 0) == 0;
    return (command.empty() ? "" : command + ": ") +
           (option && extras.size() == 1 ? "unknown option " : extras.size() == 1 ? "unexpected argument "
                                                                                  : "unexpected arguments ") +
           list + help;
  }
  if (is(static_cast<const CLI::ValidationError*>(nullptr))) {
    // Our own checks word the problem; the parser adds the option's name.
    return TerminalSafe(message) + help;
  }
  if (is(static_cast<const CLI::ArgumentMismatch*>(nullptr))) {
    const std::string name = LeadingName(message, ": ");
    if (message.find("At Most") != std::string::npos && !name.empty()) {
      return name + " given more than once" + help;
    }
    const std::size_t to = message.find(" arguments to ");
    if (to != std::string::npos) {
      // 14 is the length of " arguments to ", so the name runs from there to the next comma: "
      // arguments to --rate, ..." gives "--rate". With no comma, the rest of the message is taken.
      const std::string option = message.substr(to + 14, message.find(',', to) - to - 14);
      return option + " needs a value" + help;
    }
    return (name.empty() ? std::string("an option") : name) + " needs a value" + help;
  }
  if (is(static_cast<const CLI::RequiresError*>(nullptr))) {
    const std::size_t at = message.find(" requires ");
    if (at != std::string::npos) {
      // 10 is the length of " requires ": "--a requires --b" becomes "--a works only with --b".
      return message.substr(0, at) + " works only with " + message.substr(at + 10) + help;
    }
  }
  if (is(static_cast<const CLI::ConversionError*>(nullptr))) {
    // Keeps what follows the first colon. If there is none, npos + 1 wraps to 0 and the whole
    // message is kept.
    return "a value was not accepted: " + TerminalSafe(message.substr(message.find(':') + 1)) + help;
  }
  return TerminalSafe(message) + help;
}

}  // namespace qelwlan
