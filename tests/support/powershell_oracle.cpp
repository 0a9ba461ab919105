/*
 * Builds each PowerShell command twice, once from the real inputs and once from numbered
 * placeholders, and packs both texts with the inputs into one JSON line. Both public functions
 * decode their inputs first and end in check_line. A placeholder's number must be the position of
 * its input in the list, or the two could not be paired.
 */
#include "support/powershell_oracle.hpp"

#include "core/install/install_runner.hpp"
#include "core/lifecycle/elevation.hpp"
#include "core/text/utf8.hpp"
#include "core/util/json.hpp"

namespace md::test {
namespace {

std::string placeholder(std::size_t i) { return "md-input-" + std::to_string(i); }

std::string check_line(std::string_view name, const std::string& text, const std::string& reference,
                       const std::vector<std::string>& inputs) {
  Json line = Json::object();
  line["name"] = std::string(name);
  line["text"] = text;
  line["reference"] = reference;
  line["inputs"] = inputs;
  return line.dump();
}

}  // namespace

std::string install_command_check(std::string_view name, std::string_view script_url, std::string_view brand,
                                  std::string_view command_name) {
  // The order here fixes the numbers used below: URL 0, brand 1, command name 2.
  const std::vector<std::string> inputs{utf8::decode_lossy(script_url), utf8::decode_lossy(brand),
                                        utf8::decode_lossy(command_name)};
  const auto text =
      build_install_command({.brand_name = inputs[1], .command_name = inputs[2], .script_url = inputs[0]});
  const auto reference = build_install_command(
      {.brand_name = placeholder(1), .command_name = placeholder(2), .script_url = placeholder(0)});
  // A failed build is written as an empty text, so the line is produced either way.
  return check_line(name, text.ok() ? text.value() : "", reference.ok() ? reference.value() : "", inputs);
}

std::string relaunch_command_check(std::string_view name, std::string_view exe_path,
                                   const std::vector<std::string>& args) {
  std::vector<std::string> inputs{utf8::decode_lossy(exe_path)};
  std::vector<std::string> plain_args;
  for (const std::string& arg : args) {
    inputs.push_back(utf8::decode_lossy(arg));
    // The input was just appended, so the size less one is its position: the first argument
    // follows the path and gets md-input-1.
    plain_args.push_back(placeholder(inputs.size() - 1));
  }
  const std::vector<std::string> text_args(inputs.begin() + 1, inputs.end());
  return check_line(name, build_elevation_command(inputs[0], text_args),
                    build_elevation_command(placeholder(0), plain_args), inputs);
}

}  // namespace md::test
