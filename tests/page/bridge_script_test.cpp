// The bridge script itself, run in JavaScriptCore (the engine of the web view) with a
// stand-in for WebKit's message handler: the object the page sees, how commands are sent
// and how events reach listeners.
#include <string>

#include <gtest/gtest.h>

#include "page/script_context.hpp"

#include "shell/page/page_bridge.hpp"

namespace md::page {
namespace {

constexpr const char* kStandIn = R"JS(
var window = globalThis;
var posted = [];
var received = [];
var errors = [];
var domListeners = {};
var console = { error: function () { errors.push(Array.prototype.join.call(arguments, " ")); } };
var document = { addEventListener: function (name, fn) { domListeners[name] = fn; } };
// WebKit answers every message with a promise; this one only records what was sent.
function Reply(text) { this.text = text; }
Reply.prototype.then = function () { return this; };
Reply.prototype.catch = function () { return this; };
window.webkit = { messageHandlers: { morrowdesk: { postMessage: function (text) {
  posted.push(text);
  return new Reply(text);
} } } };
)JS";

class BridgeScript : public ::testing::Test {
 protected:
  void SetUp() override {
    run(kStandIn);
    run(webkit_bridge_script(BridgeConfig{.help_docs_url = "http://127.0.0.1/website/docs/faq-windows-installation"}));
  }
  std::string run(const std::string& code) { return script_.run(code); }

  // GoogleTest builds a new fixture for each test, so the arrays start empty and listeners do not
  // carry over.
  test::ScriptContext script_;
};

TEST_F(BridgeScript, PageSeesInvokeListenAndConfig) {
  EXPECT_EQ(run("Object.keys(window.__MORROWDESK__).sort().join(',')"), "config,invoke,listen");
  EXPECT_EQ(run("window.__MORROWDESK__.config.helpDocsUrl"), "http://127.0.0.1/website/docs/faq-windows-installation");
  EXPECT_EQ(run("typeof window.__MORROWDESK__.invoke + typeof window.__MORROWDESK__.listen"), "functionfunction");
}

TEST_F(BridgeScript, InvokeSendsTheCommandAsJsonAndReturnsTheHandlersPromise) {
  EXPECT_EQ(run("window.__MORROWDESK__.invoke('sync_lang', {lang: 'zh'}) instanceof Reply"), "true");
  EXPECT_EQ(run("window.__MORROWDESK__.invoke('get_initial_state') instanceof Reply"), "true");
  // Each message is itself a JSON string, so turning the array into JSON escapes the inner quotes.
  // The second call passed no arguments, and they are sent as an empty object.
  EXPECT_EQ(run("JSON.stringify(posted)"),
            R"(["{\"cmd\":\"sync_lang\",\"args\":{\"lang\":\"zh\"}}","{\"cmd\":\"get_initial_state\",\"args\":{}}"])");
}

TEST_F(BridgeScript, ArgumentsThatCannotBeSentRejectWithoutSending) {
  // An object that contains itself has no JSON form. The result is a real Promise and not the
  // handler's Reply, so it was made without reaching the handler.
  EXPECT_EQ(run("var a = {}; a.self = a; window.__MORROWDESK__.invoke('write_log', a) instanceof Promise"), "true");
  EXPECT_EQ(run("posted.length"), "0");
}

TEST_F(BridgeScript, EventsReachEveryListenerInOrder) {
  run("var b = window.__MORROWDESK__;"
      "b.listen('install-log', function (p) { received.push('first:' + p); });"
      "b.listen('install-log', function (p) { received.push('second:' + p); });"
      "b.listen('install-step', function (p) { received.push('step:' + p.step + '/' + p.total); });");
  // One script carries four events. The step event sits between the two log events, so the
  // expected text shows both the order of events and, within one event, the order of registration.
  // The last name has no listener and must not disturb the rest.
  run(event_delivery_script({{"install-log", "one"},
                             {"install-step", Json({{"step", 1}, {"total", 2}})},
                             {"install-log", "two"},
                             {"nobody-listens", true}}));
  EXPECT_EQ(run("received.join('|')"), "first:one|second:one|step:1/2|first:two|second:two");
}

TEST_F(BridgeScript, UnlistenStopsOnlyThatListener) {
  run("var b = window.__MORROWDESK__;"
      "var off = b.listen('server-status', function (p) { received.push('a:' + p); });"
      "b.listen('server-status', function (p) { received.push('b:' + p); });"
      "off();");
  // Both listeners share one event name, so removal has to go by listener and not by name.
  run(event_delivery_script({{"server-status", true}}));
  EXPECT_EQ(run("received.join('|')"), "b:true");
}

TEST_F(BridgeScript, AFailingListenerDoesNotStopTheOthers) {
  run("var b = window.__MORROWDESK__;"
      "b.listen('set-lang', function () { throw new Error('boom'); });"
      "b.listen('set-lang', function (p) { received.push(p); });");
  run(event_delivery_script({{"set-lang", "zh"}}));
  EXPECT_EQ(run("received.join('|')"), "zh");
  EXPECT_EQ(run("errors.length"), "1");
}

TEST_F(BridgeScript, ThePageCannotReplaceTheBridgeOrRedirectIt) {
  run("window.__MORROWDESK__ = {invoke: function () { return 'fake'; }};"
      "window.webkit = {messageHandlers: {morrowdesk: {postMessage: function () { return 'stolen'; }}}};");
  // Neither fake function returns a Reply, so this result can only come from the first bridge
  // calling the first handler.
  EXPECT_EQ(run("window.__MORROWDESK__.invoke('open_url') instanceof Reply"), "true");
  EXPECT_EQ(run("posted.length"), "1");
}

TEST_F(BridgeScript, InjectingTwiceKeepsTheFirstBridge) {
  run("var first = window.__MORROWDESK__;");
  run(webkit_bridge_script(BridgeConfig{.help_docs_url = "http://other/"}));
  EXPECT_EQ(run("window.__MORROWDESK__ === first"), "true");
}

TEST_F(BridgeScript, TellsTheShellWhenThePageHasLoaded) {
  // Nothing fires DOM events here, so the test calls the recorded listener by hand.
  run("domListeners['DOMContentLoaded']();");
  EXPECT_EQ(run("posted[0]"), R"({"ready":true})");
}

}  // namespace
}  // namespace md::page
