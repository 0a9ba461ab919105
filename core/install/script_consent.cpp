/*
 * Decides whether an install script may run, asking the user where the rules call for it, and
 * carries that answer across a restart. confirm_install_script gathers the address kind, the
 * earlier confirmations and the host policy, and lets script_verdict choose between running,
 * refusing and asking. Confirmed addresses live in a list in the application state, which
 * confirmed reads and remember extends. keep_consent_for_resume copies one of them to the registry
 * before the restart, and restore_consent_from_resume has to run before the resumed installation
 * asks, or the user gets the question again.
 */
#include "core/install/script_consent.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "core/context/app_context.hpp"
#include "core/context/policies.hpp"
#include "core/context/settings_defaults.hpp"
#include "core/http/url.hpp"
#include "core/install/log_lines.hpp"
#include "core/install/script_trust.hpp"
#include "core/ports/registry.hpp"
#include "core/text/native_texts.hpp"

namespace md {
namespace {

constexpr std::string_view kResumeConsentKey = R"(Software\Morrowdesk\Resume\)";
constexpr std::string_view kResumeConsentValue = "ScriptUrl";
// Long enough that a keystroke or click meant for another window cannot answer the question.
constexpr std::chrono::milliseconds kAcceptDelay{1500};

// Compares the whole text exactly, so the same address written in another letter case counts as
// unconfirmed.
bool confirmed(const AppContext& app, std::string_view address) {
  const auto addresses = app.state.confirmed_script_addresses.read_or({});
  return std::find(addresses.begin(), addresses.end(), address) != addresses.end();
}

void remember(AppContext& app, std::string_view address) {
  app.state.confirmed_script_addresses.update([&](std::vector<std::string>& addresses) {
    if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) addresses.emplace_back(address);
  });
}

// The key of the desktop's user (whose sign-in resumes the installation), else of the
// program's own account; nothing when neither is known.
std::optional<std::string> resume_consent_key(const AppContext& app) {
  const auto& account = app.accounts.desktop ? app.accounts.desktop : app.accounts.program;
  // Without a SID the path would name the parent key that all accounts share, so nothing is kept
  // or restored.
  if (!account || account->sid.empty()) return std::nullopt;
  return std::string(kResumeConsentKey) + account->sid;
}

Confirmation consent_question(const NativeTexts& texts, std::string_view address, ScriptAddress kind) {
  std::string message = fill_placeholder(texts.script_consent_message, address);
  if (kind == ScriptAddress::Unencrypted) message += "\n\n" + std::string(texts.script_consent_unencrypted);
  return Confirmation{.title = std::string(texts.script_consent_title),
                      .message = std::move(message),
                      .accept_label = std::string(texts.script_consent_install),
                      .cancel_label = std::string(texts.script_consent_cancel),
                      .accept_delay = kAcceptDelay};
}

}  // namespace

bool script_host_refused(AppContext& app, std::string_view address) {
  // A text that is not a web address gives false here, even with a list configured;
  // confirm_install_script refuses it with its own message.
  return is_web_address(address) &&
         host_policy(current_policies(app).allowed_script_hosts, address) == HostPolicy::NotAllowed;
}

Status confirm_install_script(AppContext& app, std::string_view address) {
  const ScriptAddress kind =
      classify_script_address(address, product_script_origins(app.settings, defaults::kTestSettings));
  const HostPolicy host = host_policy(current_policies(app).allowed_script_hosts, address);
  const NativeTexts& texts = native_texts(app.state.current_language());
  switch (script_verdict(kind, confirmed(app, address), host)) {
    case ScriptVerdict::Run:
      return {};
    case ScriptVerdict::Refuse:
      // With a list configured, an address without a host is NotAllowed too, so the kind is
      // checked first to give a file path the "not a web address" text instead of the host one.
      if (kind != ScriptAddress::NotWeb && host == HostPolicy::NotAllowed) {
        const auto url = parse_url(address);
        return Error{fill_placeholder(texts.script_host_not_allowed, url ? url->host : std::string(address)),
                     FailureKind::ScriptNotRun};
      }
      return Error{fill_placeholder(texts.script_not_web_address, address), FailureKind::ScriptNotRun};
    case ScriptVerdict::Ask:
      break;
  }
  emit_log_line(app, "==> Asking before running an install script from " + std::string(address));
  // Closing or cancelling the dialog remembers nothing, so the next attempt with this address asks
  // again.
  if (app.shell().confirm(consent_question(texts, address, kind)) != DialogAnswer::Ok) {
    return Error{std::string(texts.script_declined), FailureKind::ScriptNotRun};
  }
  remember(app, address);
  emit_log_line(app, "==> Install script address confirmed by the user");
  return {};
}

void keep_consent_for_resume(AppContext& app, std::string_view address) {
  const auto key_path = resume_consent_key(app);
  if (!key_path) return;
  // A product address that ran without a question is not in the confirmed list, so it takes the
  // else branch and clears an older kept value. A failed write is ignored: the resumed run then
  // finds no consent and asks.
  if (confirmed(app, address)) {
    if (auto key = app.platform.registry.create_write(Hive::LocalMachine, *key_path)) {
      (void)key.value()->set_string(kResumeConsentValue, address);
    }
  } else if (auto key = app.platform.registry.open_read(Hive::LocalMachine, *key_path)) {
    // Reading first means the key is opened for writing only when there is a value to delete.
    if (key->get_string(kResumeConsentValue)) {
      if (auto writable = app.platform.registry.create_write(Hive::LocalMachine, *key_path)) {
        (void)writable.value()->delete_value(kResumeConsentValue);
      }
    }
  }
}

void restore_consent_from_resume(AppContext& app) {
  const auto key_path = resume_consent_key(app);
  if (!key_path) return;
  const auto key = app.platform.registry.open_read(Hive::LocalMachine, *key_path);
  const auto address = key ? key->get_string(kResumeConsentValue) : std::nullopt;
  if (!address) return;
  // This only adds the address to the confirmed list. confirm_install_script still classifies it
  // and applies the host policy, so a host that the administrator has excluded since then is
  // refused all the same.
  remember(app, *address);
  if (auto writable = app.platform.registry.create_write(Hive::LocalMachine, *key_path)) {
    (void)writable.value()->delete_value(kResumeConsentValue);
  }
}

}  // namespace md
