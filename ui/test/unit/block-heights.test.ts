import { describe, expect, it } from "vitest";
import { BLOCK_LINES, BlockHeights, estimateLine, type LineMetrics } from "../../src/app/block-heights";

// Rows of 20 px, 10 characters a row; step lines ("==>") have a 6 px top margin.
const METRICS: LineMetrics = { rowHeight: 20, columns: 10, extra: (t) => (t.startsWith("==>") ? 6 : 0) };

const lines = (n: number, text = "x") => Array.from({ length: n }, () => text);

describe("estimateLine", () => {
  it.each([
    ["", 20],
    ["0123456789", 20],
    ["0123456789a", 40],
    ["x".repeat(95), 200],
    ["==> step", 26],
  ])("%j is %d px", (text, px) => {
    expect(estimateLine(text, METRICS)).toBe(px);
  });
});

describe("BlockHeights", () => {
  it("sums blocks of lines and finds the block at a height, across many blocks", () => {
    const list = lines(BLOCK_LINES * 3 + 1);
    const h = new BlockHeights(METRICS);
    h.append(list, 0, list.length);
    expect(h.blocks).toBe(4);
    expect(h.total).toBe(list.length * 20);
    expect(h.top(2)).toBe(2 * BLOCK_LINES * 20);
    expect(h.blockAt(-5)).toBe(0);
    expect(h.blockAt(BLOCK_LINES * 20 - 1)).toBe(0);
    expect(h.blockAt(BLOCK_LINES * 20)).toBe(1);
    expect(h.blockAt(1e9)).toBe(3);
  });

  it("a measured block replaces its estimate, and the blocks after it move", () => {
    const list = lines(BLOCK_LINES * 3);
    const h = new BlockHeights(METRICS);
    h.append(list, 0, list.length);
    const before = h.top(2);
    h.setMeasured(0, 123);
    expect(h.isMeasured(0)).toBe(true);
    expect(h.top(1)).toBe(123);
    expect(h.top(2)).toBe(before - BLOCK_LINES * 20 + 123);
    expect(h.total).toBe(123 + 2 * BLOCK_LINES * 20);
  });

  it("lines added in several goes give the same heights as in one go", () => {
    const list = Array.from({ length: 333 }, (_, i) => (i % 7 === 0 ? "==> step" : "y".repeat(i % 35)));
    const once = new BlockHeights(METRICS);
    once.append(list, 0, list.length);
    const pieces = new BlockHeights(METRICS);
    for (let from = 0; from < list.length; from += 17) pieces.append(list, from, Math.min(list.length, from + 17));
    for (let b = 0; b <= once.blocks; b++) expect(pieces.top(b)).toBe(once.top(b));
    expect(pieces.lines).toBe(333);
  });

  it("a line rewritten in place changes its block's estimate; a new line makes a measured block an estimate", () => {
    const list = lines(BLOCK_LINES + 2);
    const h = new BlockHeights(METRICS);
    h.append(list, 0, list.length);
    h.setMeasured(1, 40);
    list[list.length - 1] = "z".repeat(25); // three rows instead of one
    h.lineChanged(list.length - 1, "x", list[list.length - 1]!);
    expect(h.height(1)).toBe(80);
    expect(h.isMeasured(1)).toBe(false);
    h.setMeasured(1, 90);
    list.push("x");
    h.append(list, list.length - 1, list.length);
    expect(h.isMeasured(1)).toBe(false);
    expect(h.height(1)).toBe(110);
  });

  it("other metrics estimate every line again; reset forgets every line", () => {
    const list = lines(120, "x".repeat(15));
    const h = new BlockHeights(METRICS);
    h.append(list, 0, list.length);
    h.setMeasured(0, 1);
    h.remeasure({ ...METRICS, columns: 20 }, list);
    expect(h.total).toBe(120 * 20);
    expect(h.isMeasured(0)).toBe(false);
    h.reset();
    expect([h.lines, h.blocks, h.total]).toEqual([0, 0, 0]);
  });
});
