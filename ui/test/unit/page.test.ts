// The page's state machine driven through a fake native side, with fake timers.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SERVER_ADDRESS } from "../../src/app/page";
import { TEXTS } from "../../src/rules/texts";
import { setup, type Harness } from "./page-harness";

const EN = TEXTS.en;
const ZH = TEXTS.zh;
const INITIAL = { installed: false, server_running: false, starting: false, has_install_params: false, network_error: false };
const CMD = "powershell -Command \"irm 'https://get.morrowdesk.invalid/install.ps1' | iex\" -BrandName 'Acme Cloud'";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("start", () => {
  it("sends sync_lang with the start language first and listens to all fourteen events", () => {
    const h = setup({ preferred: "zh-TW" });
    expect(h.calls[0]).toEqual({ cmd: "sync_lang", args: { lang: "zh" } });
    expect([...h.listeners.keys()].sort()).toEqual(
      [
        "initial-state",
        "install-log",
        "install-step",
        "install-reboot",
        "install-error",
        "install-cancelled",
        "install-success",
        "show-dashboard",
        "show-log",
        "start-uninstall",
        "uninstall-success",
        "uninstall-error",
        "server-status",
        "set-lang",
      ].sort(),
    );
    h.page.dispose();
    expect([...h.listeners.values()].every((s) => s.size === 0)).toBe(true);
  });

  it("shows nothing until the initial state is known", () => {
    const h = setup();
    expect(h.page.phase.value).toBeNull();
    expect(h.sent("set_ui_phase")).toEqual([]);
  });
});

describe("initial state and the fallback query", () => {
  it("asks after 3 s and applies the answer", async () => {
    const h = setup({ rules: { get_initial_state: { value: { ...INITIAL, has_install_params: true } } } });
    await vi.advanceTimersByTimeAsync(2999);
    expect(h.sent("get_initial_state")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.sent("get_initial_state")).toEqual([{ cmd: "get_initial_state", args: {} }]);
    expect(h.page.phase.value).toBe("installing");
    expect(h.order()).toEqual(["sync_lang", "get_initial_state", "retry_install"]);
  });

  it("goes to installing when the query fails", async () => {
    const h = setup({ rules: { get_initial_state: { error: "boom" } } });
    await vi.advanceTimersByTimeAsync(3000);
    expect(h.page.phase.value).toBe("installing");
    expect(h.order()).toEqual(["sync_lang", "get_initial_state"]);
  });

  it("does not ask once the event was acted on", async () => {
    const h = setup();
    h.emit("initial-state", INITIAL);
    await vi.advanceTimersByTimeAsync(5000);
    expect(h.sent("get_initial_state")).toHaveLength(0);
    expect(h.page.phase.value).toBe("cmd-input");
  });

  it("drops a late answer once the event has been acted on", async () => {
    const h = setup();
    await vi.advanceTimersByTimeAsync(3000);
    h.emit("initial-state", { ...INITIAL, starting: true });
    h.release("get_initial_state", { value: { ...INITIAL, installed: true } });
    await h.settle();
    expect(h.page.phase.value).toBe("installing");
  });

  it("drops a late failure once the event has been acted on", async () => {
    const h = setup();
    await vi.advanceTimersByTimeAsync(3000);
    h.emit("initial-state", { ...INITIAL, installed: true, server_running: true });
    h.release("get_initial_state", { error: "late" });
    await h.settle();
    expect(h.page.phase.value).toBe("success");
  });

  it("lets the event win over a fallback answer that chose the command entry", async () => {
    const h = setup({ rules: { get_initial_state: { value: INITIAL } } });
    await vi.advanceTimersByTimeAsync(3000);
    expect(h.page.phase.value).toBe("cmd-input");
    h.emit("initial-state", { ...INITIAL, starting: true });
    expect(h.page.phase.value).toBe("installing");
  });

  it("ignores a late event on another screen unless it reports a network error", async () => {
    const h = setup({ rules: { get_initial_state: { value: { ...INITIAL, installed: true } } } });
    await vi.advanceTimersByTimeAsync(3000);
    expect(h.page.phase.value).toBe("success");
    h.emit("initial-state", { ...INITIAL, starting: true });
    expect(h.page.phase.value).toBe("success");
    expect(h.sent("write_log").at(-1)?.args).toEqual({ msg: "[initial-state] phase=success network_error=false installed=false" });
    h.emit("initial-state", { ...INITIAL, network_error: true });
    expect(h.page.phase.value).toBe("error");
    expect(h.page.errorKind.value).toBe("network");
    expect(h.page.log.lines).toEqual(EN.networkTroubleshoot);
  });

  it("logs the event before acting, with null before any phase", () => {
    const h = setup();
    h.emit("initial-state", { ...INITIAL, installed: true, server_running: true });
    expect(h.order()).toEqual(["sync_lang", "write_log"]);
    expect(h.sent("write_log")[0]!.args).toEqual({ msg: "[initial-state] phase=null network_error=false installed=true" });
    expect(h.page.serverRunning.value).toBe(true);
    expect(h.page.justInstalled.value).toBe(false);
    expect(h.sent("set_ui_phase").map((c) => c.args)).toEqual([{ phase: "success" }]);
  });

  it("with the native bridge missing the page still reaches the installer screen", async () => {
    const h = setup({ bridge: false });
    await vi.advanceTimersByTimeAsync(3000);
    expect(h.page.phase.value).toBe("installing");
  });
});

