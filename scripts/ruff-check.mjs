// ruff over the repository's Python: every tracked *.py file and the Python programs without
// a suffix (a `python` first line), with the settings of ruff.toml. ruff is the pinned
// @astral-sh/ruff-wasm-nodejs of ui/package.json (`npm ci` in ui/ installs it).
//   node scripts/ruff-check.mjs [ROOT]      ROOT: the tree to check (default: this repository)
// Prints each finding as `path:row:col: CODE message` and exits with 1 when there is any.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(process.argv[2] ?? path.join(here, ".."));
const require = createRequire(path.join(here, "..", "ui", "package.json"));
const { Workspace, PositionEncoding } = require("@astral-sh/ruff-wasm-nodejs");

// Node reads no TOML; Python 3.11's tomllib does. The settings are ruff.toml's own keys.
const settings = JSON.parse(
  execFileSync("python3", ["-c", "import json, sys, tomllib; print(json.dumps(tomllib.load(open(sys.argv[1], 'rb'))))",
    path.join(root, "ruff.toml")], { encoding: "utf8" }),
);
const workspace = new Workspace(settings, PositionEncoding.Utf32);

const tracked = execFileSync("git", ["-C", root, "ls-files", "-z"], { encoding: "utf8" }).split("\0").filter(Boolean);
const python = tracked.filter((file) => {
  if (file.endsWith(".py")) return true;
  if (path.basename(file).includes(".")) return false;
  try {
    return /^#!.*\bpython/.test(readFileSync(path.join(root, file), "utf8").split("\n", 1)[0]);
  } catch {
    return false; // a symlink to a folder, or a file gone from the working tree
  }
});

let findings = 0;
for (const file of python) {
  const text = readFileSync(path.join(root, file), "utf8");
  for (const d of workspace.check(text)) {
    findings += 1;
    console.log(`${file}:${d.start_location.row}:${d.start_location.column}: ${d.code ?? "syntax"} ${d.message}`);
  }
}
console.error(`ruff ${Workspace.version()}: ${python.length} files, ${findings} findings`);
process.exit(findings ? 1 : 0);
