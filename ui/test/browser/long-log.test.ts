// A 100,000-line install log and server log: the view follows the end until the user scrolls
// away, a selection survives scrolling over lines that are not drawn, and copying takes every
// selected line, drawn or not.
import type { Page } from "@playwright/test";
import { expect, INITIAL, openPage, test, type Native } from "./harness";

const LINES = 100_000;

/** Sends `count` lines "line <n>" from `from` on, in bursts of 1,000 as a busy install does. */
async function flood(page: Page, from: number, count: number): Promise<void> {
  await page.evaluate(
    async ([from, count]) => {
      for (let k = from; k < from + count; k += 1000) {
        for (let i = k; i < Math.min(from + count, k + 1000); i++) (window as any).__stand.emit("install-log", `line ${i}`);
        await new Promise((r) => setTimeout(r, 0));
      }
    },
    [from, count] as const,
  );
}

/** Records the text each copy puts on the clipboard. */
async function recordCopies(page: Page): Promise<void> {
  await page.evaluate(() => {
    (window as any).__copied = [];
    document.addEventListener("copy", (e) => (window as any).__copied.push(e.clipboardData!.getData("text/plain")));
  });
}

async function copied(page: Page): Promise<string[]> {
  return page.evaluate(() => (window as any).__copied as string[]);
}

/** The text of the line drawn at the bottom of the box, and whether it is on screen. */
function lastOnScreen(page: Page, box: string) {
  return page.evaluate((sel) => {
    const scroller = document.querySelector(sel)!;
    const drawn = scroller.querySelectorAll(".log-block > div");
    const el = drawn[drawn.length - 1];
    if (el === undefined) return null;
    const r = el.getBoundingClientRect();
    const b = scroller.getBoundingClientRect();
    return r.bottom <= b.bottom + 1 && r.bottom > b.top ? el.textContent : null;
  }, box);
}

async function installing(page: Page): Promise<Native> {
  const native = await openPage(page);
  await native.emit("initial-state", { ...INITIAL, starting: true });
  await flood(page, 0, LINES);
  await expect(page.locator(".log-lines")).toHaveAttribute("data-lines", String(LINES));
  await expect.poll(() => lastOnScreen(page, ".log-box")).toBe(`line ${LINES - 1}`);
  return native;
}

test("a 100,000-line log follows its end until the user scrolls up, and again once back at the end", async ({ page }) => {
  test.setTimeout(60_000);
  await installing(page);
  const box = page.locator(".log-box");
  // Only the lines on screen are in the document.
  expect(await page.locator(".log-lines .log-line").count()).toBeLessThan(300);

  // The user scrolls up: new lines no longer move the view.
  const area = (await box.boundingBox())!;
  await page.mouse.move(area.x + area.width / 2, area.y + area.height / 2);
  await page.mouse.wheel(0, -3000);
  await expect.poll(() => lastOnScreen(page, ".log-box")).toBeNull();
  const topLine = () =>
    page.evaluate(() => {
      const b = document.querySelector(".log-box")!.getBoundingClientRect();
      const el = [...document.querySelectorAll(".log-lines .log-line")].find((l) => l.getBoundingClientRect().bottom > b.top + 16);
      return [el?.textContent, Math.round(el!.getBoundingClientRect().top)];
    });
  const before = await topLine();
  await flood(page, LINES, 2000);
  await expect(page.locator(".log-lines")).toHaveAttribute("data-lines", String(LINES + 2000));
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  expect(await topLine()).toEqual(before);

  // Back at the end, the view follows again.
  await page.mouse.wheel(0, 1e8);
  await expect.poll(() => lastOnScreen(page, ".log-box")).toBe(`line ${LINES + 1999}`);
  await flood(page, LINES + 2000, 500);
  await expect.poll(() => lastOnScreen(page, ".log-box")).toBe(`line ${LINES + 2499}`);
});

