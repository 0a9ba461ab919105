#pragma once

// COM references and texts that release themselves, for the Windows code that talks to COM
// objects (the Task Scheduler, Explorer's desktop, the web view).

#include <windows.h>
#include <oleauto.h>

#include <string>
#include <utility>

namespace md::win32 {

// A COM reference, released once.
template <typename T>
class Ref {
 public:
  Ref() = default;
  ~Ref() { reset(); }
  Ref(const Ref& other) : ptr_(other.ptr_) {
    if (ptr_ != nullptr) ptr_->AddRef();
  }
  Ref& operator=(const Ref& other) {
    if (this != &other) {
      if (other.ptr_ != nullptr) other.ptr_->AddRef();
      reset();
      ptr_ = other.ptr_;
    }
    return *this;
  }
  Ref(Ref&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) {
      reset();
      ptr_ = std::exchange(other.ptr_, nullptr);
    }
    return *this;
  }
  // Takes a reference the caller already holds.
  static Ref adopt(T* ptr) {
    Ref ref;
    ref.ptr_ = ptr;
    return ref;
  }
  // Adds a reference of its own.
  static Ref share(T* ptr) {
    if (ptr != nullptr) ptr->AddRef();
    return adopt(ptr);
  }
  void reset() {
    if (ptr_ != nullptr) ptr_->Release();
    ptr_ = nullptr;
  }
  T** out() {
    reset();
    return &ptr_;
  }
  // out() for the calls that take the interface as void** (CoCreateInstance, QueryInterface).
  void** out_void() { return reinterpret_cast<void**>(out()); }
  // The same object through another of its interfaces, when it has it.
  template <typename U>
  Ref<U> query(const IID& iid) const {
    Ref<U> other;
    if (ptr_ != nullptr && FAILED(ptr_->QueryInterface(iid, reinterpret_cast<void**>(other.out())))) other.reset();
    return other;
  }
  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

 private:
  T* ptr_ = nullptr;
};

// A BSTR, freed once.
class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(const std::wstring& text) : bstr_(::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
  ~Bstr() { ::SysFreeString(bstr_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  [[nodiscard]] BSTR get() const { return bstr_; }
  // For a call that hands out a BSTR.
  BSTR* out() {
    ::SysFreeString(bstr_);
    bstr_ = nullptr;
    return &bstr_;
  }
  [[nodiscard]] std::wstring value() const {
    return bstr_ != nullptr ? std::wstring(bstr_, ::SysStringLen(bstr_)) : L"";
  }

 private:
  BSTR bstr_ = nullptr;
};

}  // namespace md::win32
