// The rules of the page and its bridge: addresses, navigation, messages and scripts.
#include "shell/page/page_bridge.hpp"

#include <gtest/gtest.h>

#include "core/util/json_limits.hpp"

namespace md::page {
namespace {

TEST(PageOrigin, OwnPageIsTheSchemeAndHostOnly) {
  EXPECT_TRUE(is_own_page("morrowdesk://app/index.html"));
  EXPECT_TRUE(is_own_page("morrowdesk://app/"));
  EXPECT_TRUE(is_own_page("morrowdesk://app"));
  EXPECT_FALSE(is_own_page("morrowdesk://application/index.html"));
  EXPECT_FALSE(is_own_page("morrowdesk://ap/index.html"));
  EXPECT_FALSE(is_own_page("morrowdesk://other/index.html"));
  EXPECT_FALSE(is_own_page("http://app/index.html"));
  // Our own address stands later in this string, so a search anywhere in the text would accept it;
  // the match has to begin at the first character.
  EXPECT_FALSE(is_own_page("https://evil.example/morrowdesk://app/"));
  EXPECT_FALSE(is_own_page(""));
}

TEST(PageAssetsPath, MapsAddressesToEmbeddedFiles) {
  EXPECT_EQ(asset_path_for("morrowdesk://app/index.html"), "index.html");
  EXPECT_EQ(asset_path_for("morrowdesk://app/"), "index.html");
  EXPECT_EQ(asset_path_for("morrowdesk://app"), "index.html");
  // Query and fragment are not part of the file name: "app.js?v=1#top" must come out as "app.js".
  EXPECT_EQ(asset_path_for("morrowdesk://app/app.js?v=1#top"), "app.js");
  // The result is the decoded name: "%2D" becomes "-", giving "fonts/inter-latin.woff2".
  EXPECT_EQ(asset_path_for("morrowdesk://app/fonts/inter%2Dlatin.woff2"), "fonts/inter-latin.woff2");
}

TEST(PageAssetsPath, RefusesOtherPlacesAndClimbing) {
  EXPECT_EQ(asset_path_for("morrowdesk://other/index.html"), std::nullopt);
  EXPECT_EQ(asset_path_for("file:///work/ui/dist/index.html"), std::nullopt);
  EXPECT_EQ(asset_path_for("morrowdesk://app/../secret"), std::nullopt);
  // The first ".." only leaves "fonts", the second goes above the root.
  EXPECT_EQ(asset_path_for("morrowdesk://app/fonts/../../x"), std::nullopt);
  // "%2e%2e" decodes to "..", so a check for climbing made on the raw text alone would miss it.
  EXPECT_EQ(asset_path_for("morrowdesk://app/%2e%2e/x"), std::nullopt);
  EXPECT_EQ(asset_path_for("morrowdesk://app/fonts//a.woff2"), std::nullopt);
  // Only the root stands for index.html; an address ending in a folder below it names no file.
  EXPECT_EQ(asset_path_for("morrowdesk://app/fonts/"), std::nullopt);
  // "%00" decodes to a NUL byte and "%5C" below to a backslash; either one refuses the whole
  // address.
  EXPECT_EQ(asset_path_for("morrowdesk://app/a%00b"), std::nullopt);
  EXPECT_EQ(asset_path_for("morrowdesk://app/a%5Cb"), std::nullopt);
  // "zz" are not hex digits, and "%2" in the next case ends after one digit. A broken escape
  // refuses the address instead of being kept as literal text.
  EXPECT_EQ(asset_path_for("morrowdesk://app/bad%zz"), std::nullopt);
  EXPECT_EQ(asset_path_for("morrowdesk://app/cut%2"), std::nullopt);
}

TEST(Navigation, OwnPageLoadsInTheWindow) {
  EXPECT_EQ(judge_navigation("morrowdesk://app/index.html", NavigationKind::Load), NavigationVerdict::Allow);
  EXPECT_EQ(judge_navigation("morrowdesk://app/index.html", NavigationKind::LinkClick), NavigationVerdict::Allow);
  // The verdict depends on address and kind together: the page allowed in its own window just
  // above may not open a second one.
  EXPECT_EQ(judge_navigation("morrowdesk://app/index.html", NavigationKind::NewWindow), NavigationVerdict::Refuse);
}

TEST(Navigation, WebAddressesTheUserOpensGoToTheBrowser) {
  EXPECT_EQ(judge_navigation("http://127.0.0.1:7070", NavigationKind::NewWindow), NavigationVerdict::OpenInBrowser);
  EXPECT_EQ(judge_navigation("https://example.com/", NavigationKind::LinkClick), NavigationVerdict::OpenInBrowser);
}

TEST(Navigation, EverythingElseIsRefused) {
  // The same address goes to the browser on a LinkClick in the test above; here only the kind
  // differs, so a plain Load never leads there.
  EXPECT_EQ(judge_navigation("https://example.com/", NavigationKind::Load), NavigationVerdict::Refuse);
  EXPECT_EQ(judge_navigation("file:///etc/passwd", NavigationKind::LinkClick), NavigationVerdict::Refuse);
  EXPECT_EQ(judge_navigation("file:///etc/passwd", NavigationKind::NewWindow), NavigationVerdict::Refuse);
  EXPECT_EQ(judge_navigation("about:blank", NavigationKind::Load), NavigationVerdict::Refuse);
  EXPECT_EQ(judge_navigation("data:text/html,hi", NavigationKind::Load), NavigationVerdict::Refuse);
  EXPECT_EQ(judge_navigation("javascript:alert(1)", NavigationKind::LinkClick), NavigationVerdict::Refuse);
  // Sharing the page's scheme is not enough, the host must match too.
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
  // A missing "args" and an explicit null end up equal, so a command sees an empty object in both
  // cases.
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
  // Only the boolean true announces readiness; the number 1 is refused, not converted.
  EXPECT_FALSE(parse_bridge_message(R"({"ready":1})").ok());
}

TEST(BridgeMessage, RefusesWhatIsNotACommand) {
  EXPECT_FALSE(parse_bridge_message("").ok());
  EXPECT_FALSE(parse_bridge_message("not json").ok());
  EXPECT_FALSE(parse_bridge_message("[]").ok());
  // The quotes belong to the message, making it valid JSON that is a bare string. Like "[]" above,
  // it parses but is not an object.
  EXPECT_FALSE(parse_bridge_message(R"("sync_lang")").ok());
  EXPECT_FALSE(parse_bridge_message(R"({"cmd":42})").ok());
  EXPECT_FALSE(parse_bridge_message(R"({"args":{}})").ok());
}

TEST(BridgeMessage, ArgumentsNestedBeyondTheLimitAreRefusedBeforeParsing) {
  // Puts `depth` arrays inside each other: nested(2) gives
  // {"cmd":"write_log","args":{"deep":[[]]}}, which is four levels deep in all.
  const auto nested = [](std::size_t depth) {
    return R"({"cmd":"write_log","args":{"deep":)" + std::string(depth, '[') + std::string(depth, ']') + "}}";
  };
  // The message itself and "args" take two levels.
  EXPECT_TRUE(parse_bridge_message(nested(kMaxJsonDepth - 2)).ok());
  // One array more than the accepted case: kMaxJsonDepth - 1 arrays plus the two outer levels make
  // kMaxJsonDepth + 1, the smallest depth over the limit.
  const auto refused = parse_bridge_message(nested(kMaxJsonDepth - 1));
  ASSERT_FALSE(refused.ok());
  // The wording is checked so that a refusal for some other reason, such as a syntax error in the
  // built text, does not pass for the depth limit.
  EXPECT_NE(refused.error().find("nested deeper than"), std::string::npos);
  // Half a million levels: refused without the copy that would exhaust the stack.
  EXPECT_FALSE(parse_bridge_message(nested(500'000)).ok());
}

TEST(BridgeMessage, CallNumbersAreWholeNumbersJavaScriptHoldsExactly) {
  // No id is a valid state of its own, distinct from id 0 on the next line. An explicit null is
  // refused below, unlike a null "args", which counts as missing.
  EXPECT_EQ(parse_bridge_message(R"({"cmd":"a"})").value().id, std::nullopt);
  EXPECT_EQ(parse_bridge_message(R"({"cmd":"a","id":0})").value().id, 0U);
  // This is 2^53 - 1. The next number, 2^53, is the first bad case: a JavaScript number cannot
  // tell it from 2^53 + 1.
  EXPECT_EQ(parse_bridge_message(R"({"cmd":"a","id":9007199254740991})").value().id, 9007199254740991U);
  for (const char* bad : {R"({"cmd":"a","id":9007199254740992})", R"({"cmd":"a","id":-1})", R"({"cmd":"a","id":1.5})",
                          R"({"cmd":"a","id":"1"})", R"({"cmd":"a","id":null})"}) {
    EXPECT_FALSE(parse_bridge_message(bad).ok()) << bad;
  }
}

TEST(Messages, RepliesNameTheirCallAndCarryValueOrError) {
  // Replies are parsed before comparing, so the order of their members in the text does not
  // matter.
  EXPECT_EQ(Json::parse(reply_message(7, CommandResult::success(Json({{"running", true}})))),
            Json({{"reply", 7}, {"ok", true}, {"value", {{"running", true}}}}));
  EXPECT_EQ(Json::parse(reply_message(8, CommandResult::failure("Server is not running"))),
            Json({{"reply", 8}, {"ok", false}, {"error", "Server is not running"}}));
  // A failure carries no value member, a success no error member.
  EXPECT_FALSE(Json::parse(reply_message(9, CommandResult::failure("x"))).contains("value"));
  EXPECT_FALSE(Json::parse(reply_message(9, CommandResult::success())).contains("error"));
  // Bytes that are not UTF-8 in an answer are replaced rather than dropping the answer.
  EXPECT_EQ(Json::parse(reply_message(1, CommandResult::success(std::string("a\xff")))).at("value"), "a\xEF\xBF\xBD");
}

TEST(Messages, EventsKeepTheirOrder) {
  // Compared as exact text: each event is a [name, payload] pair inside an array, which keeps the
  // order, and a null payload is still written out as null.
  EXPECT_EQ(
      events_message({{"install-log", "line </script>"}, {"install-step", Json({{"step", 1}})}, {"show-log", nullptr}}),
      R"({"events":[["install-log","line </script>"],["install-step",{"step":1}],["show-log",null]]})");
}

TEST(Messages, EmbeddedFilesAreServedWithThePolicy) {
  // The whole block is compared, so order and separators count: CRLF stands between headers and
  // none follows the last. A header added or changed must be changed here too.
  EXPECT_EQ(response_headers("text/html; charset=utf-8"),
            "Content-Type: text/html; charset=utf-8\r\n"
            "Content-Security-Policy: default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            "object-src 'none'; base-uri 'none'\r\n"
            "X-Content-Type-Options: nosniff\r\n"
            "Cache-Control: no-cache");
}

TEST(Scripts, EventDeliveryKeepsOrderAndEscapes) {
  const std::string script = event_delivery_script({{"install-log", "a \"quoted\" </script> line\n"},
                                                    {"install-step", Json({{"step", 1}, {"total", 2}})},
                                                    {"show-log", nullptr}});
  // The "&&" guard skips the call in a document that has not defined the function. In the raw
  // literal, \" and \n are two characters each: the line break inside the log text must arrive
  // escaped, since a real one would break the JavaScript string.
  EXPECT_EQ(
      script,
      "window.__MORROWDESK_EVENTS__ && window.__MORROWDESK_EVENTS__("
      R"([["install-log","a \"quoted\" </script> line\n"],["install-step",{"step":1,"total":2}],["show-log",null]]);)");
}

TEST(Scripts, TextThatIsNotUtf8IsReplacedNotFatal) {
  // The byte 0xFF never occurs in UTF-8; it becomes U+FFFD, the bytes EF BF BD. The space after
  // \xff also ends the hex escape, which would otherwise swallow a following "b" as another digit.
  const std::string text = to_json_text(Json(std::string("bad \xff byte")));
  EXPECT_EQ(text, "\"bad \xEF\xBF\xBD byte\"");
}

TEST(Scripts, ConfigurationTextsAreNeverTakenForPlaceholders) {
  // The address itself contains the marker texts. Filling in the configuration first and then
  // replacing markers across the whole script would rewrite the address, and the search below
  // would fail.
  const std::string webkit = webkit_bridge_script(BridgeConfig{.help_docs_url = "http://h/@HANDLER@/@CONFIG@"});
  EXPECT_NE(webkit.find(R"({"helpDocsUrl":"http://h/@HANDLER@/@CONFIG@"})"), std::string::npos);
  const std::string webview2 = webview2_bridge_script(BridgeConfig{.help_docs_url = "http://h/@ORIGIN@"});
  EXPECT_NE(webview2.find(R"({"helpDocsUrl":"http://h/@ORIGIN@"})"), std::string::npos);
  EXPECT_NE(webview2.find(R"("morrowdesk://app/")"), std::string::npos);
}

TEST(Scripts, BridgeCarriesTheConfiguration) {
  const std::string script =
      webkit_bridge_script(BridgeConfig{.help_docs_url = "http://h/website/docs/faq-windows-installation"});
  EXPECT_NE(script.find(R"({"helpDocsUrl":"http://h/website/docs/faq-windows-installation"})"), std::string::npos);
  EXPECT_NE(script.find("handlers.morrowdesk"), std::string::npos);
  // These two checks work only because this address contains no marker text; with the one from the
  // previous test they would fail on a correct script.
  EXPECT_EQ(script.find("@CONFIG@"), std::string::npos);
  EXPECT_EQ(script.find("@HANDLER@"), std::string::npos);
}

}  // namespace
}  // namespace md::page
