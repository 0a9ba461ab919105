// The bridge script of the Windows web view, run in a real JavaScript engine with a stand-in
// for window.chrome.webview: commands carry numbers, the answers and events the shell sends
// (built by reply_message and events_message) settle the right promise and reach the
// listeners, and no document but the product's own top page gets the bridge.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "page/script_context.hpp"

#include "shell/page/page_bridge.hpp"

namespace md::page {
namespace {

// @HREF@ is the document's address; @TOP@ what window.top is.
constexpr const char* kWebViewStandIn = R"JS(
var window = globalThis;
window.top = @TOP@;
var location = { href: "@HREF@" };
var posted = [];
var settled = [];
var received = [];
var errors = [];
var domListeners = {};
var messageListeners = [];
var console = { error: function () { errors.push(Array.prototype.join.call(arguments, " ")); } };
var document = { addEventListener: function (name, fn) { domListeners[name] = fn; } };
// WebView2's channel: postMessage answers nothing; the shell's messages arrive as events
// whose data is the parsed JSON.
window.chrome = { webview: {
  postMessage: function (text) { posted.push(text); },
  addEventListener: function (name, fn) { if (name === "message") messageListeners.push(fn); }
} };
function fromShell(json) {
  var data = JSON.parse(json);
  messageListeners.forEach(function (fn) { fn({ data: data }); });
}
function record(promise) {
  promise.then(function (v) { settled.push("ok:" + JSON.stringify(v)); },
               function (e) { settled.push("error:" + (e instanceof Error) + ":" + e.message); });
}
)JS";

// Replaces the first occurrence only. `from` must be in the text, because std::string::replace
// throws out_of_range when find() returns npos.
void replace(std::string& text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
}

// Every test starts with load(). Until then script_ is empty, and run() and from_shell() have no
// context to work in.
class WebView2Bridge : public ::testing::Test {
 protected:
  // `href` is pasted into a JavaScript string literal, so it may hold no double quote. `top` is
  // pasted as an expression: "window" makes the document its own top page, while "{}" gives
  // another object, as a page inside a frame would see.
  void load(const std::string& href = "morrowdesk://app/index.html", const std::string& top = "window") {
    // emplace() destroys the context of an earlier load(), so a second call in the same test
    // starts with fresh globals and empty arrays.
    script_.emplace();
    std::string stand_in = kWebViewStandIn;
    replace(stand_in, "@HREF@", href);
    replace(stand_in, "@TOP@", top);
    run(stand_in);
    run(webview2_bridge_script(
        BridgeConfig{.help_docs_url = "http://127.0.0.1/website/docs/faq-windows-installation"}));
  }

  std::string run(const std::string& code) { return script_->run(code); }

  // Hands the shell's message `json` to the page.
  void from_shell(const std::string& json) { run("fromShell(" + to_json_text(Json(json)) + ");"); }

  // Optional so that load() can build the context anew for each document.
  std::optional<test::ScriptContext> script_;
};

TEST_F(WebView2Bridge, PageSeesInvokeListenAndConfig) {
  load();
  // Sorting makes the check independent of the order of definition; a further enumerable key would
  // fail it.
  EXPECT_EQ(run("Object.keys(window.__MORROWDESK__).sort().join(',')"), "config,invoke,listen");
  EXPECT_EQ(run("window.__MORROWDESK__.config.helpDocsUrl"), "http://127.0.0.1/website/docs/faq-windows-installation");
  EXPECT_EQ(run("Object.isFrozen(window.__MORROWDESK__)"), "true");
}

TEST_F(WebView2Bridge, CommandsCarryNumbersAndEachAnswerSettlesItsOwnPromise) {
  load();
  run("record(window.__MORROWDESK__.invoke('sync_lang', {lang: 'zh'}));"
      "record(window.__MORROWDESK__.invoke('get_initial_state'));"
      "record(window.__MORROWDESK__.invoke('open_url'));");
  // Numbers start at 1 and follow the order of the calls. A command invoked without arguments is
  // still posted with an empty object.
  EXPECT_EQ(run("JSON.stringify(posted)"), R"(["{\"cmd\":\"sync_lang\",\"args\":{\"lang\":\"zh\"},\"id\":1}",)"
                                           R"("{\"cmd\":\"get_initial_state\",\"args\":{},\"id\":2}",)"
                                           R"("{\"cmd\":\"open_url\",\"args\":{},\"id\":3}"])");
  // What the page posts is what the shell parses.
  const auto parsed = parse_bridge_message(R"({"cmd":"get_initial_state","args":{},"id":2})");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed.value().id, 2U);

  // Answers in another order than asked; an answer for nobody and a repeated one are ignored.
  from_shell(reply_message(2, CommandResult::success(Json({{"installed", false}}))));
  // Number 99 was never given out, so this answer must leave the open promises alone.
  from_shell(reply_message(99, CommandResult::success(true)));
  from_shell(reply_message(3, CommandResult::failure("Server is not running")));
  from_shell(reply_message(1, CommandResult::success()));
  // Number 1 was answered one line earlier, so "late" must not show up in the result.
  from_shell(reply_message(1, CommandResult::failure("late")));
  // The order is that of the answers 2, 3, 1 and not of the calls; success() without a value
  // arrives as null. The list is read in a run() of its own because promise callbacks wait until
  // the script that settled them has finished.
  EXPECT_EQ(run("settled.join('|')"), R"(ok:{"installed":false}|error:true:Server is not running|ok:null)");
}

