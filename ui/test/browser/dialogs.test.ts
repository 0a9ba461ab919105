// The log viewer, the support dialog and the language switch.
import type { Page } from "@playwright/test";
import { expect, INITIAL, openPage, test } from "./harness";

const LOG = {
  filename: "kestro-20240101.log",
  filepath: "\\\\wsl.localhost\\Ubuntu\\root\\.kestro\\logger\\kestro-20240101.log",
  content: Array.from({ length: 200 }, (_, i) => `server line ${i + 1} <i>kept as text</i>`).join("\n"),
};

async function installError(page: Page, opts: Parameters<typeof openPage>[1] = {}) {
  const native = await openPage(page, { rules: { read_server_log: { value: LOG } }, ...opts });
  await native.emit("initial-state", { ...INITIAL, starting: true });
  await native.emit("install-error", "exit code 1");
  await expect(page.locator(".error-box")).toBeVisible();
  return native;
}

/** Records what the page writes to the clipboard; `mode` chooses how the clipboard behaves. */
async function fakeClipboard(page: Page, mode: "async-ok" | "async-refused" | "exec-ok" | "exec-failed") {
  await page.addInitScript((m) => {
    const w = window as any;
    w.__copied = [];
    if (m.startsWith("async")) {
      Object.defineProperty(navigator, "clipboard", {
        configurable: true,
        value: {
          writeText: (t: string) => {
            if (m === "async-refused") return Promise.reject(new DOMException("Write permission denied.", "NotAllowedError"));
            w.__copied.push(t);
            return Promise.resolve();
          },
        },
      });
    } else {
      Object.defineProperty(navigator, "clipboard", { configurable: true, value: undefined });
      document.execCommand = (cmd: string) => {
        const area = document.activeElement as HTMLTextAreaElement;
        w.__copied.push(`${cmd}:${area.value.slice(area.selectionStart, area.selectionEnd)}`);
        return m === "exec-ok";
      };
    }
  }, mode);
}

