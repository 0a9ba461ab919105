// Any text as the update manifest, and any version texts: evaluate_manifest,
// version_numbers and is_newer_version.
//
// Properties:
//  - a manifest never throws out of evaluate_manifest: it is the latest version, a newer
//    one with its version and download address, or a failure with a reason;
//  - "newer" is a strict order: never both ways, never for equal numbers, and transitive;
//  - a version reads as at least one number, one per "."-separated part.
//
// Input: the manifest; its first three lines are also read as versions.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"

#include "core/net/update_check.hpp"

namespace {

using md::fuzz::check;

std::string_view line_at(std::string_view text, std::size_t index) {
  for (std::size_t i = 0; i < index; ++i) {
    const std::size_t lf = text.find('\n');
    if (lf == std::string_view::npos) return {};
    text.remove_prefix(lf + 1);
  }
  return text.substr(0, text.find('\n'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body = md::fuzz::as_text(data, size);
  for (const std::string_view current : {std::string_view("0.3.12"), line_at(body, 0)}) {
    const md::UpdateOutcome outcome = md::evaluate_manifest(body, current);
    switch (outcome.kind) {
      case md::UpdateOutcome::Kind::Latest:
        break;
      case md::UpdateOutcome::Kind::Newer:
        check(md::is_newer_version(outcome.version, current), "a newer version that is not newer");
        break;
      case md::UpdateOutcome::Kind::Failed:
        check(!outcome.error.empty(), "a failure without a reason");
        break;
    }
  }

  const std::string_view a = line_at(body, 0);
  const std::string_view b = line_at(body, 1);
  const std::string_view c = line_at(body, 2);
  std::string_view versions = a;
  while (versions.starts_with('v')) versions.remove_prefix(1);
  const std::size_t dots = static_cast<std::size_t>(std::count(versions.begin(), versions.end(), '.'));
  check(md::version_numbers(a).size() == dots + 1, "a version does not read as one number per part");
  check(!md::is_newer_version(a, a), "a version newer than itself");
  check(!(md::is_newer_version(a, b) && md::is_newer_version(b, a)), "two versions each newer than the other");
  if (md::is_newer_version(a, b) && md::is_newer_version(b, c)) {
    check(md::is_newer_version(a, c), "newer is not transitive");
  }
  return 0;
}
