// What a screen reader hears: the polite live region and the progress bar's values.
import { expect, INITIAL, openPage, test } from "./harness";

test.beforeEach(async ({ page }) => {
  page.on("pageerror", (e) => {
    throw e;
  });
});

test("the live region tells the phase, the step and the error, never a log line", async ({ page }) => {
  const native = await openPage(page);
  const region = page.locator("[role=status][aria-live=polite]");
  // There before anything is said, so the first change is heard.
  await expect(region).toHaveCount(1);
  await expect(region).toHaveText("");
  // Everything that goes into the region, in order, as the page writes it.
  await page.evaluate(() => {
    const said: string[] = [];
    (window as any).__said = said;
    const el = document.querySelector("[role=status]")!;
    new MutationObserver(() => said.push(...[...el.children].map((p) => p.textContent ?? "").filter((t) => t !== ""))).observe(el, {
      subtree: true,
      characterData: true,
      childList: true,
    });
  });
  await native.emit("initial-state", { ...INITIAL, starting: true });
  await expect(region).toHaveText("Installing...");
  await native.emit("install-step", { step: 1, total: 2, label: "Running installer" });
  for (let i = 0; i < 50; i++) await native.emit("install-log", `[i] line ${i}`);
  await expect(region).toContainText("1 / 2 Running installer");
  await native.emit("install-error", "exit code 1");
  await expect(region).toContainText("Installation failed");
  await expect(region).toContainText("Installation or startup error.");
  await expect(region).not.toContainText("Running installer");
  const said: string[] = await page.evaluate(() => (window as any).__said);
  expect(said.filter((t) => t.includes("line "))).toEqual([]);

  // In Chinese after the tray switches the language; the document's language follows.
  await native.emit("set-lang", "zh");
  await expect(region).toContainText("安装失败");
  await expect(page.locator("html")).toHaveAttribute("lang", "zh-CN");
  await native.emit("set-lang", "en");
  await expect(page.locator("html")).toHaveAttribute("lang", "en");
});

test("the progress bar is a progressbar with its value", async ({ page }) => {
  const native = await openPage(page);
  await native.emit("initial-state", { ...INITIAL, starting: true });
  const bar = page.getByRole("progressbar", { name: "Installing..." });
  // Before the first step the value is unknown.
  await expect(bar).toHaveAttribute("aria-valuemin", "0");
  await expect(bar).toHaveAttribute("aria-valuemax", "100");
  await expect(bar).not.toHaveAttribute("aria-valuenow", /./);
  await expect(bar).toHaveAttribute("aria-valuetext", "Checking your computer and getting things ready");
  for (const [step, total, now] of [
    [1, 3, "33"],
    [1, 50, "2"],
    [5, 5, "100"],
  ] as const) {
    await native.emit("install-step", { step, total, label: "Step" });
    await expect(bar).toHaveAttribute("aria-valuenow", now);
    await expect(bar).toHaveAttribute("aria-valuetext", `${now}%`);
  }
});
