// Installation, errors, retry, restart and uninstall as the native side reports them.
import { expect, INITIAL, openPage, test } from "./harness";

test("a full install: steps, log lines, success, dashboard with particles", async ({ page }) => {
  const native = await openPage(page);
  await native.emit("initial-state", { ...INITIAL, starting: true });
  const status = page.locator(".installer-status");
  const fill = page.locator(".progress-fill");
  await expect(status).toHaveText("Installing...");
  await expect(page.locator(".progress-percentage")).toHaveText("...");
  await expect(page.locator(".progress-step-label")).toHaveText("Checking your computer and getting things ready");
  await expect(page.locator(".progress-step-count")).toHaveCount(0);
  await expect(page.locator(".log-placeholder")).toBeVisible();

  await native.emit("install-step", { step: 1, total: 2, label: "Running installer" });
  await expect(page.locator(".progress-step-count")).toHaveText("1 / 2");
  await expect(page.locator(".progress-step-label")).toHaveText("Running installer");
  await expect(page.locator(".progress-percentage")).toHaveText("50%");
  expect(await fill.evaluate((el) => el.style.width)).toBe("50%");

  const lines = [
    "==> Log file: C:\\Temp\\morrowdesk_install.log",
    "[i] Enabling WSL",
    "  [+] WSL enabled",
    "<b>not markup</b> & <script>alert(1)</script>",
    "##########                40%",
    "####################      80%",
    "[x] Warning-ish line",
    "  ==> not a step",
  ];
  for (const l of lines) await native.emit("install-log", l);
  const shown = page.locator(".log-lines .log-line");
  await expect(shown).toHaveText([lines[0]!, lines[1]!, lines[2]!, lines[3]!, lines[5]!, lines[6]!, lines[7]!], { useInnerText: false });
  await expect(page.locator(".log-placeholder")).toHaveCount(0);
  expect(await shown.evaluateAll((els) => els.map((e) => e.className))).toEqual([
    "log-line log-step",
    "log-line log-info",
    "log-line log-success",
    "log-line",
    "log-line",
    "log-line log-error",
    "log-line",
  ]);
  // Text from outside never becomes markup.
  expect(await page.locator(".log-lines b, .log-lines script").count()).toBe(0);

  await native.emit("install-step", { step: 2, total: 2, label: "Done" });
  await expect(page.locator(".progress-percentage")).toHaveText("100%");
  await native.emit("install-step", { step: 6, total: 6, label: "Starting server" });
  await native.emit("install-success", true);
  await expect(page.locator(".celebrate-title")).toHaveText("You're all set!");
  await expect(page.locator(".celebrate-subtitle")).toHaveText("Everything is ready to go.");
  await expect(page.locator(".celebrate-checkmark")).toHaveText("\u2713");
  await expect(page.locator("[data-action=openInBrowser]")).toBeEnabled();
  await expect(page.locator("[data-action=stopServer]")).toHaveText("Stop Server");
  await expect(page.locator(".particle-field")).toHaveCSS("opacity", "1");
  // The field really draws.
  await expect
    .poll(() =>
      page.locator(".particle-field").evaluate((c: HTMLCanvasElement) => {
        const d = c.getContext("2d")!.getImageData(0, 0, c.width, c.height).data;
        let lit = 0;
        for (let i = 3; i < d.length; i += 4) if (d[i]! > 0) lit++;
        return lit;
      }),
    )
    .toBeGreaterThan(0);
  await native.sent("shell.enable_autostart");
  expect(await native.lastPhaseSent()).toBe("success");
  // The status report that follows every installation keeps the greeting.
  await native.emit("server-status", true);
  await expect(page.locator(".celebrate-title")).toHaveText("You're all set!");

  // Dashboard buttons.
  await page.locator("[data-action=openInBrowser]").click();
  await native.sent("open_url");
  await page.locator("[data-action=stopServer]").click();
  await expect(page.locator("[data-action=stopServer]")).toHaveText("Stopping...");
  await expect(page.locator("[data-action=stopServer]")).toBeDisabled();
  // The user's own action ends the greeting.
  await expect(page.locator(".celebrate-title")).toHaveText("Stopping server");
  await native.emit("server-status", false);
  await expect(page.locator(".celebrate-title")).toHaveText("Server is stopped");
  await expect(page.locator("[data-action=openInBrowser]")).toBeDisabled();
  await page.locator("[data-action=startServer]").click();
  await expect(page.locator(".celebrate-title")).toHaveText("Starting server");
  await expect(page.locator("[data-action=startServer]")).toHaveText("Starting...");
  await native.emit("server-status", true);
  await expect(page.locator(".celebrate-title")).toHaveText("Server is running");
  await expect(page.locator(".celebrate-subtitle")).toHaveText("AI Agent is ready. Start chatting");
  expect((await native.commandOrder()).slice(-3)).toEqual(["open_url", "stop_server", "start_server"]);
});

