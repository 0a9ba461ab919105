import { describe, expect, it } from "vitest";
import {
  actsOnInitialState,
  dashboardView,
  errorButtons,
  initialDecision,
  initialStateLogLine,
  readInitialState,
  statusTitleKey,
  type InitialState,
} from "../../src/rules/phase";

const S = (over: Partial<InitialState> = {}): InitialState => ({
  installed: false,
  server_running: false,
  starting: false,
  has_install_params: false,
  network_error: false,
  ...over,
});

describe("initialDecision", () => {
  it.each([
    ["nothing known", S(), { phase: "cmd-input" }],
    ["saved parameters: the page starts the install", S({ has_install_params: true }), { phase: "installing", sendRetry: true }],
    ["native side already installing", S({ starting: true, has_install_params: true }), { phase: "installing", sendRetry: false }],
    ["installed wins over starting", S({ installed: true, starting: true }), { phase: "success" }],
    ["network error wins over everything", S({ network_error: true, installed: true, starting: true }), { phase: "error", errorKind: "network" }],
  ] as const)("%s", (_n, state, expected) => {
    expect(initialDecision(state)).toEqual(expected);
  });
});

describe("initial-state handling", () => {
  it.each([
    [null, S(), true],
    ["cmd-input", S(), true],
    ["installing", S(), false],
    ["success", S({ installed: true }), false],
    ["installing", S({ network_error: true }), true],
    ["success", S({ network_error: true }), true],
  ] as const)("phase %s, %j -> acts %s", (phase, state, acts) => {
    expect(actsOnInitialState(phase, state)).toBe(acts);
  });

  it("writes the phase, or null before any", () => {
    expect(initialStateLogLine(null, S({ installed: true }))).toBe("[initial-state] phase=null network_error=false installed=true");
    expect(initialStateLogLine("installing", S({ network_error: true }))).toBe(
      "[initial-state] phase=installing network_error=true installed=false",
    );
  });

  it("reads only literal true as true", () => {
    expect(readInitialState({ installed: "true", server_running: 1, starting: true })).toEqual(S({ starting: true }));
    expect(readInitialState(null)).toEqual(S());
    expect(readInitialState("x")).toEqual(S());
  });
});

describe("installer screen", () => {
  it.each([
    ["installing", null, "statusInstalling"],
    ["uninstalling", null, "statusUninstalling"],
    ["reboot", null, "statusReboot"],
    ["notice", null, "statusNotice"],
    ["error", "uninstall", "statusErrorUninstall"],
    ["error", "network", "statusError"],
    ["error", "install", "statusError"],
    ["error", null, "statusError"],
  ] as const)("%s/%s title is %s", (phase, kind, key) => {
    expect(statusTitleKey(phase, kind)).toBe(key);
  });

  it.each([
    ["network", ["retry", "viewLog", "helpDocs"]],
    ["disk", ["retry", "viewLog", "helpDocs"]],
    ["install", ["retry", "viewLog", "helpDocs", "contactSupport"]],
    ["uninstall", ["cancelUninstallReturn"]],
  ] as const)("%s error offers %j", (kind, keys) => {
    expect(errorButtons(kind)).toEqual(keys);
  });
});

describe("dashboardView", () => {
  it.each([
    [false, "idle", false, true, "stopped", "stoppedSub"],
    [true, "idle", false, false, "running", "runningSub"],
    [false, "idle", true, false, "allSet", "allSetSub"], // just installed is never dimmed
    [false, "starting", true, false, "allSet", "allSetSub"], // celebration wins over busy
    [false, "starting", false, false, "starting", "startingSub"],
    [true, "stopping", false, false, "stopping", "stoppingSub"],
  ] as const)("running=%s busy=%s just=%s", (running, busy, just, dimmed, title, sub) => {
    expect(dashboardView(running, busy, just)).toEqual({ dimmed, titleKey: title, subtitleKey: sub });
  });
});
