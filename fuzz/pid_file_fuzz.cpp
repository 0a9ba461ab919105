// Any text as the name of the server's pid file (the program reads it from a listing of
// /tmp inside WSL): port_from_pid_file_name.
//
// Properties: a port comes only from "kestro-master-" + an optional "+" + decimal digits
// + ".pid" whose value is that port; the name written back from a port reads as it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"

#include "core/server/server_probe.hpp"

namespace {

using md::fuzz::check;

constexpr std::string_view kPrefix = "kestro-master-";
constexpr std::string_view kSuffix = ".pid";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view name = md::fuzz::as_text(data, size);
  const auto port = md::port_from_pid_file_name(name);
  if (port) {
    check(name.starts_with(kPrefix) && name.ends_with(kSuffix), "a port from a name of another form");
    std::string_view digits = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
    if (digits.starts_with('+')) digits.remove_prefix(1);
    check(!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos,
          "a port from a name whose number is not decimal digits");
    const std::string trimmed(digits.substr(std::min(digits.find_first_not_of('0'), digits.size())));
    check(trimmed.size() <= 5 && (trimmed.empty() ? 0UL : std::stoul(trimmed)) == *port,
          "a port that is not the name's number");
  }
  // Any port the input's first two bytes make, written as the server writes it.
  const std::uint16_t any = size >= 2 ? static_cast<std::uint16_t>(data[0] << 8 | data[1]) : 0;
  const std::string written = std::string(kPrefix) + std::to_string(any) + std::string(kSuffix);
  check(md::port_from_pid_file_name(written) == any, "a written name does not read as its port");
  return 0;
}
