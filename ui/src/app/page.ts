// The page state record and everything that changes it: native events, user actions and the
// commands they send. Components only read these signals and call the action methods.
import { batch, signal } from "@preact/signals";
import { errorText, type Unlisten } from "../bridge";
import { checkInstallCommand, type InstallParams } from "../rules/command";
import { LANG_STORAGE_KEY, languageAtStart, languageFromCode } from "../rules/lang";
import {
  actsOnInitialState,
  initialDecision,
  initialStateLogLine,
  readInitialState,
  screenFor,
  type BusyAction,
  type ErrorKind,
  type InitialState,
  type Phase,
} from "../rules/phase";
import { readPolicies, type Policies } from "../rules/policies";
import { NO_PROGRESS, readProgress, type Progress } from "../rules/progress";
import { TEXTS, type Lang, type Texts } from "../rules/texts";
import { LogBuffer } from "./log-buffer";
import { LogViewer, type LogViewerEnv } from "./log-viewer";
import { SupportDialog } from "./support-dialog";

/** Address of the local Morrowdesk server, opened by the page itself when `open_url` fails. */
export const SERVER_ADDRESS = "http://127.0.0.1:7070";
/** Wait before asking for the initial state when the start-up event has not come. */
export const INITIAL_STATE_FALLBACK_MS = 3000;
/** Second focus of the command input after the entry screen appears. */
export const CMD_FOCUS_DELAY_MS = 50;

export interface KeyValueStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

/** What the page needs from its surroundings; the browser wiring lives in dom-env.ts. */
export interface PageEnv extends LogViewerEnv {
  storage: KeyValueStorage | null;
  preferredLanguage: string;
  /** Opens an address in a new browser window from the page itself. */
  openWindow(url: string): void;
  console: Pick<Console, "log" | "error">;
}

export class InstallerPage {
  // The state record. Signals are read synchronously with peek() by every handler, so the
  // current phase and language are always the live values, never ones captured earlier.
  readonly phase = signal<Phase | null>(null);
  readonly message = signal("");
  readonly log = new LogBuffer();
  readonly serverRunning = signal(false);
  readonly justInstalled = signal(false);
  readonly busyAction = signal<BusyAction>("idle");
  readonly progress = signal<Progress>(NO_PROGRESS);
  readonly lang = signal<Lang>("en");
  readonly cmdInput = signal("");
  readonly cmdError = signal("");
  readonly probing = signal(false);
  readonly showReinstall = signal(false);
  readonly errorKind = signal<ErrorKind>(null);
  /** Bumped when the command input should take the focus again. */
  readonly cmdFocusRequest = signal(0);
  /** The machine policies in force (`get_policies`); none until asked. */
  readonly policies = signal<Policies>({});

  readonly logViewer: LogViewer;
  readonly support: SupportDialog;

  private initialHandled = false;
  private autostartDone = false;
  private unlisteners: Unlisten[] = [];
  private timers = new Set<ReturnType<typeof setTimeout>>();
  private started = false;

  constructor(private readonly env: PageEnv) {
    this.lang.value = languageAtStart(this.readStoredLang(), env.preferredLanguage);
    this.logViewer = new LogViewer(env, this.lang);
    this.support = new SupportDialog(env.bridge, this.lang);
  }

  /** Texts of the language current at this moment. */
  get texts(): Texts {
    return TEXTS[this.lang.peek()];
  }

  get helpDocsUrl(): string | undefined {
    const url = this.env.bridge.config.helpDocsUrl;
    return typeof url === "string" && url !== "" ? url : undefined;
  }

  // ---------------------------------------------------------------- start and teardown