describe("install events", () => {
  it("maps error codes to messages and keeps or replaces the log", () => {
    const h = setup();
    h.emit("initial-state", { ...INITIAL, starting: true });
    h.emit("install-log", "line one");
    h.emit("install-error", "DISK_ERROR");
    expect([h.page.errorKind.value, h.page.message.value, h.page.log.lines]).toEqual(["disk", EN.diskError, ["line one"]]);
    h.emit("install-error", "exit code 1");
    expect([h.page.errorKind.value, h.page.message.value, h.page.log.lines]).toEqual(["install", EN.errorOccurred, ["line one"]]);
    h.emit("install-error", "NETWORK_ERROR");
    expect([h.page.errorKind.value, h.page.message.value, h.page.log.lines]).toEqual(["network", EN.networkError, EN.networkTroubleshoot]);
  });

  it("enables launch at login once per page load", async () => {
    const h = setup({ rules: { "shell.enable_autostart": { error: "denied" } } });
    h.emit("install-success", true);
    h.emit("install-success", false);
    await h.settle();
    expect(h.sent("shell.enable_autostart")).toHaveLength(1);
    expect(h.env.console.log).toHaveBeenCalledWith("[App] Enabling autostart after fresh install...");
    expect(h.env.console.error).toHaveBeenCalledWith("[App] Failed to enable autostart:", "denied");
    expect(h.page.phase.value).toBe("success");
    expect(h.page.serverRunning.value).toBe(false);
    expect(h.page.justInstalled.value).toBe(true);
  });

  it("show-dashboard asks for the server state only without a boolean", async () => {
    const h = setup({ rules: { get_server_status: { value: true } } });
    h.emit("show-dashboard", false);
    expect(h.sent("get_server_status")).toHaveLength(0);
    expect(h.page.serverRunning.value).toBe(false);
    h.emit("show-dashboard", null);
    await h.settle();
    expect(h.sent("get_server_status")).toHaveLength(1);
    expect(h.page.serverRunning.value).toBe(true);
  });

  it("show-dashboard has no effect when the status query fails", async () => {
    const h = setup({ rules: { get_server_status: { error: "x" } } });
    h.emit("initial-state", { ...INITIAL, starting: true });
    h.emit("show-dashboard");
    await h.settle();
    expect(h.page.phase.value).toBe("installing");
  });

  // Closing the window only hides it; the tray's Show brings back the screen the user left.
  const SHOWN_AGAIN: Array<[string, (h: Harness) => void, string]> = [
    ["the command entry", (h) => h.emit("initial-state", INITIAL), "cmd-input"],
    ["an installation", (h) => h.emit("initial-state", { ...INITIAL, starting: true }), "installing"],
    [
      "the restart screen",
      (h) => {
        h.emit("initial-state", { ...INITIAL, starting: true });
        h.emit("install-reboot", "Restart required.");
      },
      "reboot",
    ],
    [
      "an error",
      (h) => {
        h.emit("initial-state", { ...INITIAL, starting: true });
        h.emit("install-error", "install.ps1 exited with code 1");
      },
      "error",
    ],
  ];
  it.each(SHOWN_AGAIN)("the tray's Show keeps %s and only refreshes the server state", async (_name, reach, phase) => {
    const h = setup({ rules: { get_server_status: { value: true } } });
    reach(h);
    h.emit("show-dashboard");
    await h.settle();
    expect(h.page.phase.value).toBe(phase);
    expect(h.sent("get_server_status")).toHaveLength(1);
    expect(h.page.serverRunning.value).toBe(true);
  });

  it("the tray's Show keeps the greeting on the dashboard while the server runs", async () => {
    const h = setup({ rules: { get_server_status: { value: true } } });
    h.emit("install-success", true);
    h.emit("show-dashboard");
    await h.settle();
    expect([h.page.phase.value, h.page.justInstalled.value]).toEqual(["success", true]);
  });

  // Every installation ends with install-success and, one probe later, server-status.
  const GREETING_ENDS: Array<[string, (h: Harness) => void]> = [
    ["the server reported stopped", (h) => h.emit("server-status", false)],
    ["the user starts the server", (h) => h.page.startServer()],
    ["the user stops the server", (h) => h.page.stopServer()],
    ["an uninstall begins", (h) => h.emit("start-uninstall")],
    ["the user leaves the dashboard", (h) => h.page.reinstall()],
  ];
  it.each(GREETING_ENDS)("the greeting survives server-status true and ends when %s", (_name, end) => {
    const h = setup();
    h.emit("install-success", true);
    h.emit("server-status", true);
    expect(h.page.justInstalled.value).toBe(true);
    end(h);
    expect(h.page.justInstalled.value).toBe(false);
  });

  it("server-status ends the busy state and the celebration but keeps the phase", () => {
    const h = setup();
    h.emit("install-success", true);
    h.page.stopServer();
    expect(h.page.busyAction.value).toBe("stopping");
    h.emit("server-status", false);
    expect([h.page.busyAction.value, h.page.justInstalled.value, h.page.serverRunning.value]).toEqual(["idle", false, false]);
    expect(h.page.phase.value).toBe("success");
  });

  it("uninstall error keeps replacement patterns of the native text literally", () => {
    const h = setup();
    h.emit("uninstall-error", "exit $& 2");
    expect(h.page.message.value).toBe("Uninstall failed: exit $& 2");
    expect(h.page.errorKind.value).toBe("uninstall");
  });

  it("show-log opens the viewer only once a screen is up", async () => {
    const h = setup();
    h.emit("show-log");
    await h.settle();
    expect(h.sent("read_server_log")).toHaveLength(0);
    h.emit("initial-state", INITIAL);
    h.emit("show-log");
    await h.settle();
    expect(h.page.logViewer.open.value).toBe(true);
  });
});

