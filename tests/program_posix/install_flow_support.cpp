/*
 * Turns the program's protocol lines into short strings and compares them with the sequence a test
 * expects. A test starts the program with start_installer, cuts a range of its lines with
 * transcript and hands that to expect_transcript. Received events and expected ones are formatted
 * by the same function, event, so both sides compare as plain text. Only script output may vary in
 * order, and interleaves decides whether a stretch of entries fits it. The other helpers check the
 * sim's records of started processes or poll a condition until a deadline.
 */
#include "program_posix/install_flow_support.hpp"

#include <filesystem>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace md::test {

HeadlessProcess start_installer(const Sim& sim, std::vector<std::string> args) {
  args.insert(args.begin(), "--headless");
  return HeadlessProcess(MORROWDESK_INSTALLER_PATH, args, sim.env());
}

std::string installer_path() {
  std::error_code ec;
  const auto canonical = std::filesystem::canonical(MORROWDESK_INSTALLER_PATH, ec);
  // A path that can't be resolved is returned as configured instead of failing the caller.
  return ec ? std::string(MORROWDESK_INSTALLER_PATH) : canonical.string();
}

std::optional<std::string> transcript_entry(const Json& line) {
  const std::string type = line.value("type", "");
  if (type == "event") return event(line.value("name", ""), line.contains("payload") ? line["payload"] : Json());
  if (type == "window") return "window " + line.value("action", "");
  if (type == "execution_state") return "execution_state " + line.value("flags", Json()).dump();
  if (type == "ready") return std::string("ready");
  if (type == "exit") return "exit " + line.value("code", Json()).dump();
  if (type == "dialog") return "dialog " + line.value("kind", "") + " " + line.value("message", "");
  if (type == "open_url") return "open_url " + line.value("url", "");
  return std::nullopt;  // tray, result
}

std::vector<std::string> transcript(const std::vector<Json>& lines, std::size_t from, std::size_t to) {
  std::vector<std::string> out;
  // Lines without an entry are dropped, so positions in the result don't match positions in lines.
  // The size check lets callers pass lines.size() as the end.
  for (std::size_t i = from; i < lines.size() && i <= to; ++i) {
    if (auto entry = transcript_entry(lines[i])) out.push_back(std::move(*entry));
  }
  return out;
}

std::string event(std::string_view name, const Json& payload) {
  return "event " + std::string(name) + " " + payload.dump();
}

std::string log_line(std::string_view text) { return event("install-log", Json(std::string(text))); }

std::string step(int number, int total, std::string_view label) {
  Json payload = Json::object();
  payload["step"] = number;
  payload["total"] = total;
  payload["label"] = label;
  return event("install-step", payload);
}

namespace {

std::string describe(const std::vector<Expected>& expected) {
  std::ostringstream out;
  for (const Expected& item : expected) {
    if (const auto* text = std::get_if<std::string>(&item)) {
      out << "  " << *text << "\n";
      continue;
    }
    const auto& script = std::get<ScriptOutput>(item);
    out << "  [script output, the two streams interleaved in any order]\n";
    for (const auto& line : script.out) out << "    out: " << log_line(line) << "\n";
    for (const auto& line : script.err) out << "    err: " << log_line(line) << "\n";
  }
  return out.str();
}

std::string describe(const std::vector<std::string>& actual) {
  std::ostringstream out;
  for (const auto& entry : actual) out << "  " << entry << "\n";
  return out.str();
}

// Whether actual[at, at + out.size() + err.size()) interleaves the two streams.
bool interleaves(const std::vector<std::string>& actual, std::size_t at, const ScriptOutput& script) {
  std::size_t o = 0;
  std::size_t e = 0;
  const std::size_t total = script.out.size() + script.err.size();
  // Keeps actual[at + k] in range below. A script without output has a total of 0 and passes at
  // once.
  if (at + total > actual.size()) return false;
  for (std::size_t k = 0; k < total; ++k) {
    const std::string& entry = actual[at + k];
    // Each entry must be the next unread line of one stream. With out {a, b} and err {x}, the
    // order a, x, b passes, while b, a, x fails at its first entry because a is still due.
    if (o < script.out.size() && entry == log_line(script.out[o])) {
      ++o;
    } else if (e < script.err.size() && entry == log_line(script.err[e])) {
      ++e;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

bool expect_transcript(const std::vector<std::string>& actual, const std::vector<Expected>& expected) {
  std::size_t at = 0;
  bool same = true;
  for (const Expected& item : expected) {
    if (const auto* text = std::get_if<std::string>(&item)) {
      if (at >= actual.size() || actual[at] != *text) {
        same = false;
        break;
      }
      ++at;
      continue;
    }
    const auto& script = std::get<ScriptOutput>(item);
    // On a mismatch at stays at the start of the block, so the reported position is the block's
    // first entry, not the line inside it that differs.
    if (!interleaves(actual, at, script)) {
      same = false;
      break;
    }
    at += script.out.size() + script.err.size();
  }
  // Entries left over after the last expected item are a difference too.
  if (same && at == actual.size()) return true;
  ADD_FAILURE() << "the program's lines differ from the expected ones (first difference at entry " << at
                << ")\nexpected:\n"
                << describe(expected) << "actual:\n"
                << describe(actual);
  return false;
}

std::vector<Expected> run_start(const Sim& sim) {
  return {
      log_line("==> Log file: " + sim.env().at("TMPDIR") + "/morrowdesk_install.log"),
      step(1, 2, "Running installer"),
      log_line("==> Running install.ps1..."),
  };
}

void expect_only_wsl_as_desktop_user(const Sim& sim) {
  std::size_t wsl_starts = 0;
  for (const Json& run : sim.log_records("wsl.jsonl")) {
    if (run.value("event", "") == "end") continue;  // the end of a start already counted
    // The install script's own wsl calls run with the script's rights, as the script does.
    if (run.value("caller", "") == "install-script") continue;
    ++wsl_starts;
    // A record without the field counts as false here and as true in the loop below, so in both
    // places a missing field fails the check.
    EXPECT_EQ(run.value("as_desktop_user", false), true) << "wsl started with this program's rights: " << run.dump();
  }
  // Without this, a run that started no wsl would pass, since the loop would have had nothing to
  // check.
  EXPECT_GT(wsl_starts, 0U) << "wsl never started";
  for (const char* log : {"powershell.jsonl", "explorer.jsonl", "shutdown.jsonl"}) {
    for (const Json& run : sim.log_records(log)) {
      EXPECT_EQ(run.value("as_desktop_user", true), false) << log << " started as the desktop's user: " << run.dump();
    }
  }
}

bool eventually(const std::function<bool()>& holds, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!holds()) {
    // The deadline is looked at only after a failed check, so holds runs at least once, even with
    // a bound of 0, and once more after the last sleep.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

}  // namespace md::test