test.describe("log viewer", () => {
  test("open reads first, shows the newest log at its end; refresh; reveal; close", async ({ freshPage: page }) => {
    await page.clock.install();
    const native = await installError(page, { rules: { read_server_log: { hold: true } } });
    await page.locator("[data-action=viewLog]").click();
    await native.sent("read_server_log");
    await expect(page.locator(".log-modal")).toHaveCount(0); // not shown before the answer
    await native.release("read_server_log", { value: LOG });
    const modal = page.locator(".log-modal");
    await expect(modal.locator("h2")).toHaveText("Server Log");
    await expect(modal.locator(".log-modal-filename")).toHaveText(LOG.filename);
    await expect(modal.locator(".log-modal-filename")).toHaveAttribute("title", "Reveal in Finder");
    await expect(modal.locator(".log-modal-content")).toHaveText(LOG.content);
    expect(await modal.locator(".log-modal-content i").count()).toBe(0);
    const content = modal.locator(".log-modal-content");
    await expect
      .poll(() => content.evaluate((el) => el.scrollHeight > el.clientHeight && el.scrollTop + el.clientHeight >= el.scrollHeight - 1))
      .toBe(true);

    await native.rule("read_server_log", { value: { ...LOG, content: LOG.content + "\nnewest line" } });
    await modal.locator("[data-action=refreshLog]").click();
    await expect(modal.locator("[data-action=refreshLog]")).toHaveText("Refreshed");
    await expect(content).toContainText("newest line");
    await expect
      .poll(() => content.evaluate((el) => el.scrollTop + el.clientHeight >= el.scrollHeight - 1))
      .toBe(true);
    await page.clock.runFor(1500);
    await expect(modal.locator("[data-action=refreshLog]")).toHaveText("Refresh Log");

    // A refresh that brings the same text back still returns to the end after the user scrolled up.
    await content.evaluate((el) => {
      el.scrollTop = 0;
    });
    await modal.locator("[data-action=refreshLog]").click();
    await expect(modal.locator("[data-action=refreshLog]")).toHaveText("Refreshed");
    await expect
      .poll(() => content.evaluate((el) => el.scrollTop > 0 && el.scrollTop + el.clientHeight >= el.scrollHeight - 1))
      .toBe(true);

    await modal.locator(".log-modal-filename").click();
    expect((await native.sent("reveal_in_finder"))[0]!.args).toEqual({ path: LOG.filepath });

    // Clicks inside do not close; the overlay, the mark and the button do.
    await content.click();
    await expect(modal).toBeVisible();
    // Selecting text with a press inside that is released over the overlay is no click on it.
    const inside = (await content.boundingBox())!;
    await page.mouse.move(inside.x + 30, inside.y + 10);
    await page.mouse.down();
    await page.mouse.move(5, 5, { steps: 5 });
    await page.mouse.up();
    await expect(modal).toBeVisible();
    await page.locator(".log-modal-overlay").click({ position: { x: 5, y: 5 } });
    await expect(modal).toHaveCount(0);
    await page.locator("[data-action=viewLog]").click();
    await page.locator(".log-modal-close").click();
    await expect(modal).toHaveCount(0);
    await page.locator("[data-action=viewLog]").click();
    await page.locator("[data-action=closeLog]").click();
    await expect(modal).toHaveCount(0);
  });

  test("failed read: not-found text twice, no file name; a failed refresh keeps the name", async ({ page }) => {
    const native = await installError(page);
    await page.locator("[data-action=viewLog]").click();
    await expect(page.locator(".log-modal-filename")).toHaveText(LOG.filename);
    await native.rule("read_server_log", { error: "Log file not found" });
    await page.locator("[data-action=refreshLog]").click();
    await expect(page.locator(".log-modal-content")).toHaveText("Log file not found: Log file not found");
    await expect(page.locator(".log-modal-filename")).toHaveText(LOG.filename);
    await expect(page.locator("[data-action=refreshLog]")).toHaveText("Refresh Log");
    await page.locator("[data-action=closeLog]").click();
    await page.locator("[data-action=viewLog]").click();
    await expect(page.locator(".log-modal-content")).toHaveText("Log file not found: Log file not found");
    await expect(page.locator(".log-modal-filename")).toHaveCount(0);
  });

  test("tray's show-log opens it on the dashboard too", async ({ page }) => {
    const native = await openPage(page);
    await native.emit("show-log");
    await native.emit("show-dashboard", true);
    expect(await native.callsTo("read_server_log")).toHaveLength(0); // nothing to show it on before
    await native.emit("show-log");
    await expect(page.locator(".log-modal")).toBeVisible();
  });

  const COPY_CASES = [
    { mode: "async-ok", copied: [LOG.content], alert: null, label: "Log copied to clipboard" },
    { mode: "async-refused", copied: [], alert: "Failed to copy log: Write permission denied.", label: "Copy Log" },
    { mode: "exec-ok", copied: [`copy:${LOG.content}`], alert: null, label: "Log copied to clipboard" },
    { mode: "exec-failed", copied: [`copy:${LOG.content}`], alert: 'Failed to copy log. Please try "View Log" and copy manually.', label: "Copy Log" },
  ] as const;
  for (const c of COPY_CASES) {
    test(`copy, ${c.mode}`, async ({ freshPage: page }) => {
      await fakeClipboard(page, c.mode);
      await page.clock.install();
      const alerts: string[] = [];
      page.on("dialog", (d) => {
        alerts.push(d.message());
        void d.dismiss();
      });
      await installError(page, { storedLang: "zh" });
      await page.locator("[data-action=viewLog]").click();
      await page.locator("[data-action=copyLog]").click();
      const label = c.label === "Copy Log" ? "复制日志" : "日志已复制到剪贴板";
      await expect(page.locator("[data-action=copyLog]")).toHaveText(label);
      await expect.poll(() => alerts).toEqual(c.alert === null ? [] : [c.alert]); // English in both languages
      expect(await page.evaluate(() => (window as any).__copied)).toEqual(c.copied);
      expect(await page.locator("textarea").count()).toBe(0); // the helper area is gone
      if (c.alert === null) {
        await page.clock.runFor(2000); // the label goes back after 2 s (timed exactly in the unit tests)
        await expect(page.locator("[data-action=copyLog]")).toHaveText("复制日志");
      }
    });
  }
});