test("open in browser falls back to a window of its own when open_url fails", async ({ page }) => {
  const native = await openPage(page, { rules: { open_url: { error: "no opener" } } });
  await native.emit("show-dashboard", true);
  const popup = page.waitForEvent("popup");
  // The address is loopback; the request is answered here so nothing leaves the test.
  await page.context().route("http://127.0.0.1:7070/**", (r) => r.fulfill({ status: 200, body: "server" }));
  await page.locator("[data-action=openInBrowser]").click();
  expect((await popup).url()).toBe("http://127.0.0.1:7070/");
});

test.describe("error boxes", () => {
  const CASES = [
    {
      code: "NETWORK_ERROR",
      message: "Network error. Please check your internet connection and try again.",
      buttons: ["Retry", "View Log", "Help Docs"],
      logKept: false,
    },
    {
      code: "DISK_ERROR",
      message: "Not enough disk space on system drive. At least 4 GB of free space is required. Please free up some space and try again.",
      buttons: ["Retry", "View Log", "Help Docs"],
      logKept: true,
    },
    {
      code: "Script exited with code 1",
      message: "Installation or startup error. Check the command or restart. If it persists, copy the log and send to support.",
      buttons: ["Retry", "View Log", "Help Docs", "Contact Support"],
      logKept: true,
    },
  ];
  for (const c of CASES) {
    test(c.code, async ({ page }) => {
      const native = await openPage(page);
      await native.emit("initial-state", { ...INITIAL, starting: true });
      await native.emit("install-log", "[x] something broke");
      await native.emit("install-error", c.code);
      await expect(page.locator(".installer-status")).toHaveText("Installation failed");
      await expect(page.locator(".error-box > p")).toHaveText(c.message);
      await expect(page.locator(".error-actions button")).toHaveText(c.buttons);
      await expect(page.locator(".error-actions button").first()).toHaveClass("btn-error-primary");
      await expect(page.locator(".log-lines .log-line").first()).toHaveText(c.logKept ? "[x] something broke" : "Please try the following:");
      await expect(page.locator(".progress-bar")).toHaveCount(0);
      // Help Docs goes to the shell opener with the configured address.
      await page.locator("[data-action=helpDocs]").click();
      const open = await native.sent("shell.open");
      expect(open[0]!.args).toEqual({ url: "https://www.morrowdesk.invalid/docs/faq-windows-installation" });
    });
  }
});

test.describe("retry after a network error", () => {
  test("network back: the install is retried", async ({ page }) => {
    const native = await openPage(page, { rules: { check_network: { hold: true } } });
    await native.emit("initial-state", { ...INITIAL, network_error: true });
    await page.locator("[data-action=retry]").click();
    await expect(page.locator(".installer-status")).toHaveText("Installing...");
    await expect(page.locator(".log-lines .log-line")).toHaveText(["Checking network..."]);
    await native.release("check_network", { value: true });
    await native.sent("retry_install");
    expect((await native.commandOrder()).slice(-2)).toEqual(["check_network", "retry_install"]);
    await expect(page.locator(".log-placeholder")).toBeVisible();
    await expect(page.locator(".installer[data-phase=installing]")).toBeVisible();
  });

  test("still unreachable: the error comes back with its own message", async ({ page }) => {
    const native = await openPage(page, { rules: { check_network: { value: false } } });
    await native.emit("initial-state", { ...INITIAL, network_error: true });
    await page.locator("[data-action=retry]").click();
    await expect(page.locator(".error-box > p")).toHaveText("Network still unreachable. Please check your connection and try again.");
    await expect(page.locator(".log-lines .log-line")).toHaveCount(5);
    expect(await native.callsTo("retry_install")).toHaveLength(0);
    const phases = (await native.callsTo("set_ui_phase")).map((c) => c.args!.phase);
    expect(phases.slice(-2)).toEqual(["installing", "error"]);
  });
});

test("restart box and Restart Now", async ({ page }) => {
  const native = await openPage(page);
  await native.emit("initial-state", { ...INITIAL, starting: true });
  await native.emit("install-reboot", "A restart is needed to finish enabling WSL.");
  await expect(page.locator(".installer-status")).toHaveText("Restart required");
  await expect(page.locator(".info-box > p")).toHaveText("A restart is needed to finish enabling WSL.");
  await expect(page.locator(".info-box button")).toHaveText(["Restart Now"]);
  await page.locator("[data-action=restartNow]").click();
  const reboot = await native.sent("reboot_system");
  expect(reboot[0]!.args).toEqual({});
  expect(await native.lastPhaseSent()).toBe("reboot");
});