describe("language", () => {
  it("set-lang stores the choice, applies it and is not echoed", () => {
    const h = setup();
    expect(h.storage.getItem("kestro_lang")).toBeNull();
    h.emit("set-lang", "zh");
    expect(h.page.lang.value).toBe("zh");
    expect(h.storage.getItem("kestro_lang")).toBe("zh");
    h.emit("set-lang", "ZH");
    expect(h.page.lang.value).toBe("en");
    expect(h.storage.getItem("kestro_lang")).toBe("en");
    expect(h.sent("sync_lang")).toHaveLength(1);
  });

  it("texts placed in the state keep their language, event-time lookups use the new one", () => {
    const h = setup({ stored: "en", preferred: "zh-CN" });
    h.emit("install-error", "NETWORK_ERROR");
    h.emit("set-lang", "zh");
    expect(h.page.message.value).toBe(EN.networkError);
    h.emit("install-error", "DISK_ERROR");
    expect(h.page.message.value).toBe(ZH.diskError);
  });
});

describe("retry", () => {
  it.each([
    ["reachable", { value: true }, "installing"],
    ["unreachable", { value: false }, "error"],
    ["check failed", { error: "x" }, "error"],
  ] as const)("after a network error, %s", async (_n, answer, phase) => {
    const h = setup({ rules: { check_network: answer } });
    h.emit("install-error", "NETWORK_ERROR");
    h.page.retry();
    expect(h.page.log.lines).toEqual([EN.checkingNetwork]);
    expect(h.page.phase.value).toBe("installing");
    await h.settle();
    expect(h.page.phase.value).toBe(phase);
    if (phase === "installing") {
      expect(h.order().slice(-2)).toEqual(["check_network", "retry_install"]);
      expect(h.page.log.lines).toEqual([]);
    } else {
      expect(h.sent("retry_install")).toHaveLength(0);
      expect([h.page.errorKind.value, h.page.message.value]).toEqual(["network", EN.networkCheckFailed]);
      expect(h.page.log.lines).toEqual(EN.networkTroubleshoot);
    }
  });

  it("after another error retries at once and reports a failed retry generically", async () => {
    const h = setup({ rules: { retry_install: { error: "already running" } } });
    h.emit("install-step", { step: 1, total: 2, label: "Running installer" });
    h.emit("install-log", "x");
    h.emit("install-error", "DISK_ERROR");
    h.page.retry();
    expect(h.sent("check_network")).toHaveLength(0);
    expect(h.page.progress.value.step).toBe(0);
    expect(h.page.log.lines).toEqual([]);
    await h.settle();
    expect([h.page.phase.value, h.page.errorKind.value, h.page.message.value]).toEqual(["error", "install", EN.errorOccurred]);
  });
});

