// Every screen and dialog, in both languages, checked by axe-core: no serious or critical
// violation. The default look keeps its own colours, some of which are below the contrast a
// user who asks for more contrast gets; so contrast is judged with `prefers-contrast: more`,
// and every other rule in both modes. The counts by rule of each run go to
// test-results/axe/<lang>-<mode>.json.
import AxeBuilder from "@axe-core/playwright";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { expect, openPage, test, UI_ROOT } from "./harness";
import { SCENES, settle } from "./scenes";

const OUT = join(UI_ROOT, "test-results", "axe");
const BLOCKING = new Set(["serious", "critical"]);
const LANG_TAG = { en: "en", zh: "zh-CN" } as const;

for (const lang of ["en", "zh"] as const) {
  for (const contrast of ["no-preference", "more"] as const) {
    test(`axe: every screen in ${lang}, contrast ${contrast}`, async ({ page }) => {
      test.setTimeout(120_000);
      const counts: Record<string, number> = {};
      const blocking: string[] = [];
      await page.emulateMedia({ contrast });
      try {
        for (const [name, scene] of Object.entries(SCENES)) {
          const native = await openPage(page, { storedLang: lang });
          await scene(native, page);
          await settle(page);
          const docLang = await page.evaluate(() => document.documentElement.lang);
          if (docLang !== LANG_TAG[lang]) blocking.push(`${name}: document lang is "${docLang}"`);
          const result = await new AxeBuilder({ page }).analyze();
          for (const v of result.violations) {
            counts[`${v.id} (${v.impact})`] = (counts[`${v.id} (${v.impact})`] ?? 0) + v.nodes.length;
            const judged = contrast === "more" || v.id !== "color-contrast";
            if (judged && BLOCKING.has(v.impact ?? "")) {
              for (const n of v.nodes) blocking.push(`${name}: ${v.id}: ${n.target.join(" ")}: ${n.failureSummary ?? ""}`);
            }
          }
        }
      } finally {
        await page.emulateMedia({ contrast: null });
        mkdirSync(OUT, { recursive: true });
        writeFileSync(join(OUT, `${lang}-${contrast}.json`), `${JSON.stringify(counts, null, 2)}\n`);
      }
      expect(blocking).toEqual([]);
    });
  }
}