  start(): void {
    if (this.started) return;
    this.started = true;
    this.send("sync_lang", { lang: this.lang.peek() });
    const on = (event: string, handler: (payload: unknown) => void): void => {
      this.unlisteners.push(this.env.bridge.listen(event, (payload) => handler(payload)));
    };
    on("initial-state", (p) => this.onInitialState(p));
    on("install-log", (p) => this.onInstallLog(p));
    on("install-step", (p) => this.progress.value = readProgress(p));
    on("install-reboot", (p) => this.onInstallReboot(p));
    on("install-error", (p) => this.onInstallError(p));
    on("install-cancelled", (p) => this.onInstallCancelled(p));
    on("install-success", (p) => this.onInstallSuccess(p));
    on("show-dashboard", (p) => this.onShowDashboard(p));
    on("show-log", () => this.onShowLog());
    on("start-uninstall", () => this.onStartUninstall());
    on("uninstall-success", () => this.onUninstallSuccess());
    on("uninstall-error", (p) => this.onUninstallError(p));
    on("server-status", (p) => this.onServerStatus(p));
    on("set-lang", (p) => this.setLanguage(p));
    this.later(INITIAL_STATE_FALLBACK_MS, () => this.fallbackQuery());
  }

  dispose(): void {
    for (const off of this.unlisteners) {
      try {
        off();
      } catch {
        // a broken unlisten must not keep the others registered
      }
    }
    this.unlisteners = [];
    for (const t of this.timers) clearTimeout(t);
    this.timers.clear();
    this.logViewer.dispose();
  }

  // ---------------------------------------------------------------- helpers

  private later(ms: number, fn: () => void): void {
    const t = setTimeout(() => {
      this.timers.delete(t);
      fn();
    }, ms);
    this.timers.add(t);
  }

  /** Asks which settings machine policies decide; a failure (an older program) changes nothing. */
  loadPolicies(): Promise<void> {
    return this.call("get_policies").then(
      (answer) => {
        this.policies.value = readPolicies(answer);
      },
      () => {},
    );
  }

  /** Sends a command; failures reject with the native side's text. */
  private call(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
    return this.env.bridge.invoke(cmd, args);
  }

  /** Sends a command whose answer and failure do not matter. */
  private send(cmd: string, args: Record<string, unknown> = {}): void {
    this.call(cmd, args).catch(() => {});
  }

  private readStoredLang(): string | null {
    try {
      return this.env.storage?.getItem(LANG_STORAGE_KEY) ?? null;
    } catch {
      return null;
    }
  }

  setPhase(phase: Phase): void {
    this.phase.value = phase;
    // The greeting belongs to the dashboard; leaving it ends the greeting.
    if (phase !== "success") this.justInstalled.value = false;
    // The support dialog belongs to the installer screen and goes with it.
    if (screenFor(phase) !== "installer") this.support.open.value = false;
    this.send("set_ui_phase", { phase });
    if (phase === "cmd-input") this.later(CMD_FOCUS_DELAY_MS, () => this.cmdFocusRequest.value++);
  }

  /** Logs the network troubleshooting steps and shows `message` in the network error box. */
  private showNetworkError(message: string): void {
    batch(() => {
      this.errorKind.value = "network";
      this.message.value = message;
      this.log.replace(this.texts.networkTroubleshoot);
      this.setPhase("error");
    });
  }

  private resetInstallView(): void {
    this.log.clear();
    this.message.value = "";
    this.errorKind.value = null;
    this.justInstalled.value = false;
    this.progress.value = NO_PROGRESS;
  }

  // ---------------------------------------------------------------- start-up

  private applyInitialDecision(s: InitialState): void {
    batch(() => {
      this.serverRunning.value = s.server_running;
      const d = initialDecision(s);
      switch (d.phase) {
        case "error":
          this.showNetworkError(this.texts.networkError);
          break;
        case "success":
          this.justInstalled.value = false;
          this.setPhase("success");
          break;
        case "installing":
          this.setPhase("installing");
          if (d.sendRetry) this.send("retry_install");
          break;
        case "cmd-input":
          this.setPhase("cmd-input");
          break;
      }
    });
  }

  private onInitialState(payload: unknown): void {
    const s = readInitialState(payload);
    const phase = this.phase.peek();
    this.send("write_log", { msg: initialStateLogLine(phase, s) });
    if (!actsOnInitialState(phase, s)) return;
    this.initialHandled = true;
    this.applyInitialDecision(s);
  }

  /** Asks for the initial state when the start-up event has not been acted on in time. */
  private fallbackQuery(): void {
    if (this.initialHandled) return;
    this.call("get_initial_state").then(
      (answer) => {
        if (!this.initialHandled && this.phase.peek() === null) this.applyInitialDecision(readInitialState(answer));
      },
      () => {
        if (!this.initialHandled) this.setPhase("installing");
      },
    );
  }

