import { describe, expect, it } from "vitest";
import { progressView, readProgress } from "../../src/rules/progress";

const PREP = "getting ready";

describe("progressView", () => {
  // step, total, label -> width %, percentage text, count, label
  const CASES: Array<[number, number, string, number, string, string | null, string]> = [
    [0, 0, "", 8, "...", null, PREP], // nothing reported yet
    [0, 5, "Running", 8, "...", null, PREP], // step 0 is never shown, whatever its total
    [1, 50, "Downloading", 4, "2%", "1 / 50", "Downloading"], // minimum width, true percentage
    [1, 30, "x", 4, "3%", "1 / 30", "x"], // 3.33 % still drawn at 4 %
    [2, 5, "Installing", 40, "40%", "2 / 5", "Installing"],
    [5, 5, "Done", 100, "100%", "5 / 5", "Done"],
    [1, 3, "a", 100 / 3, "33%", "1 / 3", "a"], // unrounded width
    [2, 3, "a", (2 / 3) * 100, "67%", "2 / 3", "a"],
    [1, 8, "half", 12.5, "13%", "1 / 8", "half"], // 12.5 rounds up
    [7, 200, "half", 4, "4%", "7 / 200", "half"], // 3.5 rounds up
    [23, 40, "half", 57.5, "58%", "23 / 40", "half"], // 57.5 exactly, though 23 / 40 * 100 is not
    [69, 120, "half", 57.5, "58%", "69 / 120", "half"],
    [3, 0, "Starting server", 8, "...", null, "Starting server"], // no total: no count
    [2, 5, "", 40, "40%", "2 / 5", ""], // empty label: line left out
  ];
  it.each(CASES)("step %i of %i (%s)", (step, total, label, width, pct, count, shownLabel) => {
    const v = progressView({ step, total, label }, PREP);
    expect(v.widthPercent).toBeCloseTo(width, 10);
    expect(v.percentText).toBe(pct);
    expect(v.count).toBe(count);
    expect(v.label).toBe(shownLabel);
  });

  it("rounds every exact half of small step counts upwards", () => {
    const wrong: string[] = [];
    for (let total = 1; total <= 400; total++) {
      for (let step = 1; step <= total; step++) {
        // Integer half-up: floor((200 step + total) / (2 total)).
        const expected = `${Math.floor((200 * step + total) / (2 * total))}%`;
        const got = progressView({ step, total, label: "x" }, PREP).percentText;
        if (got !== expected) wrong.push(`${step}/${total}: ${got}`);
      }
    }
    expect(wrong).toEqual([]);
  });
});

describe("readProgress", () => {
  it("keeps a well-formed payload", () => {
    expect(readProgress({ step: 6, total: 6, label: "Starting server" })).toEqual({ step: 6, total: 6, label: "Starting server" });
  });
  it.each([null, "x", 3, { step: "2", total: null, label: 7 }])("treats malformed fields as absent: %j", (p) => {
    expect(readProgress(p)).toEqual({ step: 0, total: 0, label: "" });
  });
});
