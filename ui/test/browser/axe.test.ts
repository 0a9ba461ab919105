// Every screen and dialog, in both languages, checked by axe-core: no serious or critical
// violation. The default look keeps its own colours, some of which are below the contrast a
// user who asks for more contrast gets; so contrast is judged with `prefers-contrast: more`,
// and every other rule in both modes (the default look's scan leaves the contrast rule out:
// its findings there are known and kept). Each screen is set up once and scanned in both
// modes, with reduced motion, so that the particle field does not take the processor from the
// scan (the field is a decorative canvas hidden from assistive technology). The counts by rule of each run go to test-results/axe/<lang>-<mode>.json.
import AxeBuilder from "@axe-core/playwright";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { expect, openPage, test, UI_ROOT } from "./harness";
import { SCENES, settle } from "./scenes";

const OUT = join(UI_ROOT, "test-results", "axe");
const BLOCKING = new Set(["serious", "critical"]);
const LANG_TAG = { en: "en", zh: "zh-CN" } as const;
const MODES = ["no-preference", "more"] as const;

for (const lang of ["en", "zh"] as const) {
  test(`axe: every screen in ${lang}, default contrast and more contrast`, async ({ page }) => {
    test.setTimeout(180_000);
    const counts: Record<(typeof MODES)[number], Record<string, number>> = { "no-preference": {}, more: {} };
    const blocking: string[] = [];
    try {
      for (const [name, scene] of Object.entries(SCENES)) {
        await page.emulateMedia({ contrast: null, reducedMotion: "reduce" });
        const native = await openPage(page, { storedLang: lang });
        await scene(native, page);
        await settle(page);
        const docLang = await page.evaluate(() => document.documentElement.lang);
        if (docLang !== LANG_TAG[lang]) blocking.push(`${name}: document lang is "${docLang}"`);
        for (const contrast of MODES) {
          await page.emulateMedia({ contrast });
          await settle(page);
          const builder = new AxeBuilder({ page });
          if (contrast !== "more") builder.disableRules(["color-contrast"]);
          const result = await builder.analyze();
          for (const v of result.violations) {
            const key = `${v.id} (${v.impact})`;
            counts[contrast][key] = (counts[contrast][key] ?? 0) + v.nodes.length;
            if (BLOCKING.has(v.impact ?? "")) {
              for (const n of v.nodes) {
                blocking.push(`${name} (${contrast}): ${v.id}: ${n.target.join(" ")}: ${n.failureSummary ?? ""}`);
              }
            }
          }
        }
      }
    } finally {
      await page.emulateMedia({ contrast: null, reducedMotion: null });
      mkdirSync(OUT, { recursive: true });
      for (const contrast of MODES) {
        writeFileSync(join(OUT, `${lang}-${contrast}.json`), `${JSON.stringify(counts[contrast], null, 2)}\n`);
      }
    }
    expect(blocking).toEqual([]);
  });
}
