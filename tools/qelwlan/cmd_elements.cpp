// decode: information elements given as hex, decoded offline exactly as the
// commands that show a peer's elements decode them.
#include <iostream>
#include <iterator>

#include "commands.h"
#include "elements.h"
#include "status.h"

namespace qelwlan {
namespace {

// More than any frame can carry; input beyond it is refused.
constexpr std::size_t kMaxDecodeInput = 1 << 20;

std::string ReadStandardInput() {
  std::string text;
  char buffer[4096];
  while (std::cin.read(buffer, sizeof buffer) || std::cin.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(std::cin.gcount()));
    if (text.size() > kMaxDecodeInput) FailUsage("decode: input longer than 1 MiB");
  }
  return text;
}

int RunDecode(const GlobalOptions& options, const std::string& input) {
  const std::string text = input == "-" ? ReadStandardInput() : input;
  const auto bytes = ParseHex(text);
  if (!bytes) FailUsage("decode: expected hex bytes (for example \"00 03 61 62 63\")");
  const std::vector<Item> items = DecodeElements(*bytes);
  if (options.json) {
    PrintJson({{"length", bytes->size()}, {"elements", RenderJson(items)}});
    return kExitOk;
  }
  for (const std::string& line : RenderText(items)) std::cout << line << "\n";
  return kExitOk;
}

}  // namespace

void AddElementCommands(CLI::App& app, GlobalOptions& options, Action& action) {
  static std::string input;
  CLI::App* decode = app.add_subcommand(
      "decode", "Decode information elements given as hex (offline; '-' reads standard input)");
  decode->add_option("HEX", input, "The elements as hex, or - for standard input")->required();
  decode->callback([&] { action = [&] { return RunDecode(options, input); }; });
}

}  // namespace qelwlan
