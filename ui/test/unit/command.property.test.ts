// Generated command lines through the command entry's parser: any text gives an answer (never
// an exception), and a well-formed command gives back exactly the values it was built from.
import fc from "fast-check";
import { describe, expect, it } from "vitest";
import { checkInstallCommand, parseInstallCommand } from "../../src/rules/command";

// ---------------------------------------------------------------- generators

/** Any UTF-16 code unit, lone surrogates included: whatever a paste can put in a JS string. */
const codeUnit = fc.integer({ min: 0, max: 0xffff }).map((c) => String.fromCharCode(c));

/** Every character JS counts as white space (`\s`, and what `trim()` removes). */
const BLANKS = [" ", "\t", "\n", "\r", "\v", "\f", "\u00a0", "\u1680", "\u2000", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000", "\ufeff"];
const blank = fc.constantFrom(...BLANKS);
const blanks = fc.array(blank, { minLength: 1, maxLength: 4 }).map((b) => b.join(""));
const WHITE = /\s/;

/** Characters that mean something to the parser's rules. */
const SIGNIFICANT = ["'", '"', "(", ")", "=", "-", "--", " ", "\t", "\n", "http://", "https://", "-BrandName", "-CommandName", "--brand-name=", "--command=", "''", "\u0000", "\ud800", "\udfff"];

/** Free text of every kind: code units, whole graphemes, and runs of the parser's own markers. */
const text = (maxLength: number) =>
  fc.oneof(
    fc.string({ unit: codeUnit, maxLength }),
    fc.string({ unit: "grapheme", maxLength }),
    fc.string({ unit: "binary", maxLength }),
    fc.array(fc.oneof(fc.constantFrom(...SIGNIFICANT), fc.string({ unit: "grapheme-ascii", maxLength: 6 })), { maxLength: 16 }).map((p) => p.join("")),
  );

/** A long run: up to tens of thousands of characters, of one piece repeated. */
const longRun = fc
  .tuple(fc.oneof(fc.constantFrom(...SIGNIFICANT, "a", "\u00e9", "\u{1F600}"), text(8).filter((s) => s !== "")), fc.integer({ min: 500, max: 20_000 }))
  .map(([piece, n]) => piece.repeat(Math.ceil(n / piece.length)).slice(0, n));

/** "powershell" in any letter case, maybe as the .exe, maybe after blanks. */
const head = fc
  .tuple(fc.option(blanks, { nil: "" }), fc.array(fc.boolean(), { minLength: 10, maxLength: 10 }), fc.constantFrom("", ".exe", ".EXE"))
  .map(([lead, upper, exe]) => lead + [..."powershell"].map((c, i) => (upper[i] ? c.toUpperCase() : c)).join("") + exe);

/** Stops the parser's address: white space, quotes and a closing parenthesis. */
const ADDRESS_END = /[\s"')]/;
const address = fc.webUrl({ withQueryParameters: true, withFragments: true });
/** What the parser takes of an address written into a command: everything up to the first stop. */
const taken = (url: string): string => {
  const scheme = url.indexOf("://") + 3;
  const stop = url.slice(scheme).search(ADDRESS_END);
  return stop < 0 ? url : url.slice(0, scheme + stop);
};

/** A name value: free text of every kind, or a long one. */
const nameValue = fc.oneof({ arbitrary: text(24), weight: 6 }, { arbitrary: longRun, weight: 1 });
const without = (...markers: string[]) => (v: string) => markers.every((m) => !v.includes(m));

interface Built {
  text: string;
  scriptUrl: string;
  brandName: string | null;
  commandName: string | null;
}

/**
 * The forms a provider publishes, each with values its rules can carry: a single-quoted
 * PowerShell value holds anything but an apostrophe; a bare one and a `--name=` one hold no
 * white space (and no quotes, which would read as the quoted form). No value holds a switch of
 * its own: the first switch anywhere in the text is the one read, even inside another value.
 */
const SWITCHES = ["-BrandName", "-CommandName", "--brand-name=", "--command="];
const quotedValue = nameValue.filter((v) => v !== "" && without("'", ...SWITCHES)(v));
const bareValue = nameValue.filter((v) => v !== "" && !WHITE.test(v) && without("'", ...SWITCHES)(v));
const longValue = nameValue.filter((v) => v !== "" && !/[\s'"]/.test(v) && without(...SWITCHES)(v));

const quotedForm = fc
  .record({ head, url: address, brand: fc.option(quotedValue), command: fc.option(quotedValue), gap1: blanks, gap2: blanks })
  .map(({ head, url, brand, command, gap1, gap2 }): Built => ({
    text:
      `${head} -ExecutionPolicy Bypass -Command "& ([scriptblock]::Create((irm '${url}')))` +
      (brand === null ? "" : ` -BrandName${gap1}'${brand}'`) +
      (command === null ? "" : ` -CommandName${gap2}'${command}'`) +
      '"',
    scriptUrl: taken(url),
    brandName: brand,
    commandName: command,
  }));

const bareForm = fc
  .record({ head, url: address, brand: fc.option(bareValue), command: fc.option(bareValue), gap1: blanks, gap2: blanks, tail: fc.option(blanks, { nil: "" }) })
  .map(({ head, url, brand, command, gap1, gap2, tail }): Built => ({
    text:
      `${head} -Command "iex (irm ${url})"` +
      (brand === null ? "" : ` -BrandName${gap1}${brand}`) +
      (command === null ? "" : ` -CommandName${gap2}${command}`) +
      tail,
    scriptUrl: taken(url),
    brandName: brand,
    commandName: command,
  }));

const longForm = fc
  .record({ head, url: address, brand: fc.option(longValue), command: fc.option(longValue), tail: fc.option(blanks, { nil: "" }) })
  .map(({ head, url, brand, command, tail }): Built => ({
    text: `${head} irm ${url} | iex` + (brand === null ? "" : ` --brand-name=${brand}`) + (command === null ? "" : ` --command=${command}`) + tail,
    scriptUrl: taken(url),
    brandName: brand,
    commandName: command,
  }));

const wellFormed = fc.oneof(quotedForm, bareForm, longForm);

/** One edit of a command line; positions are fractions of its length. */
type Edit =
  | { kind: "insert"; at: number; piece: string }
  | { kind: "delete"; at: number; length: number }
  | { kind: "replace"; at: number; piece: string }
  | { kind: "duplicate"; at: number; length: number }
  | { kind: "case"; at: number; length: number; upper: boolean };

const position = fc.double({ min: 0, max: 1, noNaN: true });
const piece = fc.oneof(fc.constantFrom(...SIGNIFICANT), text(6), { arbitrary: longRun, weight: 1 });
const edit: fc.Arbitrary<Edit> = fc.oneof(
  fc.record({ kind: fc.constant("insert" as const), at: position, piece }),
  fc.record({ kind: fc.constant("delete" as const), at: position, length: fc.integer({ min: 1, max: 12 }) }),
  fc.record({ kind: fc.constant("replace" as const), at: position, piece: fc.constantFrom(...SIGNIFICANT) }),
  fc.record({ kind: fc.constant("duplicate" as const), at: position, length: fc.integer({ min: 1, max: 40 }) }),
  fc.record({ kind: fc.constant("case" as const), at: position, length: fc.integer({ min: 1, max: 40 }), upper: fc.boolean() }),
);

function applyEdit(s: string, e: Edit): string {
  const at = Math.floor(e.at * s.length);
  switch (e.kind) {
    case "insert":
      return s.slice(0, at) + e.piece + s.slice(at);
    case "delete":
      return s.slice(0, at) + s.slice(at + e.length);
    case "replace":
      return s.slice(0, at) + e.piece + s.slice(at + 1);
    case "duplicate":
      return s.slice(0, at + e.length) + s.slice(at, at + e.length) + s.slice(at + e.length);
    case "case": {
      const part = s.slice(at, at + e.length);
      return s.slice(0, at) + (e.upper ? part.toUpperCase() : part.toLowerCase()) + s.slice(at + e.length);
    }
  }
}

/** A well-formed command with a few random edits: broken quotes, lost blanks, doubled switches. */
const nearlyWellFormed = fc
  .tuple(wellFormed, fc.array(edit, { minLength: 1, maxLength: 5 }))
  .map(([built, edits]) => edits.reduce(applyEdit, built.text));

const anyInput = fc.oneof(
  { arbitrary: text(200), weight: 4 },
  { arbitrary: nearlyWellFormed, weight: 4 },
  { arbitrary: longRun, weight: 1 },
  { arbitrary: fc.tuple(head, text(60)).map(([h, t]) => h + " " + t), weight: 2 },
);

// ---------------------------------------------------------------- properties

const RUNS = 1000;

describe("install command parser, generated input", () => {
  it("any text gets an answer: three values found in the text, or a refusal", () => {
    fc.assert(
      fc.property(anyInput, text(40), (input, other) => {
        const parsed = parseInstallCommand(input);
        expect(Object.keys(parsed).sort()).toEqual(["brandName", "commandName", "scriptUrl"]);
        for (const value of [parsed.scriptUrl, parsed.brandName, parsed.commandName]) {
          if (value === null) continue;
          expect(typeof value).toBe("string");
          expect(value).not.toBe("");
          expect(input.includes(value)).toBe(true);
        }
        if (parsed.scriptUrl !== null) expect(parsed.scriptUrl).toMatch(/^https?:\/\/[^\s"')]+$/);

        // The answer depends on this text alone, not on what was parsed before.
        parseInstallCommand(other);
        expect(parseInstallCommand(input)).toEqual(parsed);

        const checked = checkInstallCommand(input);
        const powershell = input.trim().toLowerCase().startsWith("powershell");
        if (!powershell) expect(checked).toEqual({ ok: false, error: "customCmdInvalidWindows" });
        else if (parsed.scriptUrl === null) expect(checked).toEqual({ ok: false, error: "customCmdNoUrl" });
        else expect(checked).toEqual({ ok: true, params: parsed });
      }),
      { numRuns: RUNS },
    );
  });

  it("a well-formed command gives back the address and names it was built from", () => {
    fc.assert(
      fc.property(wellFormed, (built) => {
        expect(checkInstallCommand(built.text)).toEqual({
          ok: true,
          params: { scriptUrl: built.scriptUrl, brandName: built.brandName, commandName: built.commandName },
        });
      }),
      {
        numRuns: RUNS,
        examples: [
          [
            {
              text: "\u3000PowerShell.EXE irm https://a.invalid/x'y | iex --brand-name=\u{1F600}\ud800 --command=a=b",
              scriptUrl: "https://a.invalid/x",
              brandName: "\u{1F600}\ud800",
              commandName: "a=b",
            },
          ],
        ],
      },
    );
  });

  it("an address is taken up to the first blank, quote or closing parenthesis", () => {
    fc.assert(
      fc.property(head, address, fc.constantFrom(" ", '"', "'", ")", ""), (h, url, after) => {
        expect(parseInstallCommand(`${h} irm ${url}${after}`).scriptUrl).toBe(taken(url));
      }),
      { numRuns: RUNS },
    );
  });
});
