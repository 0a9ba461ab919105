// The contact-support dialog: what it submits in each language and how it behaves while a
// submission runs, through the page's fake native side.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setup } from "./page-harness";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("support dialog", () => {
  it("in English sends the e-mail with an empty WeChat ID, trimmed", async () => {
    const h = setup();
    h.page.support.show();
    h.page.support.wechat.value = "left over";
    h.page.support.email.value = "  me@example.org ";
    await h.page.support.submit();
    expect(h.sent("submit_support_contact")[0]!.args).toEqual({ wechat: "", email: "me@example.org" });
    expect(h.page.support.submitted.value).toBe(true);
    await h.page.support.submit();
    expect(h.sent("submit_support_contact")).toHaveLength(1);
  });

  it("in Chinese a WeChat ID alone is enough; blanks send nothing", async () => {
    const h = setup({ stored: "zh" });
    h.page.support.show();
    h.page.support.wechat.value = "   ";
    await h.page.support.submit();
    expect(h.sent("submit_support_contact")).toHaveLength(0);
    h.page.support.wechat.value = " wx_id ";
    await h.page.support.submit();
    expect(h.sent("submit_support_contact")[0]!.args).toEqual({ wechat: "wx_id", email: "" });
  });

  it("a failed submission leaves the form for another try; the overlay cannot close it meanwhile", async () => {
    const h = setup({ rules: { submit_support_contact: "hold" } });
    h.page.support.show();
    h.page.support.email.value = "me@example.org";
    const pending = h.page.support.submit();
    expect(h.page.support.submitting.value).toBe(true);
    h.page.support.dismiss();
    expect(h.page.support.open.value).toBe(true);
    h.release("submit_support_contact", { error: "HTTP 500" });
    await pending;
    const s = h.page.support;
    expect([s.submitting.value, s.submitted.value, s.email.value]).toEqual([false, false, "me@example.org"]);
    h.page.support.show();
    expect(s.email.value).toBe("");
  });
});
