// Motion on the dashboard: nothing moves while the page is hidden and everything goes on from
// where it was; a user who asked for reduced motion gets a still emblem and no particles.
import type { Page } from "@playwright/test";
import { expect, openPage, test } from "./harness";

/** A fingerprint of the particle surface's pixels. */
function surface(page: Page): Promise<number> {
  return page.locator(".particle-field").evaluate((c: HTMLCanvasElement) => {
    const d = c.getContext("2d")!.getImageData(0, 0, c.width, c.height).data;
    let h = 0;
    for (let i = 3; i < d.length; i += 4) if (d[i]! > 0) h = (h * 31 + i * 7 + d[i]!) | 0;
    return h;
  });
}

const frames = (page: Page, n: number) =>
  page.evaluate(
    (n) =>
      new Promise<void>((resolve) => {
        let left = n;
        const next = () => (--left <= 0 ? resolve() : requestAnimationFrame(next));
        requestAnimationFrame(next);
      }),
    n,
  );

/** Tells the page it is hidden or shown, as the web view does when the window is hidden or shown. */
const setHidden = (page: Page, hidden: boolean) =>
  page.evaluate((hidden) => {
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => (hidden ? "hidden" : "visible") });
    Object.defineProperty(document, "hidden", { configurable: true, get: () => hidden });
    document.dispatchEvent(new Event("visibilitychange"));
  }, hidden);

test("hidden, the dashboard holds its animations and particles; shown, they go on", async ({ page }) => {
  const native = await openPage(page);
  await native.emit("show-dashboard", true);
  const ring = page.locator(".celebrate-ring.ring1");
  await expect(ring).toHaveCSS("animation-play-state", "running");
  await expect.poll(() => surface(page)).not.toBe(0);

  await setHidden(page, true);
  await expect(page.locator("html")).toHaveClass(/page-hidden/);
  await expect(ring).toHaveCSS("animation-play-state", "paused");
  await frames(page, 2);
  const held = await surface(page);
  expect(held).not.toBe(0); // still drawn, not cleared
  await frames(page, 10);
  expect(await surface(page)).toBe(held);

  await setHidden(page, false);
  await expect(page.locator("html")).not.toHaveClass(/page-hidden/);
  await expect(ring).toHaveCSS("animation-play-state", "running");
  await expect.poll(() => surface(page)).not.toBe(held);
});

test("reduced motion: a still emblem and no particles; the default look keeps both", async ({ freshPage: page }) => {
  await page.emulateMedia({ reducedMotion: "reduce" });
  const native = await openPage(page);
  await native.emit("show-dashboard", true);
  await expect(page.locator(".celebrate-title")).toHaveText("Server is running");
  for (const sel of [".celebrate-ring.ring1", ".celebrate-ring.ring2", ".celebrate-ring.ring3", ".celebrate-logo", ".celebrate-checkmark", ".celebrate-title", ".celebrate-buttons"]) {
    await expect(page.locator(sel)).toHaveCSS("animation-name", "none");
  }
  await expect(page.locator(".celebrate-ring.ring1")).toHaveCSS("opacity", "0.6");
  await expect(page.locator(".celebrate-ring.ring1")).toHaveCSS("border-top-color", "rgb(100, 108, 255)");
  await expect(page.locator(".celebrate-title")).toHaveCSS("opacity", "1");
  await expect(page.locator(".particle-field")).not.toHaveClass(/active/);
  await frames(page, 5);
  expect(await surface(page)).toBe(0);

  // The user's setting changes back: the look is the default one again.
  await page.emulateMedia({ reducedMotion: "no-preference" });
  await expect(page.locator(".celebrate-ring.ring1")).toHaveCSS("animation-name", "ring-expand");
  await expect(page.locator(".particle-field")).toHaveClass(/active/);
  await expect.poll(() => surface(page)).not.toBe(0);
});
