// The page embedded into the program: every file the page refers to is there, with a type.
#include "shell/page/page_assets.hpp"

#include <regex>
#include <string>

#include <gtest/gtest.h>

namespace md::page {
namespace {

// Checks the embedded page through find_page_asset, which gives an asset's bytes and type, or null
// for an unknown path. Some tests look up fixed names and read the bytes of the icon; others
// search the stylesheet and the markup with regular expressions, to find what the page refers to
// and what it would run.
TEST(PageAssets, HoldsThePage) {
  for (const char* path : {"index.html", "app.js", "app.css", "icon.png"}) {
    const PageAsset* asset = find_page_asset(path);
    ASSERT_NE(asset, nullptr) << path;
    EXPECT_FALSE(asset->bytes.empty()) << path;
  }
  EXPECT_EQ(find_page_asset("index.html")->mime, "text/html; charset=utf-8");
  EXPECT_EQ(find_page_asset("app.js")->mime, "text/javascript; charset=utf-8");
  EXPECT_EQ(find_page_asset("app.css")->mime, "text/css; charset=utf-8");
  EXPECT_EQ(find_page_asset("icon.png")->mime, "image/png");
  EXPECT_EQ(find_page_asset("missing.html"), nullptr);
  // Paths are matched without a leading slash, so a caller holding a URL path has to strip it
  // first.
  EXPECT_EQ(find_page_asset("/index.html"), nullptr);
}

TEST(PageAssets, IconIsA64By64Png) {
  const std::string_view png = find_page_asset("icon.png")->bytes;
  ASSERT_GE(png.size(), 24U);
  EXPECT_EQ(png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
  // PNG stores numbers with the highest byte first. The cast to unsigned char keeps bytes above
  // 0x7F from turning negative before the shift; 00 00 00 40 gives 64.
  const auto be32 = [&](std::size_t at) {
    return (static_cast<unsigned>(static_cast<unsigned char>(png[at])) << 24U) |
           (static_cast<unsigned>(static_cast<unsigned char>(png[at + 1])) << 16U) |
           (static_cast<unsigned>(static_cast<unsigned char>(png[at + 2])) << 8U) |
           static_cast<unsigned>(static_cast<unsigned char>(png[at + 3]));
  };
  // The width follows the 8-byte signature and the first chunk's 4-byte length and 4-byte type,
  // hence offset 16.
  EXPECT_EQ(be32(16), 64U);                            // width
  EXPECT_EQ(be32(20), 64U);                            // height
  EXPECT_EQ(static_cast<unsigned char>(png[25]), 6U);  // colour type 6: RGBA
}

TEST(PageAssets, EveryFontTheStylesheetNamesIsEmbedded) {
  // The regex iterators point into this string, so it has to outlive the loop.
  const std::string css(find_page_asset("app.css")->bytes);
  const std::regex url(R"(url\(\"?([^")]+)\"?\))");
  int fonts = 0;
  for (auto it = std::sregex_iterator(css.begin(), css.end(), url); it != std::sregex_iterator(); ++it) {
    std::string path = (*it)[1].str();
    // Assets are keyed without the "./" prefix. Data URLs carry their content inline and have no
    // asset to look up.
    if (path.starts_with("./")) path.erase(0, 2);
    if (path.starts_with("data:")) continue;
    ++fonts;
    const PageAsset* asset = find_page_asset(path);
    ASSERT_NE(asset, nullptr) << path;
    EXPECT_EQ(asset->mime, "font/woff2") << path;
  }
  // Without this check the test would pass if the pattern matched nothing.
  EXPECT_GT(fonts, 0);
}

TEST(PageAssets, IndexLoadsItsScriptAndStylesheetRelatively) {
  const std::string_view html = find_page_asset("index.html")->bytes;
  EXPECT_NE(html.find("src=\"app.js\""), std::string_view::npos);
  EXPECT_NE(html.find("href=\"app.css\""), std::string_view::npos);
}

TEST(PageAssets, IndexRunsNoInlineScript) {
  // The policy lets only the page's own files run: an inline script or event handler would
  // be blocked, and the page would not start.
  const std::string html(find_page_asset("index.html")->bytes);
  const auto icase = std::regex::ECMAScript | std::regex::icase;
  // Group 1 holds the attributes and group 2 the body. The lazy body crosses line breaks but stops
  // at the first closing tag, so two scripts are not taken as one.
  const std::regex script(R"(<script\b([^>]*)>([\s\S]*?)</script\s*>)", icase);
  int scripts = 0;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), script); it != std::sregex_iterator(); ++it) {
    ++scripts;
    EXPECT_TRUE(std::regex_search((*it)[1].str(), std::regex(R"(\bsrc\s*=)", icase))) << (*it)[0].str();
    // regex_match has to cover the whole body, so anything but white space between the tags fails.
    EXPECT_TRUE(std::regex_match((*it)[2].str(), std::regex(R"(\s*)"))) << (*it)[0].str();
  }
  EXPECT_GT(scripts, 0);
  // Finds event attributes inside a tag, such as onclick= after a space.
  EXPECT_FALSE(std::regex_search(html, std::regex(R"(<[^>]*\son[a-z]+\s*=)", icase)));
  EXPECT_FALSE(std::regex_search(html, std::regex("javascript:", icase)));
}

}  // namespace
}  // namespace md::page
