// The command entry screen: form errors, the probe, and the start of the install.
import { expect, INITIAL, openPage, test } from "./harness";

const URL = "https://get.morrowdesk.invalid/install.ps1";
const COMMAND = `powershell -ExecutionPolicy Bypass -Command "& ([scriptblock]::Create((irm '${URL}')))" -BrandName 'Acme Cloud' -CommandName 'acme'`;

test.beforeEach(async ({ page }) => {
  page.on("pageerror", (e) => {
    throw e;
  });
});

async function entry(page: import("@playwright/test").Page, rules = {}) {
  const native = await openPage(page, { rules });
  await native.emit("initial-state", INITIAL);
  await expect(page.locator(".cmd-terminal-input")).toBeFocused();
  return native;
}

test("screen content", async ({ page }) => {
  await entry(page);
  await expect(page.locator(".installer-status")).toHaveText("Ready to install");
  await expect(page.locator(".cmd-hint")).toHaveText("Paste your install command below to apply configuration.");
  await expect(page.locator(".cmd-terminal-label")).toHaveText("Terminal");
  await expect(page.locator(".cmd-terminal-prompt")).toHaveText("$");
  const input = page.locator(".cmd-terminal-input");
  await expect(input).toHaveAttribute("placeholder", `powershell -Command "..." -BrandName 'xxx' -CommandName 'xxx'`);
  await expect(input).toHaveAttribute("spellcheck", "false");
  await expect(input).toHaveAttribute("autocomplete", "off");
  await expect(input).toHaveAttribute("autocorrect", "off");
  await expect(page.locator(".cmd-help-title")).toHaveText("\u{1F4A1} No install command?");
  await expect(page.locator(".cmd-buttons button")).toHaveText(["Start Install"]);
});

test.describe("rejected input sends nothing", () => {
  const CASES = [
    ["empty", "", "Invalid format. Please paste a PowerShell install command (powershell -Command ...)."],
    ["bash command", `curl -fsSL ${URL.replace(".ps1", ".sh")} | bash`, "Invalid format. Please paste a PowerShell install command (powershell -Command ...)."],
    ["no address", "powershell -Command \"irm get.morrowdesk.invalid | iex\"", "Could not find a script URL in the command. Please check your input and try again."],
  ] as const;
  for (const [name, input, error] of CASES) {
    test(name, async ({ page }) => {
      const native = await entry(page);
      await page.locator(".cmd-terminal-input").fill(input);
      await page.locator(".cmd-buttons button").click();
      await expect(page.locator(".cmd-error-text")).toHaveText(error);
      await expect(page.locator(".cmd-terminal")).toHaveClass(/cmd-terminal-error/);
      // Enter does nothing either.
      await page.locator(".cmd-terminal-input").press("Enter");
      expect(await native.commandOrder()).toEqual(["sync_lang", "write_log"]);
      // Editing takes the error away.
      await page.locator(".cmd-terminal-input").press("End");
      await page.locator(".cmd-terminal-input").pressSequentially(" ");
      await expect(page.locator(".cmd-error-text")).toHaveCount(0);
      await expect(page.locator(".cmd-terminal")).not.toHaveClass(/cmd-terminal-error/);
    });
  }
});

test("unreachable address: checking hint, then the network error until edited", async ({ page }) => {
  const native = await entry(page, { probe_script_url: { hold: true } });
  await page.locator(".cmd-terminal-input").fill(COMMAND);
  const button = page.locator(".cmd-buttons button");
  await button.click();
  await expect(page.locator(".cmd-hint-text")).toHaveText("Checking network...");
  await expect(page.locator(".cmd-terminal")).not.toHaveClass(/cmd-terminal-error/);
  await expect(button).toBeDisabled();
  // A second press while probing sends nothing more.
  await button.dispatchEvent("click");
  expect(await native.callsTo("probe_script_url")).toEqual([{ cmd: "probe_script_url", args: { scriptUrl: URL } }]);
  await native.release("probe_script_url", { value: false });
  await expect(page.locator(".cmd-error-text")).toHaveText("Network error. Please check your internet connection and try again.");
  await expect(button).toBeEnabled();
  await expect(page.locator(".cmd-screen")).toBeVisible();
  expect(await native.callsTo("set_install_params")).toHaveLength(0);
  await page.locator(".cmd-terminal-input").press("End");
  await page.locator(".cmd-terminal-input").press("Backspace");
  await expect(page.locator(".cmd-error-text")).toHaveCount(0);
});

test("accepted: parameters and install sent back to back", async ({ page }) => {
  const native = await entry(page, { set_install_params: { hold: true } });
  await page.locator(".cmd-terminal-input").fill(`   ${COMMAND}`);
  await page.locator(".cmd-buttons button").click();
  await expect(page.locator(".installer[data-phase=installing]")).toBeVisible();
  await native.sent("retry_install");
  // retry_install went out while set_install_params was still unanswered.
  expect(await native.heldCount("set_install_params")).toBe(1);
  expect((await native.commandOrder()).slice(-3)).toEqual(["probe_script_url", "set_install_params", "retry_install"]);
  expect((await native.callsTo("set_install_params"))[0]!.args).toEqual({ brandName: "Acme Cloud", commandName: "acme", scriptUrl: URL });
  expect(await native.lastPhaseSent()).toBe("installing");
});

test("accepted without names: both sent as null", async ({ page }) => {
  const native = await entry(page);
  await page.locator(".cmd-terminal-input").fill(`powershell -Command "iex (irm ${URL})"`);
  await page.locator(".cmd-buttons button").click();
  await native.sent("retry_install");
  expect((await native.callsTo("set_install_params"))[0]!.args).toEqual({ brandName: null, commandName: null, scriptUrl: URL });
});

test("a refused install start shows the native failure text", async ({ page }) => {
  await entry(page, { retry_install: { error: "An installation is already running" } });
  await page.locator(".cmd-terminal-input").fill(COMMAND);
  await page.locator(".cmd-buttons button").click();
  await expect(page.locator(".error-box > p")).toHaveText("An installation is already running");
  await expect(page.locator(".error-actions button")).toHaveText(["Retry", "View Log", "Help Docs", "Contact Support"]);
});

test("a script address the administrator decides is marked as managed", async ({ page }) => {
  await entry(page, { get_policies: { value: { AllowedScriptHosts: ["scripts.corp.example"] } } });
  await expect(page.locator(".installer-status .managed-badge")).toHaveText("Managed");
  await expect(page.locator(".managed-badge")).toHaveAttribute(
    "title",
    "Your organization decides where install scripts come from on this computer.",
  );
});

test("no policy, no mark", async ({ page }) => {
  const native = await entry(page, { get_policies: { value: { DisableTelemetry: 1 } } });
  await native.sent("get_policies");
  await expect(page.locator(".managed-badge")).toHaveCount(0);
});