test.describe("support dialog", () => {
  test("English: e-mail only; submit, success, close, reopen empty", async ({ page }) => {
    const native = await installError(page, { rules: { submit_support_contact: { hold: true } } });
    await page.locator("[data-action=contactSupport]").click();
    const modal = page.locator(".support-modal");
    await expect(modal.locator("h2")).toHaveText("Contact Support");
    await expect(modal.locator(".support-modal-desc")).toHaveText("Leave your email and we'll get back to you as soon as possible.");
    await expect(modal.locator(".support-modal-field > span")).toHaveText(["Email"]);
    await expect(modal.locator("input[name=wechat]")).toHaveCount(0);
    const submit = modal.locator("[data-action=contactSubmit]");
    await expect(submit).toBeDisabled();
    await modal.locator("input[name=email]").fill("   ");
    await expect(submit).toBeDisabled();
    await modal.locator("input[name=email]").fill(" me@example.org ");
    await submit.click();
    await expect(submit).toHaveText("Submitting...");
    await expect(submit).toBeDisabled();
    await expect(modal.locator("input[name=email]")).toBeDisabled();
    await expect(modal.locator(".log-modal-footer [data-action=contactCancel]")).toBeDisabled();
    // Overlay and close mark are ignored while submitting.
    await page.locator(".log-modal-overlay").click({ position: { x: 5, y: 5 } });
    await modal.locator(".log-modal-close").click();
    await expect(modal).toBeVisible();
    expect((await native.callsTo("submit_support_contact"))[0]!.args).toEqual({ wechat: "", email: "me@example.org" });
    await native.release("submit_support_contact", { value: null });
    await expect(modal.locator(".support-modal-success")).toHaveText("Submitted! We'll reach out to you soon.");
    await expect(modal.locator(".log-modal-footer button")).toHaveText(["Close"]);
    await modal.locator("[data-action=contactCancel]").click();
    await expect(modal).toHaveCount(0);
    await page.locator("[data-action=contactSupport]").click();
    await expect(modal.locator("input[name=email]")).toHaveValue("");
    await expect(modal.locator(".support-modal-success")).toHaveCount(0);
  });

  test("Chinese: WeChat ID alone is enough; a failure keeps the form", async ({ page }) => {
    const native = await installError(page, { storedLang: "zh", rules: { submit_support_contact: { error: "HTTP 502" } } });
    await page.locator("[data-action=contactSupport]").click();
    const modal = page.locator(".support-modal");
    await expect(modal.locator("h2")).toHaveText("联系支持");
    await expect(modal.locator(".support-modal-field > span")).toHaveText(["微信号", "邮箱"]);
    await expect(modal.locator("input[name=wechat]")).toHaveAttribute("placeholder", "请输入微信号");
    await modal.locator("input[name=wechat]").fill("wx_kestro");
    await modal.locator("[data-action=contactSubmit]").click();
    await native.sent("submit_support_contact");
    expect((await native.callsTo("submit_support_contact"))[0]!.args).toEqual({ wechat: "wx_kestro", email: "" });
    await expect(modal.locator("[data-action=contactSubmit]")).toHaveText("提交");
    await expect(modal.locator("[data-action=contactSubmit]")).toBeEnabled();
    await expect(modal.locator("input[name=wechat]")).toHaveValue("wx_kestro");
    await expect(modal.locator(".support-modal-success")).toHaveCount(0);
  });

  test("is not offered for network and disk errors", async ({ page }) => {
    const native = await openPage(page);
    for (const code of ["NETWORK_ERROR", "DISK_ERROR"]) {
      await native.emit("install-error", code);
      await expect(page.locator(".error-actions button")).toHaveCount(3);
      await expect(page.locator("[data-action=contactSupport]")).toHaveCount(0);
    }
  });
});

test.describe("language", () => {
  test("a switch while an error shows: message stays, title and buttons switch, choice stored", async ({ page }) => {
    const native = await installError(page);
    const english = "Installation or startup error. Check the command or restart. If it persists, copy the log and send to support.";
    await expect(page.locator(".error-box > p")).toHaveText(english);
    expect(await page.evaluate(() => localStorage.getItem("kestro_lang"))).toBeNull();
    await native.emit("set-lang", "zh");
    await expect(page.locator(".installer-status")).toHaveText("安装失败");
    await expect(page.locator(".error-actions button")).toHaveText(["重试", "查看日志", "帮助文档", "联系支持"]);
    await expect(page.locator(".error-box > p")).toHaveText(english);
    expect(await page.evaluate(() => localStorage.getItem("kestro_lang"))).toBe("zh");
    expect(await native.callsTo("sync_lang")).toEqual([{ cmd: "sync_lang", args: { lang: "en" } }]);
    // An open dialog follows too.
    await page.locator("[data-action=viewLog]").click();
    await expect(page.locator(".log-modal h2")).toHaveText("服务器日志");
    await native.emit("set-lang", "de");
    await expect(page.locator(".log-modal h2")).toHaveText("Server Log");
    expect(await page.evaluate(() => localStorage.getItem("kestro_lang"))).toBe("en");
  });

  test("the stored choice wins at start; an unknown one falls back to the web view's language", async ({ browser }) => {
    for (const [stored, locale, expected] of [
      ["en", "zh-CN", "Ready to install"],
      ["fr", "zh-TW", "准备安装"],
      [undefined, "en-US", "Ready to install"],
    ] as const) {
      const context = await browser.newContext({ locale });
      const page = await context.newPage();
      const native = await openPage(page, { storedLang: stored });
      expect((await native.callsTo("sync_lang"))[0]!.args).toEqual({ lang: expected === "准备安装" ? "zh" : "en" });
      await native.emit("initial-state", INITIAL);
      await expect(page.locator(".installer-status")).toHaveText(expected);
      expect(await page.evaluate(() => localStorage.getItem("kestro_lang"))).toBe(stored ?? null);
      await context.close();
    }
  });
});