  // ---------------------------------------------------------------- native events

  private onInstallLog(payload: unknown): void {
    this.log.push(typeof payload === "string" ? payload : String(payload ?? ""));
  }

  private onInstallReboot(payload: unknown): void {
    batch(() => {
      this.message.value = typeof payload === "string" ? payload : String(payload ?? "");
      this.setPhase("reboot");
    });
  }

  /**
   * The native side did not let the install script run (an address that is no web address,
   * or one the user did not confirm): back to the command entry, with the reason under it.
   */
  private onInstallCancelled(payload: unknown): void {
    batch(() => {
      this.probing.value = false;
      this.cmdError.value = typeof payload === "string" ? payload : String(payload ?? "");
      this.setPhase("cmd-input");
    });
  }

  private onInstallError(payload: unknown): void {
    if (payload === "NETWORK_ERROR") {
      this.showNetworkError(this.texts.networkError);
      return;
    }
    batch(() => {
      if (payload === "DISK_ERROR") {
        this.errorKind.value = "disk";
        this.message.value = this.texts.diskError;
      } else {
        // The code itself is not shown: the log holds the details.
        this.errorKind.value = "install";
        this.message.value = this.texts.errorOccurred;
      }
      this.setPhase("error");
    });
  }

  private onInstallSuccess(payload: unknown): void {
    batch(() => {
      this.serverRunning.value = payload === true;
      this.justInstalled.value = true;
      this.setPhase("success");
    });
    if (this.autostartDone) return;
    this.autostartDone = true;
    const con = this.env.console;
    con.log("[App] Enabling autostart after fresh install...");
    this.call("shell.enable_autostart").then(
      () => con.log("[App] Autostart enabled successfully"),
      (e: unknown) => con.error("[App] Failed to enable autostart:", errorText(e)),
    );
  }

  private onShowDashboard(payload: unknown): void {
    // The start-up worker's launch path: the server was started, the dashboard shows it.
    if (typeof payload === "boolean") {
      batch(() => {
        this.serverRunning.value = payload;
        this.justInstalled.value = false;
        this.setPhase("success");
      });
      return;
    }
    // The tray's Show. Closing the window only hides it, so this is how the user comes back
    // to the screen they left (the command entry, an installation, the restart or an error
    // screen): only a page without a screen yet moves to the dashboard; otherwise the
    // server's state is refreshed and nothing else changes.
    this.call("get_server_status").then(
      (answer) =>
        batch(() => {
          const running = answer === true;
          this.serverRunning.value = running;
          if (!running) this.justInstalled.value = false;
          if (this.phase.peek() === null) this.setPhase("success");
        }),
      () => {},
    );
  }

  private onShowLog(): void {
    if (this.phase.peek() === null) return;
    void this.logViewer.show();
  }

  private onStartUninstall(): void {
    batch(() => {
      this.log.clear();
      this.progress.value = NO_PROGRESS;
      this.setPhase("uninstalling");
    });
  }

  private onUninstallSuccess(): void {
    batch(() => {
      this.message.value = this.texts.uninstall_success;
      this.serverRunning.value = false;
      this.showReinstall.value = true;
      this.setPhase("notice");
    });
  }

  private onUninstallError(payload: unknown): void {
    const detail = typeof payload === "string" ? payload : String(payload ?? "");
    batch(() => {
      this.errorKind.value = "uninstall";
      // A function replacement keeps "$&" and friends in the native text literal.
      this.message.value = this.texts.uninstall_failed.replace("%s", () => detail);
      this.setPhase("error");
    });
  }

  private onServerStatus(payload: unknown): void {
    batch(() => {
      this.serverRunning.value = payload === true;
      this.busyAction.value = "idle";
      // "You're all set!" stays while the server keeps running: every installation ends with
      // a status report, which must not replace the greeting at once.
      if (payload !== true) this.justInstalled.value = false;
    });
  }

