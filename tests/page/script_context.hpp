#pragma once

// A JavaScriptCore context (the engine of the Linux web view) for running the bridge
// scripts against stand-ins of the web views' channels.
#include <string>

#include <gtest/gtest.h>
#include <jsc/jsc.h>

namespace md::page::test {

class ScriptContext {
 public:
  ScriptContext() : context_(jsc_context_new()) {}
  ~ScriptContext() { g_object_unref(context_); }
  ScriptContext(const ScriptContext&) = delete;
  ScriptContext& operator=(const ScriptContext&) = delete;
  ScriptContext(ScriptContext&&) = delete;
  ScriptContext& operator=(ScriptContext&&) = delete;

  // The value of `code` as text (JSON for objects); fails the test on an exception.
  std::string run(const std::string& code) {
    JSCValue* value = jsc_context_evaluate(context_, code.c_str(), static_cast<gssize>(code.size()));
    if (JSCException* exception = jsc_context_get_exception(context_)) {
      ADD_FAILURE() << "script failed: " << jsc_exception_get_message(exception) << "\n" << code;
      jsc_context_clear_exception(context_);
    }
    gchar* text = jsc_value_is_object(value) ? jsc_value_to_json(value, 0) : jsc_value_to_string(value);
    std::string out = text != nullptr ? text : "";
    g_free(text);
    g_object_unref(value);
    return out;
  }

 private:
  JSCContext* context_;
};

}  // namespace md::page::test
