/*
 * Finds embedded files by a linear scan for an exact, case-sensitive path; callers get pointers
 * into the table itself.
 */
#include "shell/page/page_assets.hpp"

namespace md::page {

std::span<const PageAsset> page_assets() { return {detail::kPageAssets, detail::kPageAssetCount}; }

const PageAsset* find_page_asset(std::string_view path) {
  for (const PageAsset& asset : page_assets()) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

}  // namespace md::page
