/*
 * Turns the wide command line into UTF-8 strings, stopping at the first argument that cannot be
 * converted.
 */
#include "program/wide_arguments.hpp"

#include "platform/win32/win32_text.hpp"

namespace md::program {

Result<std::vector<std::string>> arguments_from_wide(int argc, const wchar_t* const* argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const wchar_t* arg = argv[i];
    // A null entry becomes an empty argument, so the ones after it keep their positions.
    auto text = md::win32::to_utf8(arg != nullptr ? std::wstring_view(arg) : std::wstring_view());
    if (!text) {
      return fail("argument " + std::to_string(i) + " is not valid Unicode (it holds an unpaired surrogate)");
    }
    args.push_back(std::move(*text));
  }
  return args;
}

}  // namespace md::program
