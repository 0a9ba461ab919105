// What a screen reader is told through the page's polite live region: which screen is up, the
// install step being worked on, and the message of an error (or of a restart or notice box).
// Log lines are never announced: they come too fast to listen to.
import { dashboardView, screenFor, statusTitleKey, type BusyAction, type ErrorKind, type Phase } from "./phase";
import { progressView, type Progress } from "./progress";
import type { Texts } from "./texts";

export interface AnnounceState {
  phase: Phase | null;
  errorKind: ErrorKind;
  message: string;
  progress: Progress;
  serverRunning: boolean;
  busyAction: BusyAction;
  justInstalled: boolean;
  cmdError: string;
}

/** Three parts, each announced when it alone changes. */
export interface Announcement {
  screen: string;
  step: string;
  message: string;
}

export function announcement(s: AnnounceState, t: Texts): Announcement {
  const screen = screenFor(s.phase);
  const busy = s.phase === "installing" || s.phase === "uninstalling";
  let title = "";
  if (screen === "cmd") title = t.customCmdTitle;
  else if (screen === "dashboard") title = t[dashboardView(s.serverRunning, s.busyAction, s.justInstalled).titleKey];
  else if (screen === "installer") title = t[statusTitleKey(s.phase, s.errorKind)];
  let step = "";
  if (busy && s.progress.step > 0) {
    const view = progressView(s.progress, t.installPreparing);
    step = [view.count, view.label].filter((part) => part !== null && part !== "").join(" ");
  }
  let message = "";
  if (s.phase === "error" || s.phase === "reboot" || s.phase === "notice") message = s.message;
  else if (s.phase === "cmd-input") message = s.cmdError; // the error, or the "checking" hint
  return { screen: title, step, message };
}
