// Styles that carry meaning, and a picture of every screen in both languages
// (saved under artifacts/screens/, not committed).
import { expect, INITIAL, openPage, shot, test } from "./harness";
import { SCENES } from "./scenes";

const INDIGO_RING = "rgb(100, 108, 255)";
const GREY = "rgb(51, 51, 51)";

test("error border wins over focus on the command box", async ({ page }) => {
  const native = await openPage(page);
  await native.emit("initial-state", INITIAL);
  const terminal = page.locator(".cmd-terminal");
  await expect(page.locator(".cmd-terminal-input")).toBeFocused();
  await expect(terminal).toHaveCSS("border-top-color", INDIGO_RING);
  await page.locator(".cmd-terminal-input").fill("bash install.sh");
  await page.locator(".cmd-buttons button").click();
  await page.locator(".cmd-terminal-input").focus();
  await expect(page.locator(".cmd-terminal-input")).toBeFocused();
  await expect(terminal).toHaveCSS("border-top-color", "rgb(224, 85, 85)");
  await expect(page.locator(".cmd-error-text")).toHaveCSS("color", "rgb(224, 85, 85)");
});

test("dimmed dashboard: grey still rings, grey logo and badge, no particles", async ({ page }) => {
  const native = await openPage(page);
  await native.emit("show-dashboard", true);
  const ring = page.locator(".celebrate-ring.ring1");
  await expect(ring).toHaveCSS("animation-name", "ring-expand");
  await expect(ring).toHaveCSS("border-top-color", INDIGO_RING);
  await expect(page.locator(".particle-field")).toHaveCSS("opacity", "1");

  await native.emit("server-status", false);
  await expect(page.locator(".celebrate-content")).toHaveClass("celebrate-content stopped");
  for (const r of ["ring1", "ring2", "ring3"]) {
    const el = page.locator(`.celebrate-ring.${r}`);
    await expect(el).toHaveClass(/ring-stopped/);
    await expect(el).toHaveCSS("animation-name", "none");
    await expect(el).toHaveCSS("border-top-color", GREY);
    await expect(el).toHaveCSS("opacity", "0.4");
  }
  const logo = page.locator(".celebrate-logo");
  await expect(logo).toHaveCSS("filter", "grayscale(1)");
  await expect(logo).toHaveCSS("opacity", "0.5");
  await expect(logo).toHaveCSS("animation-name", "none");
  const badge = page.locator(".celebrate-checkmark");
  await expect(badge).toHaveText("\u2013");
  await expect(badge).toHaveCSS("background-image", "none");
  await expect(badge).toHaveCSS("background-color", GREY);
  await expect(badge).toHaveCSS("box-shadow", "none");
  await expect(badge).toHaveCSS("animation-name", "none");
  // The field fades out over 1 s and its surface is empty.
  await expect(page.locator(".particle-field")).toHaveCSS("opacity", "0", { timeout: 3000 });
  const lit = await page.locator(".particle-field").evaluate((c: HTMLCanvasElement) => {
    const d = c.getContext("2d")!.getImageData(0, 0, c.width, c.height).data;
    let n = 0;
    for (let i = 3; i < d.length; i += 4) if (d[i]! > 0) n++;
    return n;
  });
  expect(lit).toBe(0);
});

test("a long log scrolls inside its box while the header and the box below stay", async ({ page }) => {
  const native = await openPage(page);
  await native.emit("initial-state", { ...INITIAL, starting: true });
  await native.emit("install-step", { step: 1, total: 2, label: "Running installer" });
  const title = page.locator(".installer-status");
  const before = await title.boundingBox();
  await page.evaluate(() => {
    // More than one draw takes at once, so the backlog is drawn over several frames.
    for (let i = 0; i < 3200; i++) (window as any).__stand.emit("install-log", `line ${i}`);
    (window as any).__stand.emit("install-log", "x".repeat(2000)); // no blanks at all
  });
  await native.emit("install-error", "DISK_ERROR");
  const box = page.locator(".log-box");
  // Every line is in the view, but only those on screen are in the document.
  await expect(page.locator(".log-lines")).toHaveAttribute("data-lines", "3201");
  await expect(page.locator(".log-lines .log-line").last()).toHaveText("x".repeat(2000));
  await expect(page.locator(".log-lines .log-line", { hasText: /^line 3199$/ })).toBeVisible();
  expect(await page.locator(".log-lines .log-line").count()).toBeLessThan(300);
  await expect
    .poll(() => box.evaluate((el) => el.scrollHeight > el.clientHeight && el.scrollTop + el.clientHeight >= el.scrollHeight - 1))
    .toBe(true);
  // Wraps instead of widening; only the box scrolls.
  expect(await box.evaluate((el) => el.scrollWidth <= el.clientWidth)).toBe(true);
  expect(await page.evaluate(() => [document.scrollingElement!.scrollTop, document.body.scrollHeight <= innerHeight])).toEqual([0, true]);
  expect(await title.boundingBox()).toEqual(before);
  const errorBox = await page.locator(".error-box").boundingBox();
  expect(errorBox!.y + errorBox!.height).toBeLessThanOrEqual(600 - 32 + 0.5);
  await expect(box).toHaveCSS("overflow-y", "auto");
});

// ---------------------------------------------------------------- pictures of every screen

for (const lang of ["en", "zh"] as const) {
  test(`screens in ${lang}`, async ({ page }) => {
    const errors: string[] = [];
    page.on("pageerror", (e) => errors.push(e.message));
    for (const [name, scene] of Object.entries(SCENES)) {
      const native = await openPage(page, { storedLang: lang });
      await scene(native, page);
      await shot(page, `${name}-${lang}`);
    }
    expect(errors).toEqual([]);
  });
}
