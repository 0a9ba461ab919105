// The rules of the page and its bridge: addresses, navigation, messages and scripts.
#include "shell/gtk/page_bridge.hpp"

#include <gtest/gtest.h>

namespace md::gtk {
namespace {

TEST(PageOrigin, OwnPageIsTheSchemeAndHostOnly) {
  EXPECT_TRUE(is_own_page("morrowdesk://app/index.html"));
  EXPECT_TRUE(is_own_page("morrowdesk://app/"));
  EXPECT_TRUE(is_own_page("morrowdesk://app"));
  EXPECT_FALSE(is_own_page("morrowdesk://application/index.html"));
  EXPECT_FALSE(is_own_page("morrowdesk://ap/index.html"));
  EXPECT_FALSE(is_own_page("morrowdesk://other/index.html"));
  EXPECT_FALSE(is_own_page("http://app/index.html"));
  EXPECT_FALSE(is_own_page("https://evil.example/morrowdesk://app/"));
  EXPECT_FALSE(is_own_page(""));
}

TEST(PageOrigin, WebAddressesAreHttpAndHttpsOnly) {
  EXPECT_TRUE(is_web_address("http://127.0.0.1:7070"));
  EXPECT_TRUE(is_web_address("https://www.example.com/docs"));
  EXPECT_TRUE(is_web_address("HTTPS://www.example.com/"));
  EXPECT_FALSE(is_web_address("https://"));
  EXPECT_FALSE(is_web_address("file:///etc/passwd"));
  EXPECT_FALSE(is_web_address("javascript:alert(1)"));
  EXPECT_FALSE(is_web_address("morrowdesk://app/index.html"));
  EXPECT_FALSE(is_web_address("ftp://example.com"));
  EXPECT_FALSE(is_web_address("http://exa mple.com"));
  EXPECT_FALSE(is_web_address("http://example.com/\n"));
  EXPECT_FALSE(is_web_address(" http://example.com"));
}

TEST(PageAssetsPath, MapsAddressesToEmbeddedFiles) {
  EXPECT_EQ(asset_path_for("morrowdesk://app/index.html"), "index.html");
  EXPECT_EQ(asset_path_for("morrowdesk://app/"), "index.html");
  EXPECT_EQ(asset_path_for("morrowdesk://app"), "index.html");
  EXPECT_EQ(asset_path_for("morrowdesk://app/app.js?v=1#top"), "app.js");
  EXPECT_EQ(asset_path_for("morrowdesk://app/fonts/inter%2Dlatin.woff2"), "fonts/inter-latin.woff2");
}

TEST(PageAssetsPath, RefusesOtherPlacesAndClimbing) {
  EXPECT_EQ(asset_path_for("morrowdesk://other/index.html"), std::nullopt);
  EXPECT_EQ(asset_path_for("file:///work/ui/dist/index.html"), std::nullopt);
  EXPECT_EQ(asset_path_for("morrowdesk://app/../secret"), std::nullopt);
  EXPECT_EQ(asset_path_for("morrowdesk://app/fonts/../../x"), std::nullopt);
  EXPECT_EQ(asset_path_for("morrowdesk://app/%2e%2e/x"), std::nullopt);
  EXPECT_EQ(asset_path_for("morrowdesk://app/fonts//a.woff2"), std::nullopt);
  EXPECT_EQ(asset_path_for("morrowdesk://app/fonts/"), std::nullopt);
  EXPECT_EQ(asset_path_for("morrowdesk://app/a%00b"), std::nullopt);
  EXPECT_EQ(asset_path_for("morrowdesk://app/a%5Cb"), std::nullopt);
  EXPECT_EQ(asset_path_for("morrowdesk://app/bad%zz"), std::nullopt);
  EXPECT_EQ(asset_path_for("morrowdesk://app/cut%2"), std::nullopt);
}

TEST(Navigation, OwnPageLoadsInTheWindow) {
  EXPECT_EQ(judge_navigation("morrowdesk://app/index.html", NavigationKind::Load), NavigationVerdict::Allow);
  EXPECT_EQ(judge_navigation("morrowdesk://app/index.html", NavigationKind::LinkClick), NavigationVerdict::Allow);
  EXPECT_EQ(judge_navigation("morrowdesk://app/index.html", NavigationKind::NewWindow), NavigationVerdict::Refuse);
}

TEST(Navigation, WebAddressesTheUserOpensGoToTheBrowser) {
  EXPECT_EQ(judge_navigation("http://127.0.0.1:7070", NavigationKind::NewWindow), NavigationVerdict::OpenInBrowser);
  EXPECT_EQ(judge_navigation("https://example.com/", NavigationKind::LinkClick), NavigationVerdict::OpenInBrowser);
}

TEST(Navigation, EverythingElseIsRefused) {
  EXPECT_EQ(judge_navigation("https://example.com/", NavigationKind::Load), NavigationVerdict::Refuse);
  EXPECT_EQ(judge_navigation("file:///etc/passwd", NavigationKind::LinkClick), NavigationVerdict::Refuse);
  EXPECT_EQ(judge_navigation("file:///etc/passwd", NavigationKind::NewWindow), NavigationVerdict::Refuse);
  EXPECT_EQ(judge_navigation("about:blank", NavigationKind::Load), NavigationVerdict::Refuse);
  EXPECT_EQ(judge_navigation("data:text/html,hi", NavigationKind::Load), NavigationVerdict::Refuse);
  EXPECT_EQ(judge_navigation("javascript:alert(1)", NavigationKind::LinkClick), NavigationVerdict::Refuse);
  EXPECT_EQ(judge_navigation("morrowdesk://elsewhere/", NavigationKind::Load), NavigationVerdict::Refuse);
}

TEST(BridgeMessage, ParsesCommands) {
  auto message = parse_bridge_message(R"({"cmd":"sync_lang","args":{"lang":"zh"}})");
  ASSERT_TRUE(message.ok()) << message.error();
  EXPECT_EQ(message.value().kind, BridgeMessage::Kind::Invoke);
  EXPECT_EQ(message.value().command, "sync_lang");
  EXPECT_EQ(message.value().args, Json({{"lang", "zh"}}));
}

TEST(BridgeMessage, MissingOrNullArgumentsAreAnEmptyObject) {
  auto missing = parse_bridge_message(R"({"cmd":"get_initial_state"})");
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing.value().args, Json::object());
  auto null_args = parse_bridge_message(R"({"cmd":"get_initial_state","args":null})");
  ASSERT_TRUE(null_args.ok());
  EXPECT_EQ(null_args.value().args, Json::object());
}

TEST(BridgeMessage, OtherArgumentsPassThroughForTheCommandToRefuse) {
  auto message = parse_bridge_message(R"({"cmd":"write_log","args":[1,2]})");
  ASSERT_TRUE(message.ok());
  EXPECT_TRUE(message.value().args.is_array());
}

TEST(BridgeMessage, ReadyMessage) {
  auto message = parse_bridge_message(R"({"ready":true})");
  ASSERT_TRUE(message.ok());
  EXPECT_EQ(message.value().kind, BridgeMessage::Kind::Ready);
  EXPECT_FALSE(parse_bridge_message(R"({"ready":1})").ok());
}

TEST(BridgeMessage, RefusesWhatIsNotACommand) {
  EXPECT_FALSE(parse_bridge_message("").ok());
  EXPECT_FALSE(parse_bridge_message("not json").ok());
  EXPECT_FALSE(parse_bridge_message("[]").ok());
  EXPECT_FALSE(parse_bridge_message(R"("sync_lang")").ok());
  EXPECT_FALSE(parse_bridge_message(R"({"cmd":42})").ok());
  EXPECT_FALSE(parse_bridge_message(R"({"args":{}})").ok());
}

TEST(Scripts, EventDeliveryKeepsOrderAndEscapes) {
  const std::string script = event_delivery_script({{"install-log", "a \"quoted\" </script> line\n"},
                                                    {"install-step", Json({{"step", 1}, {"total", 2}})},
                                                    {"show-log", nullptr}});
  EXPECT_EQ(
      script,
      "window.__MORROWDESK_EVENTS__ && window.__MORROWDESK_EVENTS__("
      R"([["install-log","a \"quoted\" </script> line\n"],["install-step",{"step":1,"total":2}],["show-log",null]]);)");
}

TEST(Scripts, TextThatIsNotUtf8IsReplacedNotFatal) {
  const std::string text = to_json_text(Json(std::string("bad \xff byte")));
  EXPECT_EQ(text, "\"bad \xEF\xBF\xBD byte\"");
}

TEST(Scripts, BridgeCarriesTheConfiguration) {
  const std::string script =
      bridge_script(BridgeConfig{.help_docs_url = "http://h/website/docs/faq-windows-installation"});
  EXPECT_NE(script.find(R"({"helpDocsUrl":"http://h/website/docs/faq-windows-installation"})"), std::string::npos);
  EXPECT_NE(script.find("handlers.morrowdesk"), std::string::npos);
  EXPECT_EQ(script.find("@CONFIG@"), std::string::npos);
  EXPECT_EQ(script.find("@HANDLER@"), std::string::npos);
}

}  // namespace
}  // namespace md::gtk
