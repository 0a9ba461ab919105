// Log flood benchmark: 100,000 `install-log` events in bursts of 1,000 into the built page in
// Debian's Chromium. Reports the total time until every line is drawn and the view rests at the
// end, and the longest main-thread task (from a Chromium trace, cross-checked with the Long
// Tasks API). Every 50 lines hold a progress bar redrawn 20 times, which must collapse to one
// line. Targets: longest task < 100 ms, total < 5 s.
import { chromium } from "@playwright/test";
import { readFileSync } from "node:fs";
import { cpus, loadavg } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, "..");
const PAGE_URL = pathToFileURL(join(root, "dist", "index.html")).href;
const STAND_IN = readFileSync(join(root, "test", "browser", "stand-in.js"), "utf8");
const ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

const EVENTS = 100_000;
const BURST = 1_000;
const LONGEST_TASK_TARGET_MS = 100;
const TOTAL_TARGET_MS = 5_000;

/** The k-th output line: steps, markers, long wrapping lines and progress-bar redraws. */
function lineSource() {
  return `(k) => {
    const r = k % 50;
    if (r >= 20 && r < 40) { const p = (r - 19) * 5; return "#".repeat(p / 5) + " " + p + "%"; }
    if (k % 100 === 0) return "==> Step " + k / 100;
    if (r === 1) return "  [i] fetching package " + k;
    if (r === 2) return "[+] unpacked " + k;
    if (r === 7) return "line " + k + " " + "x".repeat(180);
    return "Setting up component number " + k + " of the Morrowdesk server...";
  }`;
}

function expectedLines() {
  const line = eval(lineSource());
  const isProgress = (s) => {
    const t = s.trim();
    return t.includes("%") && /^[#.\s0-9%]*$/.test(t);
  };
  let n = 0;
  let prev = null;
  for (let k = 0; k < EVENTS; k++) {
    const s = line(k);
    if (!(prev !== null && isProgress(s) && isProgress(prev))) n++;
    prev = s;
  }
  return n;
}

const browser = await chromium.launch({ executablePath: process.env.CHROMIUM_PATH ?? "/usr/bin/chromium", args: ARGS });
try {
  const page = await browser.newPage({ viewport: { width: 900, height: 600 } });
  await page.addInitScript({ content: STAND_IN });
  await page.goto(PAGE_URL);
  await page.waitForFunction(() => window.__stand.listenerCount("install-log") === 1);
  await page.evaluate(() =>
    window.__stand.emit("initial-state", {
      installed: false,
      server_running: false,
      starting: true,
      has_install_params: false,
      network_error: false,
    }),
  );
  await page.waitForSelector(".log-box");
  const expected = expectedLines();

  await browser.startTracing(page, { categories: ["devtools.timeline", "disabled-by-default-devtools.timeline"] });
  const result = await page.evaluate(
    async ({ events, burst, expected, src }) => {
      const line = eval(src);
      const longTasks = [];
      const observer = new PerformanceObserver((list) => {
        for (const e of list.getEntries()) longTasks.push(e.duration);
      });
      observer.observe({ type: "longtask", buffered: true });
      const box = document.querySelector(".log-box");
      const lines = () => box.querySelectorAll(".log-lines .log-line").length;
      const atEnd = () => box.scrollTop + box.clientHeight >= box.scrollHeight - 2;
      const macrotask = () => new Promise((r) => setTimeout(r, 0));
      let longestBurst = 0;
      const t0 = performance.now();
      for (let k = 0; k < events; k += burst) {
        const b0 = performance.now();
        for (let i = k; i < k + burst; i++) window.__stand.emit("install-log", line(i));
        longestBurst = Math.max(longestBurst, performance.now() - b0);
        await macrotask();
      }
      const fed = performance.now() - t0;
      while (lines() !== expected) {
        if (performance.now() - t0 > 60_000) break;
        await new Promise((r) => requestAnimationFrame(r));
      }
      const drawn = performance.now() - t0;
      while (!atEnd()) {
        if (performance.now() - t0 > 60_000) break;
        await new Promise((r) => requestAnimationFrame(r));
      }
      const settled = performance.now() - t0;
      observer.disconnect();
      return {
        fed,
        drawn,
        settled,
        longestBurst,
        longTasks,
        domLines: lines(),
        atEnd: atEnd(),
        placeholder: document.querySelector(".log-placeholder") !== null,
      };
    },
    { events: EVENTS, burst: BURST, expected, src: lineSource() },
  );
  const trace = JSON.parse((await browser.stopTracing()).toString("utf8"));
  const traceEvents = trace.traceEvents ?? trace;
  const mainThreads = new Set(
    traceEvents
      .filter((e) => e.name === "thread_name" && e.args?.name === "CrRendererMain")
      .map((e) => `${e.pid}:${e.tid}`),
  );
  // dur is wall time; tdur is the thread's own CPU time, which other load does not stretch.
  let longestTraceTask = 0;
  let longestTaskCpu = 0;
  let mainThreadCpu = 0;
  for (const e of traceEvents) {
    if (e.name === "RunTask" && e.ph === "X" && mainThreads.has(`${e.pid}:${e.tid}`)) {
      longestTraceTask = Math.max(longestTraceTask, (e.dur ?? 0) / 1000);
      longestTaskCpu = Math.max(longestTaskCpu, (e.tdur ?? 0) / 1000);
      mainThreadCpu += (e.tdur ?? 0) / 1000;
    }
  }
  const longestLongTask = result.longTasks.length ? Math.max(...result.longTasks) : 0;
  const longest = Math.max(longestTraceTask, longestLongTask);
  const ms = (v) => `${v.toFixed(0)} ms`;
  console.log(`events: ${EVENTS} in bursts of ${BURST}`);
  // Other work on the machine stretches every figure; the load average tells how much there was.
  console.log(`machine: ${cpus().length} cores, load average ${loadavg().map((l) => l.toFixed(1)).join(" ")}`);
  console.log(`log lines drawn: ${result.domLines} (expected ${expected} after progress redraws collapse)`);
  console.log(`all events delivered: ${ms(result.fed)}`);
  console.log(`all lines drawn: ${ms(result.drawn)}`);
  console.log(`total (drawn and scrolled to the end): ${ms(result.settled)}`);
  console.log(`longest main-thread task: ${ms(longest)} (trace ${ms(longestTraceTask)}, long tasks >= 50 ms: ${result.longTasks.length}, longest burst handler ${ms(result.longestBurst)})`);
  console.log(`main thread CPU time: longest task ${ms(longestTaskCpu)}, all tasks ${ms(mainThreadCpu)}`);
  console.log(`log view at the end: ${result.atEnd}`);
  const failures = [];
  if (result.domLines !== expected) failures.push("line count differs: progress redraws not collapsed or lines lost");
  if (!result.atEnd) failures.push("log view not scrolled to the end");
  if (result.placeholder) failures.push("placeholder still shown");
  if (longest >= LONGEST_TASK_TARGET_MS) failures.push(`longest task ${ms(longest)} >= ${LONGEST_TASK_TARGET_MS} ms`);
  if (result.settled >= TOTAL_TARGET_MS) failures.push(`total ${ms(result.settled)} >= ${TOTAL_TARGET_MS} ms`);
  if (failures.length) {
    console.log(`FAILED: ${failures.join("; ")}`);
    process.exitCode = 1;
  } else {
    console.log("targets met");
  }
} finally {
  await browser.close();
}
