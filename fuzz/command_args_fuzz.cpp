// Any JSON as the arguments of every command of the registry, run the way the page runs
// them (validation, then the handler where it belongs), and any text as a tray item id.
// Every command answers, with a value or an error text; nothing crashes or hangs. The App
// is made of fakes: no program is started and no request leaves the process.
//
// Input: the first byte picks the command (its low five bits, counted round the registry's
// names in alphabetical order) and how the rest is read
// (bit 5): as the JSON text of the arguments, or as one text given to every argument the
// command takes (so that handlers see arbitrary texts without the fuzzer having to learn
// JSON first). The last index clicks a tray item whose id is the rest.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"

#include "core/app/command_registry.hpp"
#include "core/text/utf8.hpp"
#include "core/tray/tray_actions.hpp"
#include "core/util/json_limits.hpp"
#include "support/test_app.hpp"

namespace {

using md::Json;
using md::fuzz::check;

Json arguments_from_text(const md::CommandDef& def, std::string_view rest) {
  Json args = Json::object();
  const std::string text = md::utf8::decode_lossy(rest);
  for (const md::ArgSpec& spec : def.args) {
    if (spec.type == md::ArgType::Boolean) {
      args[spec.key] = !rest.empty() && (static_cast<unsigned char>(rest.front()) & 1U) != 0;
    } else {
      args[spec.key] = text;
    }
  }
  return args;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool as_json = (data[0] & 0x20U) == 0;
  const std::string_view rest = md::fuzz::as_text(data + 1, size - 1);

  md::test::TestApp test;
  const std::vector<std::string_view> commands = test.app.commands.names();
  const std::size_t pick = (data[0] & 0x1FU) % (commands.size() + 1);
  if (pick == commands.size()) {
    md::handle_tray_click(test.app, md::utf8::decode_lossy(rest));
    return 0;
  }
  const std::string_view name = commands[pick];
  const md::CommandDef& def = *test.app.commands.find(name);

  Json args;
  if (as_json) {
    // The shell refuses deeper texts before they are parsed.
    if (md::json_nesting_depth(rest, md::kMaxJsonDepth) > md::kMaxJsonDepth) return 0;
    args = Json::parse(rest, nullptr, false);
    if (args.is_discarded()) return 0;
  } else {
    args = arguments_from_text(def, rest);
  }
  const md::CommandResult result = test.invoke(name, args, std::chrono::seconds(5));
  check(result.ok || !result.error.empty(), "a command failed without an error text: " + std::string(name));
  check(result.error != "no answer within the time limit", "a command did not answer: " + std::string(name));
  return 0;
}
