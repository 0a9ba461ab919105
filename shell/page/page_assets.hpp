#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace md::page {

// One file of the page, embedded into the program at build time.
struct PageAsset {
  std::string_view path;  // relative to the page's root, with '/' separators: "fonts/x.woff2"
  std::string_view mime;  // Content-Type, with the charset for text
  std::string_view bytes;
};

// Every embedded file of the page.
std::span<const PageAsset> page_assets();

// The file at `path` (relative, no leading '/'), or nullptr.
const PageAsset* find_page_asset(std::string_view path);

namespace detail {
// Defined by the source generated from the page's dist/ folder.
extern const PageAsset kPageAssets[];
extern const std::size_t kPageAssetCount;
}  // namespace detail

}  // namespace md::page
