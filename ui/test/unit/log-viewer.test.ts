// The server log viewer: reading, refreshing and copying the log, through the page's fake
// native side and fake timers.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { COPY_FALLBACK_FAILED } from "../../src/app/log-viewer";
import { setup } from "./page-harness";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("log viewer", () => {
  const LOG = { filename: "kestro-1.log", filepath: "C:\\logs\\kestro-1.log", content: "a\nb" };

  it("a failed refresh keeps the file name, a failed open drops it", async () => {
    const h = setup({ rules: { read_server_log: { value: LOG } } });
    await h.page.logViewer.show();
    h.rules.read_server_log = { error: "Log file not found" };
    await h.page.logViewer.refresh();
    const v = h.page.logViewer;
    expect([v.content.value, v.filename.value, v.refreshed.value]).toEqual(["Log file not found: Log file not found", "kestro-1.log", false]);
    await h.page.logViewer.show();
    expect([v.filename.value, v.filepath.value]).toEqual(["", ""]);
    h.page.logViewer.reveal();
    expect(h.sent("reveal_in_finder")).toHaveLength(0);
  });

  it("refresh shows Refreshed for 1.5 s", async () => {
    const h = setup({ rules: { read_server_log: { value: LOG } } });
    await h.page.logViewer.show();
    await h.page.logViewer.refresh();
    expect(h.page.logViewer.refreshed.value).toBe(true);
    await vi.advanceTimersByTimeAsync(1499);
    expect(h.page.logViewer.refreshed.value).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.page.logViewer.refreshed.value).toBe(false);
  });

  it("tearing the page down stops the labels' timers", async () => {
    const h = setup({ rules: { read_server_log: { value: LOG } } });
    await h.page.logViewer.refresh();
    await h.page.logViewer.copy();
    h.page.dispose();
    await vi.advanceTimersByTimeAsync(2000);
    const v = h.page.logViewer;
    expect([v.refreshed.value, v.copied.value]).toEqual([true, true]);
  });

  it("copies with the asynchronous clipboard and shows Copied for 2 s", async () => {
    const h = setup({ rules: { read_server_log: { value: LOG } } });
    const write = vi.fn(async () => {});
    h.setClipboard(write);
    await h.page.logViewer.show();
    await h.page.logViewer.copy();
    expect(write).toHaveBeenCalledWith("a\nb");
    expect(h.env.execCopy).not.toHaveBeenCalled();
    expect(h.page.logViewer.copied.value).toBe(true);
    await vi.advanceTimersByTimeAsync(2000);
    expect(h.page.logViewer.copied.value).toBe(false);
  });

  const refuse = (): Promise<void> => Promise.reject(new DOMException("Write permission denied.", "NotAllowedError"));
  const copyFails = (): boolean => false;
  const copyThrows = (): boolean => {
    throw new Error("no document");
  };
  const COPY_FAILURES: Array<[string, (() => Promise<void>) | null, (() => boolean) | null, string]> = [
    ["clipboard refuses", refuse, null, "Failed to copy log: Write permission denied."],
    ["copy command reports failure", null, copyFails, COPY_FALLBACK_FAILED],
    ["copy command throws", null, copyThrows, "Failed to copy log: no document"],
  ];
  it.each(COPY_FAILURES)("%s: alert, no Copied", async (_n, write, exec, alert) => {
    const h = setup();
    h.setClipboard(write === null ? null : vi.fn(write));
    if (exec !== null) h.env.execCopy.mockImplementation(exec);
    await h.page.logViewer.copy();
    expect(h.env.alert).toHaveBeenCalledWith(alert);
    expect(h.page.logViewer.copied.value).toBe(false);
  });

  it("falls back to the copy command without an asynchronous clipboard", async () => {
    const h = setup();
    h.setClipboard(null);
    await h.page.logViewer.copy();
    expect(h.env.execCopy).toHaveBeenCalledTimes(1);
    expect(h.env.alert).not.toHaveBeenCalled();
    expect(h.page.logViewer.copied.value).toBe(true);
  });
});
