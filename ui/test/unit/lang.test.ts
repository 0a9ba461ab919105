import { describe, expect, it } from "vitest";
import { languageAtStart, languageFromCode } from "../../src/rules/lang";
import { TEXTS } from "../../src/rules/texts";

describe("language at start", () => {
  it.each([
    ["en", "zh-CN", "en"], // a stored choice wins
    ["zh", "en-US", "zh"],
    ["fr", "zh-TW", "zh"], // an unknown stored value is ignored
    [null, "zh", "zh"],
    [null, "zh-Hant-HK", "zh"],
    [null, "en-US", "en"],
    [null, "", "en"],
    [null, undefined, "en"],
    ["ZH", "de-DE", "en"], // stored values are exact
    [null, "ZH-cn", "en"],
  ] as const)("stored %s, preferred %s -> %s", (stored, preferred, lang) => {
    expect(languageAtStart(stored, preferred)).toBe(lang);
  });
});

describe("language from the tray", () => {
  it.each([
    ["zh", "zh"],
    ["en", "en"],
    ["ZH", "en"],
    ["zh-CN", "en"],
    ["de", "en"],
    [null, "en"],
    [1, "en"],
  ] as const)("%j -> %s", (code, lang) => {
    expect(languageFromCode(code)).toBe(lang);
  });
});

describe("text table", () => {
  it("both languages have every key, with texts", () => {
    expect(Object.keys(TEXTS.zh).sort()).toEqual(Object.keys(TEXTS.en).sort());
    for (const lang of ["en", "zh"] as const) {
      for (const [key, value] of Object.entries(TEXTS[lang])) {
        if (key === "networkTroubleshoot") expect(value).toHaveLength(5);
        else expect(value, `${lang}.${key}`).not.toBe("");
      }
      expect(TEXTS[lang].uninstall_failed).toContain("%s");
    }
  });
});