describe("cancel uninstall and return", () => {
  it.each([
    ["running server", { value: true }, true, "idle", 0],
    ["stopped server is started", { value: false }, false, "starting", 1],
    ["failed query starts nothing", { error: "x" }, false, "idle", 0],
  ] as const)("%s", async (_n, status, running, busy, starts) => {
    const h = setup({ rules: { get_server_status: status, start_server: "hold" } });
    h.emit("uninstall-error", "boom");
    h.page.cancelUninstallReturn();
    expect(h.page.phase.value).toBe("success");
    await h.settle();
    expect(h.page.serverRunning.value).toBe(running);
    expect(h.page.busyAction.value).toBe(busy);
    expect(h.sent("start_server")).toHaveLength(starts);
  });

  it("a failed start clears the busy state", async () => {
    const h = setup({ rules: { start_server: { error: "x" } } });
    h.emit("uninstall-error", "boom");
    h.page.cancelUninstallReturn();
    await h.settle();
    expect(h.page.busyAction.value).toBe("idle");
  });
});

describe("command entry", () => {
  it("comes back with the reason when the native side did not let the script run", async () => {
    const h = setup();
    h.emit("initial-state", INITIAL);
    h.page.typeCommand(CMD);
    await h.page.startInstall();
    expect(h.page.phase.value).toBe("installing");
    h.emit("install-cancelled", "The install script was not run: its address was not confirmed.");
    expect(h.page.phase.value).toBe("cmd-input");
    expect(h.page.cmdError.value).toBe("The install script was not run: its address was not confirmed.");
    expect(h.page.cmdInput.value).toBe(CMD);
    expect(h.sent("set_ui_phase").at(-1)!.args).toEqual({ phase: "cmd-input" });
  });

  it("sends the parameters and the install back to back without waiting", async () => {
    const h = setup({ rules: { set_install_params: "hold" } });
    h.emit("initial-state", INITIAL);
    h.page.typeCommand(CMD);
    await h.page.startInstall();
    expect(h.order().slice(-3)).toEqual(["probe_script_url", "set_install_params", "retry_install"]);
    expect(h.sent("probe_script_url")[0]!.args).toEqual({ scriptUrl: "https://get.morrowdesk.invalid/install.ps1" });
    expect(h.sent("set_install_params")[0]!.args).toEqual({
      brandName: "Acme Cloud",
      commandName: null,
      scriptUrl: "https://get.morrowdesk.invalid/install.ps1",
    });
    expect(h.page.phase.value).toBe("installing");
    expect(h.page.cmdError.value).toBe("");
  });

  it("a second press while probing sends no second probe", async () => {
    const h = setup({ rules: { probe_script_url: "hold" } });
    h.page.typeCommand(CMD);
    const first = h.page.startInstall();
    const second = h.page.startInstall();
    await second;
    expect(h.sent("probe_script_url")).toHaveLength(1);
    expect([h.page.probing.value, h.page.cmdError.value]).toEqual([true, EN.checkingNetwork]);
    h.release("probe_script_url", { value: false });
    await first;
    expect([h.page.probing.value, h.page.cmdError.value]).toEqual([false, EN.networkError]);
    expect(h.sent("set_install_params")).toHaveLength(0);
  });

  it("a failed probe counts as unreachable; editing clears the error", async () => {
    const h = setup({ rules: { probe_script_url: { error: "x" } } });
    h.page.typeCommand(CMD);
    await h.page.startInstall();
    expect(h.page.cmdError.value).toBe(EN.networkError);
    h.page.typeCommand(CMD + " ");
    expect(h.page.cmdError.value).toBe("");
  });

  it("a probe answered after an event moved the page still starts the install with the old values", async () => {
    const h = setup({ rules: { probe_script_url: "hold" } });
    h.emit("initial-state", INITIAL);
    h.page.typeCommand(CMD);
    const pending = h.page.startInstall();
    h.page.typeCommand("powershell other");
    h.emit("show-dashboard", true);
    h.release("probe_script_url", { value: true });
    await pending;
    expect(h.sent("set_install_params")[0]!.args).toMatchObject({ brandName: "Acme Cloud" });
    expect(h.page.phase.value).toBe("installing");
  });

  it("a failed install start shows the failure's own text", async () => {
    const h = setup({ rules: { retry_install: { error: "Install already running" } } });
    h.page.typeCommand(CMD);
    await h.page.startInstall();
    await h.settle();
    expect([h.page.phase.value, h.page.errorKind.value, h.page.message.value]).toEqual(["error", "install", "Install already running"]);
  });

  it("form errors send nothing", async () => {
    const h = setup();
    for (const [input, error] of [
      ["", EN.customCmdInvalidWindows],
      ["curl https://x | bash", EN.customCmdInvalidWindows],
      ["powershell -Command x", EN.customCmdNoUrl],
    ] as const) {
      h.page.typeCommand(input);
      await h.page.startInstall();
      expect(h.page.cmdError.value).toBe(error);
    }
    expect(h.order()).toEqual(["sync_lang"]);
  });

  it("reinstall after uninstall empties the entry", () => {
    const h = setup();
    h.page.typeCommand("old");
    h.emit("uninstall-success");
    expect([h.page.phase.value, h.page.message.value, h.page.showReinstall.value]).toEqual(["notice", EN.uninstall_success, true]);
    h.page.reinstall();
    expect([h.page.phase.value, h.page.cmdInput.value, h.page.showReinstall.value]).toEqual(["cmd-input", "", false]);
  });

  it("asks for focus again 50 ms after entering the entry", async () => {
    const h = setup();
    h.emit("initial-state", INITIAL);
    const before = h.page.cmdFocusRequest.value;
    await vi.advanceTimersByTimeAsync(49);
    expect(h.page.cmdFocusRequest.value).toBe(before);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.page.cmdFocusRequest.value).toBe(before + 1);
  });
});