test("a selection from the first to the last of 100,000 lines copies every line; so does selecting the whole page", async ({ page }) => {
  test.setTimeout(60_000);
  await installing(page);
  await recordCopies(page);
  const box = page.locator(".log-box");

  // Press at the start of the first line, then shift-click after the end of the last one.
  const area = (await box.boundingBox())!;
  await page.mouse.move(area.x + area.width / 2, area.y + area.height / 2);
  await page.mouse.wheel(0, -1e8);
  const first = page.locator(".log-lines .log-line", { hasText: /^line 0$/ });
  await expect(first).toBeVisible();
  const at = (await first.boundingBox())!;
  await page.mouse.click(at.x + 1, at.y + at.height / 2);
  await page.mouse.wheel(0, 1e8);
  await expect.poll(() => lastOnScreen(page, ".log-box")).toBe(`line ${LINES - 1}`);
  const last = page.locator(".log-lines .log-line", { hasText: new RegExp(`^line ${LINES - 1}$`) });
  const end = (await last.boundingBox())!;
  await page.keyboard.down("Shift");
  await page.mouse.click(end.x + end.width - 2, end.y + end.height / 2);
  await page.keyboard.up("Shift");
  await page.keyboard.press("Control+C");

  const all = Array.from({ length: LINES }, (_, i) => `line ${i}`).join("\n");
  await expect.poll(async () => (await copied(page)).length).toBe(1);
  const [selection] = await copied(page);
  expect(selection!.length).toBe(all.length);
  expect(selection === all).toBe(true);

  // A selection of part of two lines copies just that part.
  const line5 = page.locator(".log-lines .log-line", { hasText: new RegExp(`^line ${LINES - 5}$`) });
  const line4 = page.locator(".log-lines .log-line", { hasText: new RegExp(`^line ${LINES - 4}$`) });
  await line5.evaluate((a, b) => {
    const range = document.createRange();
    range.setStart(a.firstChild!, 2);
    range.setEnd(b!.firstChild!, 3);
    getSelection()!.removeAllRanges();
    getSelection()!.addRange(range);
  }, await line4.elementHandle());
  await page.keyboard.press("Control+C");
  await expect.poll(async () => (await copied(page)).at(-1)).toBe(`ne ${LINES - 5}\nlin`);

  // Select All on the page: the header, every line of the log.
  await page.locator(".installer-status").click();
  await page.keyboard.press("Control+A");
  await page.keyboard.press("Control+C");
  await expect.poll(async () => (await copied(page)).length).toBe(3);
  const whole = (await copied(page))[2]!;
  expect(whole.startsWith("Installing...")).toBe(true);
  expect(whole.includes(all)).toBe(true);
});

test("a server log of 100,000 lines opens at its end, draws only what is on screen and copies whole", async ({ page }) => {
  test.setTimeout(60_000);
  const native = await openPage(page);
  await native.emit("show-dashboard", true);
  await page.evaluate((lines) => {
    const content = Array.from({ length: lines }, (_, i) => `server line ${i}`).join("\n") + "\n";
    (window as any).__stand.rules.read_server_log = { value: { filename: "kestro.log", filepath: "C:\\kestro.log", content } };
    (window as any).__written = [];
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: { writeText: (t: string) => ((window as any).__written.push(t), Promise.resolve()) },
    });
  }, LINES);
  await native.emit("show-log");
  await expect(page.locator(".log-modal-lines")).toHaveAttribute("data-lines", String(LINES));
  await expect.poll(() => lastOnScreen(page, ".log-modal-content")).toBe(`server line ${LINES - 1}`);
  expect(await page.locator(".log-modal-content .log-modal-line").count()).toBeLessThan(300);

  await page.locator("[data-action=copyLog]").click();
  await expect(page.locator("[data-action=copyLog]")).toHaveText("Log copied to clipboard");
  expect(await page.evaluate(() => (window as any).__written[0] === (window as any).__stand.rules.read_server_log.value.content)).toBe(true);

  // Scrolled to the top, a refresh brings the end back.
  const area = (await page.locator(".log-modal-content").boundingBox())!;
  await page.mouse.move(area.x + area.width / 2, area.y + area.height / 2);
  await page.mouse.wheel(0, -1e8);
  await expect(page.locator(".log-modal-line", { hasText: /^server line 0$/ })).toBeVisible();
  await page.locator("[data-action=refreshLog]").click();
  await expect.poll(() => lastOnScreen(page, ".log-modal-content")).toBe(`server line ${LINES - 1}`);
});
