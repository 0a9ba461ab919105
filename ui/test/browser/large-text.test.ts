// Windows high contrast (forced colours) and text at 200 % (a 900 x 600 window zoomed to 200 %
// shows a page of 450 x 300): every text and control of every screen and dialog is on the page,
// not cut off by the window or by a box around it, and in forced colours no text is drawn
// invisible. A picture of each goes to the test's output folder, to be looked at.
import type { Page } from "@playwright/test";
import { expect, openPage, test } from "./harness";
import { SCENES, settle } from "./scenes";

/** Texts and controls that are cut off, outside the page, or (forced colours) drawn without colour. */
function problems(page: Page, forced: boolean): Promise<string[]> {
  return page.evaluate((forced) => {
    const out: string[] = [];
    const name = (el: Element): string =>
      `${el.tagName.toLowerCase()}${el.className && typeof el.className === "string" ? "." + el.className.split(" ").join(".") : ""} "${(el.textContent ?? "").trim().slice(0, 30)}"`;
    const width = document.documentElement.clientWidth;
    const modal = document.querySelector("[role=dialog]");
    const selector = "button, input, h1, h2, p, label, [role=button], .log-line, .progress-percentage, .progress-step-count, .progress-step-label, .cmd-terminal-label";
    for (const el of document.querySelectorAll<HTMLElement>(selector)) {
      if (el.closest(".sr-only") !== null || el.getClientRects().length === 0) continue;
      // Behind an open dialog only the dialog counts.
      if (modal !== null && !modal.contains(el)) continue;
      const r = el.getBoundingClientRect();
      if (r.width === 0 || r.height === 0) continue;
      const style = getComputedStyle(el);
      if (style.display !== "inline" && el.tagName !== "INPUT" && el.scrollWidth > el.clientWidth + 1) {
        out.push(`${name(el)}: its text is wider than its box (${el.scrollWidth} > ${el.clientWidth})`);
      }
      if (r.left < -0.5 || r.right > width + 0.5) out.push(`${name(el)}: outside the page (${r.left}..${r.right} of ${width})`);
      for (let a = el.parentElement; a !== null; a = a.parentElement) {
        const cs = getComputedStyle(a);
        if (cs.overflowX === "visible" && cs.overflowY === "visible") continue;
        const ar = a.getBoundingClientRect();
        if (r.left < ar.left - 0.5 || r.right > ar.right + 0.5) out.push(`${name(el)}: cut off at the side by ${name(a)}`);
        const scrolls = cs.overflowY === "auto" || cs.overflowY === "scroll";
        if (!scrolls && (r.top < ar.top - 0.5 || r.bottom > ar.bottom + 0.5)) out.push(`${name(el)}: cut off by ${name(a)}`);
      }
      if (forced && (el.textContent ?? "").trim() !== "") {
        const fill = style.getPropertyValue("-webkit-text-fill-color");
        if (fill === "rgba(0, 0, 0, 0)" || fill === "transparent") out.push(`${name(el)}: text drawn without colour`);
      }
    }
    return out;
  }, forced);
}

const MODES = [
  { mode: "forced-colors", viewport: { width: 900, height: 600 }, scale: 1, forced: true },
  { mode: "text-200", viewport: { width: 450, height: 300 }, scale: 2, forced: false },
] as const;

for (const { mode, viewport, scale, forced } of MODES) {
  for (const lang of ["en", "zh"] as const) {
    test(`${mode}: every screen in ${lang} is whole`, async ({ browser }, info) => {
      test.setTimeout(120_000);
      const context = await browser.newContext({ viewport, deviceScaleFactor: scale, locale: "en-US", forcedColors: forced ? "active" : "none" });
      const page = await context.newPage();
      const errors: string[] = [];
      page.on("pageerror", (e) => errors.push(e.message));
      const found: string[] = [];
      try {
        for (const [scene, run] of Object.entries(SCENES)) {
          const native = await openPage(page, { storedLang: lang });
          await run(native, page);
          await settle(page);
          for (const p of await problems(page, forced)) found.push(`${scene}: ${p}`);
          const dialog = (await page.locator("[role=dialog]").count()) > 0;
          await page.screenshot({ path: info.outputPath(`${scene}-${lang}.png`), fullPage: !dialog, animations: "disabled" });
        }
      } finally {
        await context.close();
      }
      expect(found).toEqual([]);
      expect(errors).toEqual([]);
    });
  }
}
