// The particle field's picture check for the rest benchmark: one frame drawn from sprites
// against the same frame drawn with paths as the dashboard used to, in Debian's Chromium at
// the display densities 1 and 2, for a few particle sets. Prints one line a case and a verdict;
// exits non-zero when a frame differs by more than the tolerance.
//
//   node bench/particle-frame.mjs            (CHROMIUM_PATH overrides /usr/bin/chromium)
import { chromium } from "@playwright/test";
import { build } from "esbuild";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
export async function bundle() {
  const out = await build({
    entryPoints: [join(here, "particle-match.ts")],
    bundle: true,
    write: false,
    format: "iife",
    target: "es2020",
    logLevel: "warning",
  });
  return out.outputFiles[0].text;
}

async function main() {
  const code = await bundle();
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM_PATH ?? "/usr/bin/chromium",
    args: ["--headless", "--no-sandbox", "--disable-gpu"],
  });
  let ok = true;
  try {
    for (const ratio of [1, 2]) {
      const page = await browser.newPage({ viewport: { width: 900, height: 600 }, deviceScaleFactor: ratio });
      await page.addScriptTag({ content: code });
      for (const seed of [1, 2, 3]) {
        const [m, met, tolerance] = await page.evaluate((s) => {
          const found = window.matchParticleFrame(s);
          return [found, window.particleFrameWithin(found), window.particleFrameTolerance];
        }, seed);
        ok &&= met;
        console.log(
          `particle frame, density ${ratio}, seed ${seed}: max ${m.maxDiff}, mean ${m.meanDiff} over ${m.drawn} pixels, ${m.over8} beyond 8 (tolerance max ${tolerance.maxDiff}, mean ${tolerance.meanDiff}, ${tolerance.shareOver8 * 100} % beyond 8) ${met ? "met" : "MISSED"}`,
        );
      }
      await page.close();
    }
  } finally {
    await browser.close();
  }
  process.exitCode = ok ? 0 : 1;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) await main();
