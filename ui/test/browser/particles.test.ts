// The particle field drawn from sprites shows the picture the two paths per particle gave:
// one frame of the same particles drawn both ways, at the display densities 1 and 2.
import { build } from "esbuild";
import { join } from "node:path";
import { expect, test, UI_ROOT } from "./harness";

test("a frame from sprites matches the frame drawn with paths", async ({ browser }) => {
  const out = await build({ entryPoints: [join(UI_ROOT, "bench", "particle-match.ts")], bundle: true, write: false, format: "iife", logLevel: "warning" });
  for (const ratio of [1, 2]) {
    const context = await browser.newContext({ viewport: { width: 900, height: 600 }, deviceScaleFactor: ratio });
    const page = await context.newPage();
    await page.addScriptTag({ content: out.outputFiles[0]!.text });
    const [match, within] = await page.evaluate(() => {
      const w = window as any;
      const m = w.matchParticleFrame(7);
      return [m, w.particleFrameWithin(m)];
    });
    expect(match.drawn, "both frames show particles").toBeGreaterThan(500);
    expect(within, JSON.stringify(match)).toBe(true);
    await context.close();
  }
});
