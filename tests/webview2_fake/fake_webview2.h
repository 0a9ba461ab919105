#pragma once

// The control of the stand-in WebView2 Runtime (EmbeddedBrowserWebView.dll built from this
// folder). The host under test loads the library by its full path from the runtime folder
// the registry names; a test loads the same file by the same path and so gets the same module
// and its state, which it steers and reads through these exported functions.
//
// Completions (environment, controller, scripts) and navigations are delivered from the
// message loop of the thread that asked for them, as the real runtime does, never from inside
// the call. The page's actions below (a message, a click, a request) run the host's event
// handlers at once, inside the call: the test plays the part of the message loop there.
//
// Every text handed out stays valid until the next call of the same function or the next
// fake_wv2_reset().
//
// With MORROWDESK_FAKE_WEBVIEW2_DIR set in its environment the library also appends each line
// of its journal to <dir>\journal.txt (UTF-8) as it goes, and once the first document of the
// page's scheme has loaded it posts each line "<source uri> <text>" of <dir>\messages.txt to
// the host as a web message (text), in order: a whole program can be driven from outside.

#include <windows.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// How the next creations of the environment or the controller go.
typedef struct FakeWv2Outcome {
  HRESULT call_result;        // what the creating call returns; a failure sends no completion
  HRESULT completion_result;  // what the completion carries; a failure carries no object
  int held;                   // nonzero: the completion waits for fake_wv2_release_held()
  int attempts;               // how many attempts go this way before creation works; -1: all
} FakeWv2Outcome;

// The answer the host gave to one request of the page (fake_wv2_request()).
typedef struct FakeWv2Response {
  int status;              // 0: the host set no response
  const wchar_t* reason;   // the reason phrase
  const wchar_t* headers;  // "Name: value" lines separated by CR LF, as the host gave them
  const unsigned char* body;
  size_t body_size;
} FakeWv2Response;

// What the host made of the web view it has (the latest controller).
typedef struct FakeWv2View {
  int live;  // a controller that is neither closed nor gone with its browser process
  int visible;
  RECT bounds;
  int background_set;           // put_DefaultBackgroundColor was called
  unsigned char background[4];  // A, R, G, B
  int parent_moved;             // NotifyParentWindowPositionChanged calls
  int focus_moves;              // MoveFocus calls
  // Settings as they stand (the runtime's defaults are all 1).
  int dev_tools;
  int default_context_menus;
  int status_bar;
  int zoom_control;
  int web_messages;
  int default_script_dialogs;
  int browser_accelerator_keys;
  const wchar_t* uri;  // the document shown (empty before the first navigation)
} FakeWv2View;

// Values of the web resource contexts and process failures, as the SDK numbers them.
enum { FAKE_WV2_CONTEXT_ALL = 0, FAKE_WV2_CONTEXT_DOCUMENT = 1, FAKE_WV2_CONTEXT_SCRIPT = 3 };

#ifdef FAKE_WV2_BUILDING
#define FAKE_WV2_API __declspec(dllexport)
#else
#define FAKE_WV2_API
#endif

// The functions, as X(return type, name, parameters). A test resolves them with
// GetProcAddress (see fake_webview2_control.hpp).
#define FAKE_WV2_FUNCTIONS(X)                                                                              \
  /* Back to a runtime that has never been used: settings, recordings, pending and held completions */     \
  /* (their handlers released), the current web view (closed) and the journal. */                          \
  X(void, fake_wv2_reset, (void))                                                                          \
  X(void, fake_wv2_set_environment_outcome, (const FakeWv2Outcome* outcome))                               \
  X(void, fake_wv2_set_controller_outcome, (const FakeWv2Outcome* outcome))                                \
  /* Sends the held completions to the message loop; returns how many. */                                  \
  X(int, fake_wv2_release_held, (void))                                                                    \
  /* Completions and navigations waiting for the message loop (not counting held ones). */                 \
  X(int, fake_wv2_pending, (void))                                                                         \
  X(int, fake_wv2_held, (void))                                                                            \
  X(int, fake_wv2_environment_attempts, (void))                                                            \
  X(int, fake_wv2_controller_attempts, (void))                                                             \
  /* One line per call of the host and per event raised, in order, each ended by LF. */                    \
  X(const wchar_t*, fake_wv2_journal, (void))                                                              \
  /* What the latest environment creation was given. */                                                    \
  X(const wchar_t*, fake_wv2_user_data_folder, (void))                                                     \
  X(const wchar_t*, fake_wv2_target_version, (void))                                                       \
  /* One line per custom scheme registration: "<name> secure=<0|1> authority=<0|1> origins=<a,b>". */      \
  X(const wchar_t*, fake_wv2_schemes, (void))                                                              \
  /* The scripts added to run at document creation, in order; null past the end. */                        \
  X(const wchar_t*, fake_wv2_script, (int index))                                                          \
  X(void, fake_wv2_view, (FakeWv2View * out))                                                              \
  /* A message from a document of the page, posted as text (postMessage of a string) or as other JSON */   \
  /* (TryGetWebMessageAsString then fails). Returns the handlers run; -1 without a live web view. */       \
  X(int, fake_wv2_post_message, (const wchar_t* source, const wchar_t* text))                              \
  X(int, fake_wv2_post_json, (const wchar_t* source, const wchar_t* json))                                 \
  /* A navigation the page starts, of the top document or of a frame. Returns 1 when the host */           \
  /* cancelled it, 0 when it went ahead (a top document then loads from the message loop), -1 */           \
  /* without a live web view. */                                                                           \
  X(int, fake_wv2_navigate_from_page, (const wchar_t* uri, int user_initiated, int redirected, int frame)) \
  /* A new window the page asks for: 1 when the host handled it, 0 when not, -1 without a web view. */     \
  X(int, fake_wv2_new_window, (const wchar_t* uri, int user_initiated))                                    \
  /* A request of the page (context: FAKE_WV2_CONTEXT_*). Null when no filter of the host matches it */    \
  /* or without a live web view; else the response the host set (status 0 when none). */                   \
  X(const FakeWv2Response*, fake_wv2_request, (const wchar_t* uri, const wchar_t* method, int context))    \
  /* A process of the runtime failed (COREWEBVIEW2_PROCESS_FAILED_KIND): the handlers run; after the */    \
  /* browser process the environment and its web view are gone. Returns the handlers run. */               \
  X(int, fake_wv2_fail_process, (int kind))

#define FAKE_WV2_DECLARE(type, name, parameters) FAKE_WV2_API type name parameters;
#ifdef FAKE_WV2_BUILDING
FAKE_WV2_FUNCTIONS(FAKE_WV2_DECLARE)
#endif
#undef FAKE_WV2_DECLARE

#ifdef __cplusplus
}
#endif
