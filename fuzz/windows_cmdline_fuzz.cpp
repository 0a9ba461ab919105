// Any argument list through the Windows command line: join_windows_command_line, then
// split_windows_command_line as a Windows program reads its arguments, gives the list back.
//
// The program path (the first entry) is read by simpler rules than the arguments: quotes
// only delimit it and backslashes are literal, so a path holding a double quote or ending
// in a backslash cannot come back; Windows has no such file names, and the target leaves
// them out of the first entry.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_support.hpp"

#include "core/text/quoting.hpp"
#include "support/windows_command_line_split.hpp"

namespace {

using md::fuzz::check;

std::string describe(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& a : args) out += "[" + a + "]";
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  std::vector<std::string> args;
  std::string program = input.ConsumeRandomLengthString(64);
  std::erase(program, '"');
  while (program.ends_with('\\')) program.pop_back();
  args.push_back(std::move(program));
  const std::size_t count = input.ConsumeIntegralInRange<std::size_t>(0, 8);
  for (std::size_t i = 0; i < count && input.remaining_bytes() > 0; ++i) {
    args.push_back(input.ConsumeRandomLengthString(128));
  }
  if (input.remaining_bytes() > 0) args.push_back(input.ConsumeRemainingBytesAsString());

  const std::string line = md::join_windows_command_line(args);
  const std::vector<std::string> back = md::split_windows_command_line(line);
  check(back == args, "the command line " + line + " reads as " + describe(back) + " instead of " + describe(args));
  return 0;
}