test.describe("uninstall", () => {
  test("progress, failure and Cancel uninstall and return", async ({ page }) => {
    const native = await openPage(page, { rules: { get_server_status: { value: false }, start_server: { hold: true } } });
    await native.emit("show-dashboard", true);
    await native.emit("start-uninstall");
    await expect(page.locator(".installer-status")).toHaveText("Uninstalling...");
    await expect(page.locator(".progress-step-label")).toHaveText("Checking your computer and getting things ready");
    await native.emit("install-step", { step: 1, total: 3, label: "Removing Morrowdesk" });
    await expect(page.locator(".progress-step-count")).toHaveText("1 / 3");
    await expect(page.locator(".progress-percentage")).toHaveText("33%");
    await native.emit("install-log", "==> Removing files");
    await native.emit("uninstall-error", "rm: cannot remove '/root/.kestro': Device or resource busy");
    await expect(page.locator(".installer-status")).toHaveText("Uninstall failed");
    await expect(page.locator(".error-box > p")).toHaveText("Uninstall failed: rm: cannot remove '/root/.kestro': Device or resource busy");
    await expect(page.locator(".error-actions button")).toHaveText(["Cancel uninstall and return"]);
    await page.locator("[data-action=cancelUninstallReturn]").click();
    await expect(page.locator(".celebrate-content")).toBeVisible();
    await native.sent("start_server");
    expect((await native.commandOrder()).slice(-2)).toEqual(["get_server_status", "start_server"]);
    await expect(page.locator("[data-action=startServer]")).toHaveText("Starting...");
    await expect(page.locator(".celebrate-title")).toHaveText("Starting server");
    await native.release("start_server", { error: "failed" });
    await expect(page.locator("[data-action=startServer]")).toHaveText("Start Server");
    await expect(page.locator(".celebrate-content")).toHaveClass(/stopped/);
  });

  test("success, then Reinstall shows an empty command entry", async ({ page }) => {
    const native = await openPage(page);
    await native.emit("initial-state", INITIAL);
    await page.locator(".cmd-terminal-input").fill("powershell leftover");
    await native.emit("show-dashboard", true);
    await native.emit("start-uninstall");
    await native.emit("install-log", "==> Removing files");
    await native.emit("uninstall-success");
    await expect(page.locator(".installer-status")).toHaveText("Action required");
    await expect(page.locator(".info-box > p")).toHaveText("Uninstall completed successfully!");
    await expect(page.locator(".info-box button")).toHaveText(["Reinstall"]);
    await page.locator("[data-action=reinstall]").click();
    await expect(page.locator(".cmd-screen")).toBeVisible();
    await expect(page.locator(".cmd-terminal-input")).toHaveValue("");
    await expect(page.locator(".cmd-terminal-input")).toBeFocused();
    await expect(page.locator(".cmd-error-text")).toHaveCount(0);
    expect(await native.lastPhaseSent()).toBe("cmd-input");
  });
});

// Closing the window only hides it, and the tray's "Show" (show-dashboard without a payload)
// is the way back: the user finds the screen they left, not a dashboard of a stopped server.
test.describe("the tray's Show", () => {
  const screens: Array<[string, (n: Awaited<ReturnType<typeof openPage>>) => Promise<void>, string]> = [
    ["the command entry", async (n) => n.emit("initial-state", INITIAL), ".cmd-screen"],
    ["an installation", async (n) => n.emit("initial-state", { ...INITIAL, starting: true }), ".installer-status"],
    [
      "an error",
      async (n) => {
        await n.emit("initial-state", { ...INITIAL, starting: true });
        await n.emit("install-error", "install.ps1 exited with code 1");
      },
      ".error-box",
    ],
  ];
  for (const [name, reach, shown] of screens) {
    test(`keeps ${name}`, async ({ page }) => {
      const native = await openPage(page, { rules: { get_server_status: { value: false } } });
      await reach(native);
      await expect(page.locator(shown)).toBeVisible();
      const phase = await native.lastPhaseSent();
      await native.emit("show-dashboard", null);
      await native.sent("get_server_status");
      await expect(page.locator(shown)).toBeVisible();
      await expect(page.locator(".celebrate-content")).toHaveCount(0);
      expect(await native.lastPhaseSent()).toBe(phase);
    });
  }
});