  /** The tray's language switch: stored for the next start, applied at once, not echoed back. */
  private setLanguage(payload: unknown): void {
    const lang = languageFromCode(payload);
    try {
      this.env.storage?.setItem(LANG_STORAGE_KEY, lang);
    } catch {
      // storage refused (private mode, quota): the switch still applies to this page load
    }
    this.lang.value = lang;
  }

  // ---------------------------------------------------------------- installer screen actions

  retry(): void {
    const kind = this.errorKind.peek();
    batch(() => {
      this.resetInstallView();
      this.setPhase("installing");
    });
    if (kind !== "network") {
      this.installRetry();
      return;
    }
    this.log.replace([this.texts.checkingNetwork]);
    this.call("check_network").then(
      (reachable) => {
        if (reachable === true) this.installRetry();
        else this.showNetworkError(this.texts.networkCheckFailed);
      },
      () => this.showNetworkError(this.texts.networkCheckFailed),
    );
  }

  private installRetry(): void {
    this.log.clear();
    this.call("retry_install").catch(() => {
      batch(() => {
        this.errorKind.value = "install";
        this.message.value = this.texts.errorOccurred;
        this.setPhase("error");
      });
    });
  }

  openHelpDocs(): void {
    const url = this.helpDocsUrl;
    if (url === undefined) {
      this.env.console.error("[App] No help documents address configured");
      return;
    }
    this.send("shell.open", { url });
  }

  cancelUninstallReturn(): void {
    batch(() => {
      this.log.clear();
      this.message.value = "";
      this.errorKind.value = null;
      this.justInstalled.value = false;
      this.setPhase("success");
    });
    this.call("get_server_status").then(
      (answer) => {
        const running = answer === true;
        this.serverRunning.value = running;
        if (!running) this.startServer();
      },
      () => {
        this.serverRunning.value = false;
      },
    );
  }

  restartNow(): void {
    this.send("reboot_system");
  }

  reinstall(): void {
    batch(() => {
      this.resetInstallView();
      this.showReinstall.value = false;
      this.cmdInput.value = "";
      this.cmdError.value = "";
      this.setPhase("cmd-input");
    });
  }

  // ---------------------------------------------------------------- dashboard actions

  openInBrowser(): void {
    this.call("open_url").catch(() => this.env.openWindow(SERVER_ADDRESS));
  }

  startServer(): void {
    batch(() => {
      this.justInstalled.value = false;
      this.busyAction.value = "starting";
    });
    this.call("start_server").catch(() => {
      this.busyAction.value = "idle";
    });
  }

  stopServer(): void {
    batch(() => {
      this.justInstalled.value = false;
      this.busyAction.value = "stopping";
    });
    this.call("stop_server").catch(() => {
      this.busyAction.value = "idle";
    });
  }

  // ---------------------------------------------------------------- command entry

  typeCommand(text: string): void {
    batch(() => {
      this.cmdInput.value = text;
      if (this.cmdError.peek() !== "") this.cmdError.value = "";
    });
  }

  /** The Start Install button. Resolves when the probe and the follow-up commands are sent. */
  async startInstall(): Promise<void> {
    if (this.probing.peek()) return;
    const checked = checkInstallCommand(this.cmdInput.peek());
    if (!checked.ok) {
      this.cmdError.value = this.texts[checked.error];
      return;
    }
    batch(() => {
      this.probing.value = true;
      this.cmdError.value = this.texts.checkingNetwork;
    });
    let reachable = false;
    try {
      reachable = (await this.call("probe_script_url", { scriptUrl: checked.params.scriptUrl })) === true;
    } catch {
      reachable = false;
    }
    this.probing.value = false;
    if (!reachable) {
      this.cmdError.value = this.texts.networkError;
      return;
    }
    this.beginInstall(checked.params);
  }

  private beginInstall(params: InstallParams): void {
    this.cmdError.value = "";
    // Not awaited: the native side applies the parameters before the run that follows reads them.
    this.send("set_install_params", {
      brandName: params.brandName,
      commandName: params.commandName,
      scriptUrl: params.scriptUrl,
    });
    this.setPhase("installing");
    this.call("retry_install").catch((e: unknown) => {
      batch(() => {
        this.errorKind.value = "install";
        this.message.value = errorText(e);
        this.setPhase("error");
      });
    });
  }
}