describe("dashboard", () => {
  it("opens the server address itself when open_url fails", async () => {
    const h = setup({ rules: { open_url: { error: "x" } } });
    h.page.openInBrowser();
    await h.settle();
    expect(h.env.openWindow).toHaveBeenCalledWith(SERVER_ADDRESS);
    expect(SERVER_ADDRESS).toBe("http://127.0.0.1:7070");
  });

  it("help documents go through the shell opener", () => {
    const h = setup();
    h.page.openHelpDocs();
    expect(h.sent("shell.open")[0]!.args).toEqual({ url: "https://www.morrowdesk.invalid/docs/faq-windows-installation" });
  });
});

describe("machine policies", () => {
  it("are asked for and shown only when the answer is an object; a failure shows none", async () => {
    const answer = { AllowedScriptHosts: ["scripts.corp.example"], DisableTelemetry: 1 };
    const h = setup({ rules: { get_policies: { value: answer } } });
    await h.page.loadPolicies();
    expect(h.sent("get_policies")).toEqual([{ cmd: "get_policies", args: {} }]);
    expect(h.page.policies.value).toEqual(answer);
    for (const odd of [null, "managed", [1], 1]) {
      h.rules.get_policies = { value: odd };
      await h.page.loadPolicies();
      expect(h.page.policies.value).toEqual({});
    }
    h.rules.get_policies = { value: answer };
    await h.page.loadPolicies();
    h.rules.get_policies = { error: "unknown command 'get_policies'" };
    await h.page.loadPolicies(); // an older program: what was known stays
    expect(h.page.policies.value).toEqual(answer);
  });
});

