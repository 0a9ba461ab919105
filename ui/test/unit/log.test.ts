import { describe, expect, it } from "vitest";
import { appendLogLine, isProgressLine, lineClassName, lineKind } from "../../src/rules/log";

describe("isProgressLine", () => {
  it.each([
    ["########## 40%", true],
    ["  ### 100%  ", true],
    ["..... 5.5%", true],
    ["\t42%", true],
    ["%", true],
    ["##########", false], // no percent sign
    ["Downloading 40%", false], // words
    ["[#####] 40%", false], // brackets are not bar characters
    ["40 % -", false],
    ["", false],
  ])("%j -> %s", (line, expected) => {
    expect(isProgressLine(line)).toBe(expected);
  });
});

describe("appendLogLine", () => {
  const feed = (...lines: string[]): string[] => {
    const out: string[] = [];
    for (const l of lines) appendLogLine(out, l);
    return out;
  };

  it("a redrawn bar replaces the bar before it", () => {
    expect(feed("###  40%", "######## 80%")).toEqual(["######## 80%"]);
  });
  it("many redraws leave one line, after the text before them", () => {
    expect(feed("Downloading", "# 10%", "## 20%", "### 30%", "#### 100%")).toEqual(["Downloading", "#### 100%"]);
  });
  it("the first bar after an ordinary line is appended", () => {
    expect(feed("==> Step", "# 10%")).toEqual(["==> Step", "# 10%"]);
  });
  it("a line of words ending in a percentage is appended", () => {
    expect(feed("# 10%", "Downloaded 40%")).toEqual(["# 10%", "Downloaded 40%"]);
  });
  it("a bar after a words-with-percent line is appended", () => {
    expect(feed("Downloaded 40%", "## 50%")).toEqual(["Downloaded 40%", "## 50%"]);
  });
  it("bars separated by a line are kept apart", () => {
    expect(feed("# 10%", "next file", "# 10%")).toEqual(["# 10%", "next file", "# 10%"]);
  });
  it("reports whether it replaced", () => {
    const lines = ["# 1%"];
    expect(appendLogLine(lines, "## 2%")).toBe(true);
    expect(appendLogLine(lines, "text")).toBe(false);
  });
});

describe("line classes", () => {
  it.each([
    ["==> Running installer", "step", "log-line log-step"],
    ["==> Warning: slow disk", "step", "log-line log-step"],
    ["  ==> indented", "plain", "log-line"], // the step marker is not trimmed
    ["[i] Fetching", "info", "log-line log-info"],
    ["  [+] Installed", "success", "log-line log-success"],
    ["\t[x] Failed", "error", "log-line log-error"],
    ["[error] server did not start", "plain", "log-line"],
    ["Installing [+] later", "plain", "log-line"],
    ["", "plain", "log-line"],
  ])("%j is %s", (line, kind, cls) => {
    expect(lineKind(line)).toBe(kind);
    expect(lineClassName(line)).toBe(cls);
  });
});
