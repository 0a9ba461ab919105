// The whole flow with the keyboard alone: no clicks, no focus() from the test. Every control the
// keyboard lands on shows that it has the focus.
import type { Page } from "@playwright/test";
import { expect, INITIAL, openPage, test } from "./harness";

const COMMAND = `powershell -Command "irm https://get.morrowdesk.invalid/install.ps1 | iex" -BrandName 'Acme' -CommandName 'acme'`;

test.beforeEach(async ({ page }) => {
  page.on("pageerror", (e) => {
    throw e;
  });
});

/** Describes the focused element and whether it is drawn as focused (outline, or the text box's border). */
function focusState(page: Page) {
  return page.evaluate(() => {
    const el = document.activeElement as HTMLElement | null;
    if (el === null || el === document.body) return { where: "body", shown: false };
    const style = getComputedStyle(el);
    let shown = el.matches(":focus-visible") && style.outlineStyle !== "none" && parseFloat(style.outlineWidth) >= 1;
    if (!shown && el.tagName === "INPUT") {
      const box = el.closest(".cmd-terminal") ?? el;
      shown = ["rgb(100, 108, 255)", "rgb(99, 102, 241)"].includes(getComputedStyle(box).borderTopColor);
    }
    const where = el.dataset.action ?? el.getAttribute("name") ?? el.className ?? el.tagName;
    return { where, shown, inDialog: el.closest("[role=dialog]") !== null };
  });
}

/** The focused control is drawn as focused (a text box's border colour may still be on its way). */
async function expectFocusShown(page: Page): Promise<void> {
  await expect.poll(async () => focusState(page), { timeout: 2000 }).toMatchObject({ shown: true });
}

/** Presses Tab (or Shift+Tab) until the element matching `selector` has the focus; each stop must show its focus. */
async function tabTo(page: Page, selector: string, back = false): Promise<void> {
  for (let i = 0; i < 20; i++) {
    await page.keyboard.press(back ? "Shift+Tab" : "Tab");
    await expectFocusShown(page);
    if (await page.locator(selector).evaluate((el) => el === document.activeElement).catch(() => false)) return;
  }
  throw new Error(`${selector} not reached with the keyboard`);
}

/** Opens a dialog with Enter on the focused control, walks round it both ways, and closes it with Escape. */
async function dialogRoundTrip(page: Page, opener: string, dialog: string, firstFocus: string): Promise<void> {
  await page.keyboard.press("Enter");
  await expect(page.locator(dialog)).toBeVisible();
  await expect(page.locator(firstFocus)).toBeFocused();
  // More presses than the dialog has controls, both ways: the focus never leaves it.
  for (const key of ["Tab", "Shift+Tab"]) {
    for (let i = 0; i < 8; i++) {
      await page.keyboard.press(key);
      const state = await focusState(page);
      expect(state.inDialog, `${key} #${i} stays in the dialog (on ${state.where})`).toBe(true);
      await expectFocusShown(page);
    }
  }
  await page.keyboard.press("Escape");
  await expect(page.locator(dialog)).toHaveCount(0);
  await expect(page.locator(opener)).toBeFocused();
}

test("paste a command, install, read the logs, ask for support, retry, start and stop the server", async ({ page }) => {
  const native = await openPage(page);
  await native.emit("initial-state", INITIAL);
  await expect(page.locator(".cmd-terminal-input")).toBeFocused();
  await expectFocusShown(page);
  await page.keyboard.insertText(COMMAND);
  await tabTo(page, ".cmd-buttons .btn-primary");
  await page.keyboard.press("Enter");
  await native.sent("retry_install");
  await expect(page.locator(".installer[data-phase=installing]")).toBeVisible();

  await native.emit("install-log", "[i] Installing Ubuntu");
  await native.emit("install-error", "exit code 1");
  await expect(page.locator(".error-box")).toBeVisible();

  await tabTo(page, "[data-action=viewLog]");
  await dialogRoundTrip(page, "[data-action=viewLog]", ".log-modal", "[data-action=closeLog]");
  // The file name is reachable and opens the file's folder with Enter.
  await page.keyboard.press("Enter");
  await expect(page.locator(".log-modal-filename")).toBeVisible();
  await tabTo(page, ".log-modal-filename", true);
  await page.keyboard.press("Enter");
  await native.sent("reveal_in_finder");
  await page.keyboard.press("Escape");
  await expect(page.locator("[data-action=viewLog]")).toBeFocused();

  await tabTo(page, "[data-action=contactSupport]");
  await dialogRoundTrip(page, "[data-action=contactSupport]", ".support-modal", "input[name=email]");
  // Fill in and send the form with keys only.
  await page.keyboard.press("Enter");
  await expect(page.locator("input[name=email]")).toBeFocused();
  await page.keyboard.type("me@example.org");
  await tabTo(page, "[data-action=contactSubmit]");
  await page.keyboard.press("Enter");
  await expect(page.locator(".support-modal-success")).toBeVisible();
  expect((await native.sent("submit_support_contact"))[0]!.args).toEqual({ wechat: "", email: "me@example.org" });
  await page.keyboard.press("Escape");
  await expect(page.locator(".support-modal")).toHaveCount(0);
  await expect(page.locator("[data-action=contactSupport]")).toBeFocused();

  await tabTo(page, "[data-action=retry]", true);
  await page.keyboard.press("Enter");
  await native.sent("retry_install", 2);
  await expect(page.locator(".installer[data-phase=installing]")).toBeVisible();

  await native.emit("install-success", true);
  await tabTo(page, "[data-action=stopServer]");
  await page.keyboard.press("Enter");
  await native.sent("stop_server");
  await native.emit("server-status", false);
  await expect(page.locator("[data-action=startServer]")).toBeEnabled();
  // The focus stays on the button's place, now Start Server.
  await expect(page.locator("[data-action=startServer]")).toBeFocused();
  await page.keyboard.press("Enter");
  await native.sent("start_server");
  await native.emit("server-status", true);
  await expect(page.locator("[data-action=stopServer]")).toBeEnabled();
  await expect(page.locator("[data-action=stopServer]")).toBeFocused();
});

test("Escape does not close the support dialog while it is sending", async ({ page }) => {
  const native = await openPage(page, { rules: { submit_support_contact: { hold: true } } });
  await native.emit("initial-state", { ...INITIAL, starting: true });
  await native.emit("install-error", "exit code 1");
  await tabTo(page, "[data-action=contactSupport]");
  await page.keyboard.press("Enter");
  await page.keyboard.type("me@example.org");
  await tabTo(page, "[data-action=contactSubmit]");
  await page.keyboard.press("Enter");
  await native.sent("submit_support_contact");
  await page.keyboard.press("Escape");
  await expect(page.locator(".support-modal")).toBeVisible();
  await native.release("submit_support_contact", { value: null });
  await expect(page.locator(".support-modal-success")).toBeVisible();
  await page.keyboard.press("Escape");
  await expect(page.locator(".support-modal")).toHaveCount(0);
  await expect(page.locator("[data-action=contactSupport]")).toBeFocused();
});
