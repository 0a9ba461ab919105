#pragma once

// A library of Windows loaded from the system folder at run time rather than imported. A
// library that is not one of the known DLLs Windows always takes from its own folder would,
// as an import, be looked for first beside the program: in Downloads, where any unelevated
// process can put one that would then run with administrator rights.

#include <windows.h>

#include <string>

namespace md::win32 {

// Loads `name` (e.g. "userenv.dll") from the system folder and looks up its functions. The
// library stays loaded for the life of the process. After the first failure every further
// lookup fails too, and error() names the first cause.
class SystemDll {
 public:
  explicit SystemDll(const char* name);

  // Sets `function` to the library's function `function_name`; false when the library or
  // the function cannot be had.
  template <typename Function>
  bool find(const char* function_name, Function& function) {
    function = reinterpret_cast<Function>(address_of(function_name));
    return function != nullptr;
  }

  [[nodiscard]] const std::string& error() const { return error_; }

 private:
  void* address_of(const char* function_name);

  std::string name_;
  HMODULE module_ = nullptr;
  std::string error_;
};

// The functions of one such library, loaded once: `Api` is a structure of function
// pointers, `load` fills it from a SystemDll. Any thread.
template <typename Api>
struct SystemApi {
  Api api{};
  std::string error;
  bool ok = false;

  // The functions; null when the library or one of them cannot be had, `error` then
  // saying why.
  const Api* get(std::string* error_out) const {
    if (!ok) {
      if (error_out != nullptr) *error_out = error;
      return nullptr;
    }
    return &api;
  }
};

}  // namespace md::win32
