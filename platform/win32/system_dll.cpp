/*
 * Loads a library from the system folder and looks up functions in it, keeping the first failure
 * as text.
 */
#include "platform/win32/system_dll.hpp"

#include "platform/win32/win32_text.hpp"

namespace md::win32 {

SystemDll::SystemDll(const char* name) : name_(name) {
  auto wide_name = to_wide(name_);
  if (!wide_name) {
    error_ = name_ + " cannot be named: " + wide_name.error();
    return;
  }
  module_ = ::LoadLibraryExW(wide_name.value().c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module_ == nullptr) error_ = name_ + " cannot be loaded from the system folder: " + last_error_text();
}

void* SystemDll::address_of(const char* function_name) {
  // Once error_ is set no further lookup is tried, so a later one cannot overwrite the first
  // cause.
  if (module_ == nullptr || !error_.empty()) return nullptr;
  auto* address = reinterpret_cast<void*>(::GetProcAddress(module_, function_name));
  if (address == nullptr) error_ = name_ + " has no " + function_name + ": " + last_error_text();
  return address;
}

}  // namespace md::win32
