// Every screen and dialog of the page, each brought about from a freshly opened page by the
// stand-in native side: the pictures, the accessibility checks and the look checks go through
// the same list.
import type { Page } from "@playwright/test";
import { expect, INITIAL, type Native } from "./harness";

export type Scene = (native: Native, page: Page) => Promise<void>;

const LOG_LINES = [
  "==> Log file: C:\\Users\\dev\\AppData\\Local\\Temp\\morrowdesk_install.log",
  "==> Step 1/2: Running installer",
  "[i] Enabling Windows Subsystem for Linux",
  "  [+] WSL is enabled",
  "[i] Installing Ubuntu",
  "############################            70%",
  "[x] Mirror 1 timed out, trying the next one",
  "Unpacking morrowdesk-server 0.3.12 ...",
];

async function installing(native: Native): Promise<void> {
  await native.emit("initial-state", { ...INITIAL, starting: true });
  await native.emit("install-step", { step: 1, total: 2, label: "Running installer" });
  for (const l of LOG_LINES) await native.emit("install-log", l);
}

export const SCENES: Record<string, Scene> = {
  "00-blank": async () => {},
  "01-command-entry": async (n) => n.emit("initial-state", INITIAL),
  "02-command-error": async (n, page) => {
    await n.emit("initial-state", INITIAL);
    await page.locator(".cmd-terminal-input").fill("curl -fsSL https://get.morrowdesk.invalid/install.sh | bash");
    await page.locator(".cmd-buttons button").click();
  },
  "03-command-probing": async (n, page) => {
    await n.rule("probe_script_url", { hold: true });
    await n.emit("initial-state", INITIAL);
    await page.locator(".cmd-terminal-input").fill("powershell -Command \"irm https://get.morrowdesk.invalid/install.ps1 | iex\" -BrandName 'Acme'");
    await page.locator(".cmd-buttons button").click();
  },
  "04-installing-preparing": async (n) => n.emit("initial-state", { ...INITIAL, starting: true }),
  "05-installing": async (n) => installing(n),
  "06-uninstalling": async (n) => {
    await n.emit("start-uninstall");
    await n.emit("install-step", { step: 2, total: 3, label: "Removing Morrowdesk" });
    await n.emit("install-log", "==> Stopping the server");
    await n.emit("install-log", "[+] Server stopped");
  },
  "07-reboot": async (n) => {
    await installing(n);
    await n.emit("install-reboot", "A restart is needed to finish enabling WSL. Installation continues after the restart.");
  },
  "08-notice-uninstalled": async (n) => {
    await n.emit("start-uninstall");
    await n.emit("uninstall-success");
  },
  "09-error-install": async (n) => {
    await installing(n);
    await n.emit("install-error", "exit code 1");
  },
  "10-error-network": async (n) => n.emit("initial-state", { ...INITIAL, network_error: true }),
  "11-error-disk": async (n) => {
    await installing(n);
    await n.emit("install-error", "DISK_ERROR");
  },
  "12-error-uninstall": async (n) => {
    await n.emit("start-uninstall");
    await n.emit("uninstall-error", "wsl exited with code 1");
  },
  "13-dashboard-installed": async (n) => n.emit("install-success", true),
  "14-dashboard-running": async (n) => n.emit("show-dashboard", true),
  "15-dashboard-stopped": async (n) => n.emit("show-dashboard", false),
  "16-dashboard-starting": async (n, page) => {
    await n.rule("start_server", { hold: true });
    await n.emit("show-dashboard", false);
    await page.locator("[data-action=startServer]").click();
  },
  "17-log-viewer": async (n, page) => {
    await installing(n);
    await n.emit("install-error", "exit code 1");
    await page.locator("[data-action=viewLog]").click();
    await expect(page.locator(".log-modal")).toBeVisible();
  },
  "18-support": async (n, page) => {
    await installing(n);
    await n.emit("install-error", "exit code 1");
    await page.locator("[data-action=contactSupport]").click();
  },
  "19-support-sent": async (n, page) => {
    await installing(n);
    await n.emit("install-error", "exit code 1");
    await page.locator("[data-action=contactSupport]").click();
    if (await page.locator("input[name=wechat]").count()) await page.locator("input[name=wechat]").fill("wx_id");
    await page.locator("input[name=email]").fill("me@example.org");
    await page.locator("[data-action=contactSubmit]").click();
    await expect(page.locator(".support-modal-success")).toBeVisible();
  },
};

/** Waits until every animation that ends has ended (the entrance fades change the colours axe sees). */
export async function settle(page: Page): Promise<void> {
  await page.evaluate(async () => {
    const finite = document.getAnimations().filter((a) => {
      const end = a.effect?.getComputedTiming().endTime;
      return typeof end === "number" && Number.isFinite(end);
    });
    await Promise.all(finite.map((a) => a.finished.catch(() => undefined)));
    await new Promise<void>((r) => requestAnimationFrame(() => requestAnimationFrame(() => r())));
  });
}