TEST_F(WebView2Bridge, EventsReachEveryListenerInOrder) {
  load();
  // listen() returns the function that ends that subscription. off() runs before the first event,
  // so "gone:" must never be recorded, while the listeners registered before and after it stay.
  run("var b = window.__MORROWDESK__;"
      "b.listen('install-log', function (p) { received.push('first:' + p); });"
      "var off = b.listen('install-log', function (p) { received.push('gone:' + p); });"
      "b.listen('install-log', function (p) { received.push('second:' + p); });"
      "b.listen('set-lang', function () { throw new Error('boom'); });"
      "b.listen('install-step', function (p) { received.push('step:' + p.step + '/' + p.total); });"
      "off();");
  // All five events travel in one message. The set-lang listener throws at the second, which must
  // not keep the three behind it from being delivered.
  from_shell(events_message({{"install-log", "one"},
                             {"set-lang", "zh"},
                             {"install-step", Json({{"step", 1}, {"total", 2}})},
                             {"install-log", "two"},
                             {"nobody-listens", true}}));
  // The first install-log gives "first:one" and "second:one", the step gives "step:1/2", and the
  // last install-log reaches both listeners again. The event nobody listens to adds nothing.
  EXPECT_EQ(run("received.join('|')"), "first:one|second:one|step:1/2|first:two|second:two");
  // The one entry comes from the throwing listener, whose exception is caught and passed to
  // console.error.
  EXPECT_EQ(run("errors.length"), "1");
}

TEST_F(WebView2Bridge, ArgumentsThatCannotBeSentRejectWithoutSendingOrUsingANumber) {
  load();
  // An object that contains itself makes JSON.stringify throw. The second call is valid and shows
  // what the failed one left behind.
  run("var a = {}; a.self = a; record(window.__MORROWDESK__.invoke('write_log', a));"
      "record(window.__MORROWDESK__.invoke('get_initial_state'));");
  // Only get_initial_state was posted, and it has number 1, so the rejected call used none up.
  EXPECT_EQ(run("posted.length"), "1");
  EXPECT_EQ(run("JSON.parse(posted[0]).id"), "1");
  // The second promise is still open as nobody answers it, which leaves one settled entry. Only
  // the start of its message is compared.
  EXPECT_EQ(run("settled.length === 1 && settled[0].indexOf('error:true:arguments of \\'write_log\\'') === 0"), "true");
}

TEST_F(WebView2Bridge, ThePageCannotReplaceTheBridgeOrRedirectIt) {
  load();
  // This script is not in strict mode, so assigning to a read-only property is ignored without an
  // exception. The new window.chrome is a real replacement whose channel collects what it gets in
  // `stolen`.
  run("var stolen = [];"
      "window.__MORROWDESK__ = {invoke: function () { return 'fake'; }};"
      "window.chrome = {webview: {postMessage: function (t) { stolen.push(t); }, addEventListener: function () {}}};");
  // The fake invoke would return the string 'fake', which is no Promise.
  EXPECT_EQ(run("window.__MORROWDESK__.invoke('open_url') instanceof Promise"), "true");
  // The command still went to the first channel, so the bridge has to hold on to the channel it
  // found at load instead of looking up window.chrome on each call.
  EXPECT_EQ(run("posted.length + ':' + stolen.length"), "1:0");
}

TEST_F(WebView2Bridge, InjectingTwiceKeepsTheFirstBridge) {
  load();
  run("var first = window.__MORROWDESK__;");
  run(webview2_bridge_script(BridgeConfig{.help_docs_url = "http://other/"}));
  EXPECT_EQ(run("window.__MORROWDESK__ === first"), "true");
  // A second listener would mean that the repeated script had subscribed too.
  EXPECT_EQ(run("messageListeners.length"), "1");
}

TEST_F(WebView2Bridge, TellsTheShellWhenThePageHasLoaded) {
  load();
  run("domListeners['DOMContentLoaded']();");
  EXPECT_EQ(run("posted[0]"), R"({"ready":true})");
  const auto parsed = parse_bridge_message(run("posted[0]"));
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed.value().kind, BridgeMessage::Kind::Ready);
}

TEST_F(WebView2Bridge, OtherDocumentsGetNoBridge) {
  struct Case {
    const char* href;
    const char* top;
  };
  // The second address would pass a prefix check without the closing slash, and the third a search
  // for the product's address anywhere in the text. The last has the right address but is not the
  // top page.
  for (const Case& c :
       {Case{"https://evil.example/", "window"}, Case{"morrowdesk://application/", "window"},
        Case{"https://evil.example/?morrowdesk://app/", "window"}, Case{"morrowdesk://app/index.html", "{}"}}) {
    SCOPED_TRACE(std::string(c.href) + " top=" + c.top);
    load(c.href, c.top);
    EXPECT_EQ(run("typeof window.__MORROWDESK__"), "undefined");
    // Without a listener the document cannot receive the shell's events either.
    EXPECT_EQ(run("messageListeners.length"), "0");
  }
}

}  // namespace
}  // namespace md::page
