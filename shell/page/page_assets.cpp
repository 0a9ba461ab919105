#include "shell/gtk/page_assets.hpp"

namespace md::gtk {

std::span<const PageAsset> page_assets() { return {detail::kPageAssets, detail::kPageAssetCount}; }

const PageAsset* find_page_asset(std::string_view path) {
  for (const PageAsset& asset : page_assets()) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

}  // namespace md::gtk
