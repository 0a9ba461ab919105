// Builds the page into dist/: index.html, app.js, app.css, icon.png and fonts/. Every
// reference is relative and the folder is flat apart from fonts/, so the native side can
// embed it and serve it from memory, and the tests can open it over file://.
import { build } from "esbuild";
import { copyFileSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { drawIcon } from "./icon.mjs";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const dist = join(root, "dist");
const started = Date.now();

rmSync(dist, { recursive: true, force: true });
mkdirSync(join(dist, "fonts"), { recursive: true });

await build({
  absWorkingDir: root,
  entryPoints: { app: "src/main.tsx" },
  outdir: dist,
  bundle: true,
  format: "iife",
  target: ["es2020", "chrome100", "safari15"],
  minify: true,
  legalComments: "none",
  jsx: "automatic",
  jsxImportSource: "preact",
  loader: { ".woff2": "file" },
  assetNames: "fonts/[name]-[hash]",
  logLevel: "warning",
});

copyFileSync(join(root, "src/index.html"), join(dist, "index.html"));
writeFileSync(join(dist, "icon.png"), drawIcon());
copyFileSync(join(root, "node_modules/@fontsource/inter/LICENSE"), join(dist, "fonts/LICENSE-Inter.txt"));
copyFileSync(
  join(root, "node_modules/@fontsource/jetbrains-mono/LICENSE"),
  join(dist, "fonts/LICENSE-JetBrainsMono.txt"),
);

console.log(`built dist/ in ${Date.now() - started} ms`);
