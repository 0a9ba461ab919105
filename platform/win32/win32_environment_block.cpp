/*
 * Builds the merged block in two passes: the new variables are checked and converted first, so a
 * bad one fails before any output exists, then the base entries they don't replace are copied and
 * the new ones appended.
 */
#include "platform/win32/win32_environment_block.hpp"

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <string_view>

#include "platform/win32/win32_text.hpp"

namespace md::win32 {

Result<std::wstring> environment_over(const wchar_t* base,
                                      const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::pair<std::wstring, std::wstring>> variables;
  for (const auto& [name, value] : extra) {
    // A NUL would cut the entry short and "=" would shift where its name ends. Refusing "=" also
    // means no drive entry is ever replaced.
    if (name.empty() || name.find('=') != std::string::npos || has_nul(name) || has_nul(value)) {
      return fail(system_error_text(ERROR_INVALID_PARAMETER));
    }
    auto wide_name = to_wide(name);
    auto wide_value = to_wide(value);
    if (!wide_name) return fail(wide_name.error());
    if (!wide_value) return fail(wide_value.error());
    variables.emplace_back(std::move(wide_name).value(), std::move(wide_value).value());
  }
  std::wstring block;
  // An empty entry marks the end of the base block.
  for (const wchar_t* entry = base; entry != nullptr && *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    const std::wstring_view text(entry);
    // Drive entries ("=C:=C:\\folder") start with "=", which is part of their name.
    const std::wstring_view name = text.substr(0, text.find(L'=', 1));
    const bool replaced = std::any_of(variables.begin(), variables.end(),
                                      [&](const auto& variable) { return equal_ignoring_case(variable.first, name); });
    if (!replaced) block.append(text).push_back(L'\0');
  }
  for (const auto& [name, value] : variables) block.append(name).append(L"=").append(value).push_back(L'\0');
  // Base "A=1", "b=2" with B=3 on top gives "A=1", "B=3", then this closing NUL.
  block.push_back(L'\0');
  return block;
}

}  // namespace md::win32
