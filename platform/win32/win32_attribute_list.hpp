#pragma once

#include <windows.h>

#include <cstddef>
#include <vector>

#include "core/util/result.hpp"

namespace md::win32 {

// The attribute list of one process start (STARTUPINFOEXW::lpAttributeList).
class AttributeList {
 public:
  AttributeList() = default;
  ~AttributeList();
  AttributeList(const AttributeList&) = delete;
  AttributeList& operator=(const AttributeList&) = delete;

  // Makes room for `count` attributes; once, before add().
  Status init(DWORD count);
  // Sets one attribute (PROC_THREAD_ATTRIBUTE_*). The list refers to `value`, which must
  // outlive the start.
  Status add(DWORD_PTR attribute, void* value, SIZE_T size);

  LPPROC_THREAD_ATTRIBUTE_LIST list() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data()); }

 private:
  std::vector<std::max_align_t> storage_;
  bool initialised_ = false;
};

}  // namespace md::win32
