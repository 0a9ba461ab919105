/*
 * Wraps a Windows attribute list in memory sized at run time and deletes the list before that
 * memory is freed.
 */
#include "platform/win32/win32_attribute_list.hpp"

#include "platform/win32/win32_text.hpp"

namespace md::win32 {

AttributeList::~AttributeList() {
  // Storage is already filled when init()'s second call fails, so only the flag tells whether
  // there is a list.
  if (initialised_) ::DeleteProcThreadAttributeList(list());
}

Status AttributeList::init(DWORD count) {
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, count, 0, &size);  // asks for the size only
  if (size == 0) return fail(last_error_text());
  // Rounds up to whole aligned elements: with 16-byte elements, 50 bytes take 4.
  storage_.resize((size + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t));
  if (!::InitializeProcThreadAttributeList(list(), count, 0, &size)) return fail(last_error_text());
  initialised_ = true;
  return {};
}

Status AttributeList::add(DWORD_PTR attribute, void* value, SIZE_T size) {
  if (!::UpdateProcThreadAttribute(list(), 0, attribute, value, size, nullptr, nullptr)) {
    return fail(last_error_text());
  }
  return {};
}

}  // namespace md::win32
