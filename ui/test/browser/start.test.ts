// From the first paint to each screen: the initial decision, the fallback query, a page
// without a native side, and the page served the way the program serves it.
import { readFileSync } from "node:fs";
import { extname, join } from "node:path";
import { DIST, expect, INITIAL, openPage, test } from "./harness";

test.describe("initial state", () => {
  const CASES = [
    { name: "nothing known", state: INITIAL, screen: ".cmd-screen", phase: "cmd-input", retry: 0 },
    { name: "saved parameters", state: { ...INITIAL, has_install_params: true }, screen: ".installer[data-phase=installing]", phase: "installing", retry: 1 },
    { name: "install starting", state: { ...INITIAL, starting: true }, screen: ".installer[data-phase=installing]", phase: "installing", retry: 0 },
    { name: "installed", state: { ...INITIAL, installed: true, server_running: true }, screen: ".celebrate-content:not(.stopped)", phase: "success", retry: 0 },
    { name: "network error", state: { ...INITIAL, network_error: true, installed: true }, screen: ".error-box", phase: "error", retry: 0 },
  ];
  for (const c of CASES) {
    test(c.name, async ({ page }) => {
      const native = await openPage(page);
      await expect(page.locator(".celebrate[data-screen=blank]")).toBeVisible();
      await native.emit("initial-state", c.state);
      await expect(page.locator(c.screen)).toBeVisible();
      expect(await native.lastPhaseSent()).toBe(c.phase);
      const log = await native.callsTo("write_log");
      expect(log[0]?.args).toEqual({
        msg: `[initial-state] phase=null network_error=${c.state.network_error} installed=${c.state.installed}`,
      });
      expect(await native.callsTo("retry_install")).toHaveLength(c.retry);
    });
  }

  test("network error screen", async ({ page }) => {
    const native = await openPage(page);
    await native.emit("initial-state", { ...INITIAL, network_error: true });
    await expect(page.locator(".error-box > p")).toHaveText("Network error. Please check your internet connection and try again.");
    await expect(page.locator(".log-box .log-line")).toHaveText([
      "Please try the following:",
      "1. Make sure your internet connection is working",
      "2. If you have a VPN enabled, try turning it off and retry",
      "3. If you have a firewall or security software, try disabling it temporarily",
      "4. Corporate network users: contact your IT admin to configure network proxy settings",
    ]);
    await expect(page.locator(".error-actions button")).toHaveText(["Retry", "View Log", "Help Docs"]);
    await expect(page.locator(".installer-status")).toHaveText("Installation failed");
  });

  test("fallback query after 3 s when no event came", async ({ freshPage: page }) => {
    await page.clock.install();
    const native = await openPage(page, { rules: { get_initial_state: { value: { ...INITIAL, installed: true } } } });
    // The 3 s boundary itself is timed in the unit tests; here the clock only skips the wait.
    await page.clock.runFor(3100);
    await native.sent("get_initial_state");
    await expect(page.locator(".celebrate-content")).toBeVisible();
  });

  test("a failed fallback query shows the installer", async ({ freshPage: page }) => {
    await page.clock.install();
    const native = await openPage(page, { rules: { get_initial_state: { error: "not ready" } } });
    await page.clock.runFor(3100);
    await expect(page.locator(".installer[data-phase=installing] .installer-status")).toHaveText("Installing...");
    await expect(page.locator(".progress-percentage")).toHaveText("...");
    expect(await native.lastPhaseSent()).toBe("installing");
  });

  test("without a native side the page shows the idle installer and no error", async ({ freshPage: page }) => {
    const errors: string[] = [];
    page.on("pageerror", (e) => errors.push(e.message));
    await page.clock.install();
    await openPage(page, { noBridge: true });
    await expect(page.locator(".celebrate[data-screen=blank]")).toBeVisible();
    await page.clock.runFor(3100);
    await expect(page.locator(".installer-status")).toHaveText("Installing...");
    await expect(page.locator(".log-placeholder")).toHaveText("Getting things ready. This can take a moment...");
    expect(errors).toEqual([]);
  });
});

test("served from memory under the content security policy: no violation, fonts and logo load", async ({ page }) => {
  const CSP = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; object-src 'none'; base-uri 'none'";
  const TYPES: Record<string, string> = {
    ".html": "text/html",
    ".js": "text/javascript",
    ".css": "text/css",
    ".png": "image/png",
    ".woff2": "font/woff2",
  };
  // Stands in for the program's in-memory scheme: every request is answered from dist/.
  const ORIGIN = "http://127.0.0.1:9";
  const served: string[] = [];
  await page.route(`${ORIGIN}/**`, (route) => {
    const path = decodeURIComponent(new URL(route.request().url()).pathname);
    served.push(path);
    try {
      const body = readFileSync(join(DIST, path));
      return route.fulfill({ status: 200, body, headers: { "content-type": TYPES[extname(path)] ?? "application/octet-stream", "content-security-policy": CSP } });
    } catch {
      return route.fulfill({ status: 404, body: "" });
    }
  });
  await page.addInitScript(() => {
    (window as any).__violations = [];
    document.addEventListener("securitypolicyviolation", (e) =>
      (window as any).__violations.push(`${e.violatedDirective} ${e.blockedURI}`),
    );
  });
  const native = await openPage(page, { url: `${ORIGIN}/index.html` });
  await native.emit("initial-state", { ...INITIAL, starting: true });
  await native.emit("install-log", "==> Log file: C:\\Temp\\morrowdesk_install.log");
  await expect(page.locator(".log-step")).toBeVisible();
  await native.emit("install-success", true);
  await expect(page.locator(".celebrate-logo")).toBeVisible();
  await expect.poll(() => page.locator(".celebrate-logo").evaluate((img: HTMLImageElement) => img.naturalWidth)).toBe(64);
  // Each face is fetched once text needing it is laid out.
  await expect
    .poll(() => page.evaluate(() => [...document.fonts].filter((f) => f.status === "loaded").map((f) => `${f.family} ${f.weight}`)))
    .toEqual(expect.arrayContaining(["Inter 400", "Inter 700", "JetBrains Mono 600"]));
  expect(await page.evaluate(() => (window as any).__violations)).toEqual([]);
  expect(served.every((p) => p === "/index.html" || p === "/app.js" || p === "/app.css" || p === "/icon.png" || p.startsWith("/fonts/"))).toBe(true);
});
