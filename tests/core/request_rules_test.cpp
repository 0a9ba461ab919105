// What both HTTP clients refuse before anything is sent, and the address they send.
#include "core/http/request_rules.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/case_name.hpp"

namespace md {
namespace {

// One request and what must become of it. The headers are a list of pairs, not a map, so they keep
// their order, which the row with two bad headers depends on.
struct RequestRuleCase {
  const char* name;
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string expected;  // the wire address, or the error text
  bool refused;
};

// Makes GoogleTest print the row's name in failure messages in place of the raw bytes of the
// struct.
void PrintTo(const RequestRuleCase& c, std::ostream* out) { *out << c.name; }

class RequestRules : public testing::TestWithParam<RequestRuleCase> {};

// Only the check is called and nothing is sent, so the hosts in the table need not exist.
TEST_P(RequestRules, RefusedOrSentAsWritten) {
  const RequestRuleCase& c = GetParam();
  HttpRequest request;
  request.method = c.method;
  request.url = c.url;
  request.headers = c.headers;
  const auto wire = checked_wire_address(request);
  // The ASSERT in each branch comes first, so that error() or value() is compared only when the
  // result really holds that side.
  if (c.refused) {
    ASSERT_FALSE(wire) << wire.value();
    EXPECT_EQ(wire.error(), c.expected);
  } else {
    ASSERT_TRUE(wire) << wire.error();
    EXPECT_EQ(wire.value(), c.expected);
  }
}

// Already in its wire form, so the rows about methods and headers expect it back unchanged.
constexpr const char* kUrl = "http://127.0.0.1:8080/x";

// The method is checked first, then the headers in their order, then the address; a row with
// several faults expects the text for the first. Escaping works on bytes: in "a b\x01z" the blank
// becomes %20 and the control byte %01, while the capital in Example.org stays. Error texts are
// cleaned up too: the byte FF in a method is shown as U+FFFD. The string after \x7F is split
// because b is a hex digit and would join the escape. The NUL row passes a length of 3, or the
// string would end at "a".
INSTANTIATE_TEST_SUITE_P(
    Table, RequestRules,
    testing::Values(
        RequestRuleCase{"plain_get", "GET", kUrl, {}, kUrl, false},
        RequestRuleCase{"any_token_method", "PROPFIND", kUrl, {}, kUrl, false},
        RequestRuleCase{"https_with_query", "GET", "https://Example.org/a?b=1", {}, "https://Example.org/a?b=1", false},
        RequestRuleCase{"blanks_around_and_fragment_dropped", "GET", " \thttp://h/a#part\n", {}, "http://h/a", false},
        RequestRuleCase{"inner_blank_and_control_escaped", "GET", "http://h/a b\x01z", {}, "http://h/a%20b%01z", false},
        RequestRuleCase{"non_ascii_escaped", "GET", "http://h/\xC3\xA9", {}, "http://h/%C3%A9", false},
        RequestRuleCase{"delete_escaped",
                        "GET",
                        "http://h/a\x7F"
                        "b",
                        {},
                        "http://h/a%7Fb",
                        false},
        RequestRuleCase{"empty_header_value", "GET", kUrl, {{"X-Left-Out", ""}}, kUrl, false},
        RequestRuleCase{"utf8_header_value", "POST", kUrl, {{"X-Name", "\xE4\xB8\xAD"}}, kUrl, false},
        RequestRuleCase{"empty_method", "", kUrl, {}, "not an HTTP method: \"\"", true},
        RequestRuleCase{"method_with_a_blank", "GET /x", kUrl, {}, "not an HTTP method: \"GET /x\"", true},
        RequestRuleCase{"method_with_a_line_end", "GET\r\n", kUrl, {}, "not an HTTP method: \"GET\r\n\"", true},
        RequestRuleCase{"method_not_utf8", "G\xFF", kUrl, {}, "not an HTTP method: \"G\xEF\xBF\xBD\"", true},
        RequestRuleCase{"header_with_a_line_end",
                        "GET",
                        kUrl,
                        {{"X-Test", "a\r\nInjected: yes"}},
                        "not a valid request header: \"X-Test\"",
                        true},
        RequestRuleCase{
            "header_with_a_lone_lf", "GET", kUrl, {{"X-Test", "a\nb"}}, "not a valid request header: \"X-Test\"", true},
        RequestRuleCase{"header_with_a_nul",
                        "GET",
                        kUrl,
                        {{"X-Test", std::string("a\0b", 3)}},
                        "not a valid request header: \"X-Test\"",
                        true},
        RequestRuleCase{
            "header_not_utf8", "GET", kUrl, {{"X-Test", "\xC3"}}, "not a valid request header: \"X-Test\"", true},
        RequestRuleCase{
            "header_name_with_a_colon", "GET", kUrl, {{"X:Test", "a"}}, "not a valid request header: \"X:Test\"", true},
        RequestRuleCase{"empty_header_name", "GET", kUrl, {{"", "a"}}, "not a valid request header: \"\"", true},
        RequestRuleCase{"first_bad_header_named",
                        "GET",
                        kUrl,
                        {{"Ok", "1"}, {"Bad Name", "2"}, {"Bad:", "3"}},
                        "not a valid request header: \"Bad Name\"",
                        true},
        RequestRuleCase{
            "method_before_headers_and_address", "", "file:///x", {{"X:Y", "1"}}, "not an HTTP method: \"\"", true},
        RequestRuleCase{
            "headers_before_address", "GET", "file:///x", {{"X:Y", "1"}}, "not a valid request header: \"X:Y\"", true},
        RequestRuleCase{"file_address",
                        "GET",
                        "file:///C:/windows/win.ini",
                        {},
                        "not a web address: \"file:///C:/windows/win.ini\"",
                        true},
        RequestRuleCase{"other_web_scheme", "GET", "ftp://h/x", {}, "not a web address: \"ftp://h/x\"", true},
        RequestRuleCase{"no_address", "GET", "not a url", {}, "not a web address: \"not%20a%20url\"", true},
        RequestRuleCase{"empty_address", "GET", "", {}, "not a web address: \"\"", true},
        RequestRuleCase{"no_host",
                        "GET",
                        "mailto:someone@example.org",
                        {},
                        "not a web address: \"mailto:someone@example.org\"",
                        true},
        RequestRuleCase{"bad_port", "GET", "http://h:99999/", {}, "not a web address: \"http://h:99999/\"", true}),
    test::CaseName{});

// The first string holds the marks a token may contain plus both ends of each range of digits and
// letters.
TEST(HttpToken, LettersDigitsAndTheMarksOnly) {
  EXPECT_TRUE(is_http_token("!#$%&'*+-.^_`|~09azAZ"));
  // Each character is added to a valid "A", so a refusal can only come from that character and not
  // from an empty token. 0x80 stands for the bytes beyond ASCII. The cast through unsigned char
  // prints it as 128 even where char is signed.
  for (const char c : std::string_view("\"(),/:;<=>?@[\\]{} \t\x7F\x80")) {
    EXPECT_FALSE(is_http_token(std::string("A") + c)) << static_cast<int>(static_cast<unsigned char>(c));
  }
}

}  // namespace
}  // namespace md
