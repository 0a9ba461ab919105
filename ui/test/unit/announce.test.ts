import { describe, expect, it } from "vitest";
import { announcement, type AnnounceState } from "../../src/rules/announce";
import { NO_PROGRESS } from "../../src/rules/progress";
import { TEXTS } from "../../src/rules/texts";

const S = (over: Partial<AnnounceState> = {}): AnnounceState => ({
  phase: null,
  errorKind: null,
  message: "",
  progress: NO_PROGRESS,
  serverRunning: false,
  busyAction: "idle",
  justInstalled: false,
  cmdError: "",
  ...over,
});
const en = TEXTS.en;

describe("what the live region says", () => {
  it.each([
    ["nothing before the first phase", S({ message: "left over" }), { screen: "", step: "", message: "" }],
    ["command entry with its error", S({ phase: "cmd-input", cmdError: "Invalid format." }), { screen: en.customCmdTitle, step: "", message: "Invalid format." }],
    ["installing before the first step: no step yet", S({ phase: "installing" }), { screen: en.statusInstalling, step: "", message: "" }],
    [
      "a step with its count",
      S({ phase: "installing", progress: { step: 2, total: 5, label: "Installing Ubuntu" } }),
      { screen: en.statusInstalling, step: "2 / 5 Installing Ubuntu", message: "" },
    ],
    ["a step without a total", S({ phase: "uninstalling", progress: { step: 3, total: 0, label: "Removing" } }), { screen: en.statusUninstalling, step: "Removing", message: "" }],
    [
      "an error: the title and the message, the last step no more",
      S({ phase: "error", errorKind: "disk", message: en.diskError, progress: { step: 2, total: 5, label: "x" } }),
      { screen: en.statusError, step: "", message: en.diskError },
    ],
    ["an uninstall error", S({ phase: "error", errorKind: "uninstall", message: "boom" }), { screen: en.statusErrorUninstall, step: "", message: "boom" }],
    ["a restart", S({ phase: "reboot", message: "Restart needed" }), { screen: en.statusReboot, step: "", message: "Restart needed" }],
    ["the greeting after an install", S({ phase: "success", serverRunning: true, justInstalled: true }), { screen: en.allSet, step: "", message: "" }],
    ["the server starting", S({ phase: "success", busyAction: "starting" }), { screen: en.starting, step: "", message: "" }],
    ["the server stopped", S({ phase: "success", message: "old error" }), { screen: en.stopped, step: "", message: "" }],
  ] as const)("%s", (_n, state, expected) => {
    expect(announcement(state, en)).toEqual(expected);
  });

  it("speaks the page's language", () => {
    expect(announcement(S({ phase: "success", serverRunning: true }), TEXTS.zh).screen).toBe(TEXTS.zh.running);
  });
});
