// Page phases and the small decisions taken from them.
import type { TextKey } from "./texts";

export type Phase = "cmd-input" | "installing" | "uninstalling" | "reboot" | "notice" | "error" | "success";
export type ErrorKind = "network" | "disk" | "install" | "uninstall" | null;
export type BusyAction = "idle" | "starting" | "stopping";
export type Screen = "blank" | "cmd" | "dashboard" | "installer";

/** The five booleans the native side reports at start (event `initial-state`, `get_initial_state`). */
export interface InitialState {
  installed: boolean;
  server_running: boolean;
  starting: boolean;
  has_install_params: boolean;
  network_error: boolean;
}

/** Reads an initial-state payload; anything that is not literally true counts as false. */
export function readInitialState(payload: unknown): InitialState {
  const p = (payload !== null && typeof payload === "object" ? payload : {}) as Record<string, unknown>;
  return {
    installed: p.installed === true,
    server_running: p.server_running === true,
    starting: p.starting === true,
    has_install_params: p.has_install_params === true,
    network_error: p.network_error === true,
  };
}

export type InitialDecision =
  | { phase: "error"; errorKind: "network" }
  | { phase: "success" }
  | { phase: "installing"; sendRetry: boolean }
  | { phase: "cmd-input" };

/**
 * Where the page goes from the initial state: a network failure first, then an existing
 * installation, then an installation the native side is already running, then one the page
 * must start itself from saved parameters; with nothing known the user is asked for a command.
 */
export function initialDecision(s: InitialState): InitialDecision {
  if (s.network_error) return { phase: "error", errorKind: "network" };
  if (s.installed) return { phase: "success" };
  if (s.starting) return { phase: "installing", sendRetry: false };
  if (s.has_install_params) return { phase: "installing", sendRetry: true };
  return { phase: "cmd-input" };
}

/**
 * The `initial-state` event is acted on while nothing is shown yet or the command entry is up,
 * and always when it reports a network failure; otherwise it is only written to the log.
 */
export function actsOnInitialState(phase: Phase | null, s: InitialState): boolean {
  return phase === null || phase === "cmd-input" || s.network_error;
}

/** The line sent to the install log file when `initial-state` arrives. */
export function initialStateLogLine(phase: Phase | null, s: InitialState): string {
  return `[initial-state] phase=${phase ?? "null"} network_error=${s.network_error} installed=${s.installed}`;
}

export function screenFor(phase: Phase | null): Screen {
  switch (phase) {
    case null:
      return "blank";
    case "cmd-input":
      return "cmd";
    case "success":
      return "dashboard";
    default:
      return "installer";
  }
}

export function statusTitleKey(phase: Phase | null, errorKind: ErrorKind): TextKey {
  switch (phase) {
    case "installing":
      return "statusInstalling";
    case "uninstalling":
      return "statusUninstalling";
    case "reboot":
      return "statusReboot";
    case "notice":
      return "statusNotice";
    case "error":
      return errorKind === "uninstall" ? "statusErrorUninstall" : "statusError";
    default:
      return "statusError";
  }
}

/** Buttons of the error box, in display order. */
export function errorButtons(kind: ErrorKind): TextKey[] {
  if (kind === "uninstall") return ["cancelUninstallReturn"];
  const keys: TextKey[] = ["retry", "viewLog", "helpDocs"];
  if (kind !== "network" && kind !== "disk") keys.push("contactSupport");
  return keys;
}

export interface DashboardView {
  dimmed: boolean;
  titleKey: TextKey;
  subtitleKey: TextKey;
}

/** The dashboard is dimmed only when the server is down and nothing is happening. */
export function dashboardView(serverRunning: boolean, busy: BusyAction, justInstalled: boolean): DashboardView {
  const dimmed = !serverRunning && !justInstalled && busy === "idle";
  if (justInstalled) return { dimmed, titleKey: "allSet", subtitleKey: "allSetSub" };
  if (busy === "starting") return { dimmed, titleKey: "starting", subtitleKey: "startingSub" };
  if (busy === "stopping") return { dimmed, titleKey: "stopping", subtitleKey: "stoppingSub" };
  if (serverRunning) return { dimmed, titleKey: "running", subtitleKey: "runningSub" };
  return { dimmed, titleKey: "stopped", subtitleKey: "stoppedSub" };
}
