// Log flood benchmark: 100,000 and then 1,000,000 `install-log` events in bursts of 1,000 into
// the built page in Debian's Chromium, each size in a fresh page. Reports the total time until
// every line is in the view and the view rests at the end showing the last line, the longest
// main-thread task (from a Chromium trace, cross-checked with the Long Tasks API), the JS heap
// and the number of document nodes. Every 50 lines hold a progress bar redrawn 20 times, which
// must collapse to one line.
// Targets at both sizes: total < 20 s, longest task < 50 ms, document nodes bounded by the view
// (the same few hundred at both sizes, not growing with the log).
//
//   node bench/log-bench.mjs [EVENTS...]     (default: 100000 1000000)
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

const SIZES = process.argv.length > 2 ? process.argv.slice(2).map(Number) : [100_000, 1_000_000];
const BURST = 1_000;
const LONGEST_TASK_TARGET_MS = 50;
const TOTAL_TARGET_MS = 20_000;
/** Most document nodes the page may hold with a log of any length. */
const NODES_TARGET = 1_500;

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

function expectedLines(events) {
  const line = eval(lineSource());
  const isProgress = (s) => {
    const t = s.trim();
    return t.includes("%") && /^[#.\s0-9%]*$/.test(t);
  };
  let n = 0;
  let prev = null;
  for (let k = 0; k < events; k++) {
    const s = line(k);
    if (!(prev !== null && isProgress(s) && isProgress(prev))) n++;
    prev = s;
  }
  return n;
}

/** The last line the view must show: the last event, or the progress bar it collapsed onto. */
function lastLine(events) {
  return eval(lineSource())(events - 1);
}

async function run(browser, events) {
  const page = await browser.newPage({ viewport: { width: 900, height: 600 } });
  const cdp = await page.context().newCDPSession(page);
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
  const expected = expectedLines(events);

  await browser.startTracing(page, { categories: ["devtools.timeline", "disabled-by-default-devtools.timeline"] });
  const result = await page.evaluate(
    async ({ events, burst, expected, last, src }) => {
      const line = eval(src);
      const longTasks = [];
      const observer = new PerformanceObserver((list) => {
        for (const e of list.getEntries()) longTasks.push(e.duration);
      });
      // Tasks of the flood only: loading the page is not part of it.
      observer.observe({ type: "longtask" });
      const box = document.querySelector(".log-box");
      const view = box.querySelector(".log-lines");
      const inView = () => Number(view.dataset.lines);
      const atEnd = () => box.scrollTop + box.clientHeight >= box.scrollHeight - 2;
      // The bottom line on screen is the last line of the log.
      const showsLast = () => {
        const drawn = view.querySelectorAll(".log-line");
        const el = drawn[drawn.length - 1];
        if (el === undefined || el.textContent !== last) return false;
        const r = el.getBoundingClientRect();
        const b = box.getBoundingClientRect();
        return r.bottom <= b.bottom + 1 && r.bottom > b.top;
      };
      const macrotask = () => new Promise((r) => setTimeout(r, 0));
      let longestBurst = 0;
      let maxElements = 0;
      const t0 = performance.now();
      for (let k = 0; k < events; k += burst) {
        const b0 = performance.now();
        for (let i = k; i < k + burst; i++) window.__stand.emit("install-log", line(i));
        longestBurst = Math.max(longestBurst, performance.now() - b0);
        if ((k / burst) % 100 === 0) maxElements = Math.max(maxElements, document.getElementsByTagName("*").length);
        await macrotask();
      }
      const fed = performance.now() - t0;
      while (inView() !== expected) {
        if (performance.now() - t0 > 120_000) break;
        await new Promise((r) => requestAnimationFrame(r));
      }
      const drawn = performance.now() - t0;
      while (!(atEnd() && showsLast())) {
        if (performance.now() - t0 > 120_000) break;
        await new Promise((r) => requestAnimationFrame(r));
      }
      const settled = performance.now() - t0;
      observer.disconnect();
      let nodes = 0;
      const walker = document.createTreeWalker(document, NodeFilter.SHOW_ALL);
      while (walker.nextNode()) nodes++;
      return {
        fed,
        drawn,
        settled,
        longestBurst,
        longTasks,
        inView: inView(),
        atEnd: atEnd(),
        showsLast: showsLast(),
        elements: document.getElementsByTagName("*").length,
        maxElements: Math.max(maxElements, document.getElementsByTagName("*").length),
        nodes,
        lineElements: view.querySelectorAll(".log-line").length,
        placeholder: document.querySelector(".log-placeholder") !== null,
      };
    },
    { events, burst: BURST, expected, last: lastLine(events), src: lineSource() },
  );
  const trace = JSON.parse((await browser.stopTracing()).toString("utf8"));
  // The heap after a full collection: what the page keeps, not what it has yet to free.
  await cdp.send("HeapProfiler.collectGarbage");
  const heap = await cdp.send("Runtime.getHeapUsage");
  const counters = await cdp.send("Memory.getDOMCounters");
  await page.close();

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
  const mib = (v) => `${(v / 1048576).toFixed(1)} MiB`;
  console.log(`\nevents: ${events} in bursts of ${BURST}`);
  // Other work on the machine stretches every figure; the load average tells how much there was.
  console.log(`machine: ${cpus().length} cores, load average ${loadavg().map((l) => l.toFixed(1)).join(" ")}`);
  console.log(`log lines in the view: ${result.inView} (expected ${expected} after progress redraws collapse)`);
  console.log(`all events delivered: ${ms(result.fed)}`);
  console.log(`all lines in the view: ${ms(result.drawn)}`);
  console.log(`total (in the view, at the end, last line on screen): ${ms(result.settled)}`);
  console.log(`longest main-thread task: ${ms(longest)} (trace ${ms(longestTraceTask)}, long tasks >= 50 ms: ${result.longTasks.length}, longest burst handler ${ms(result.longestBurst)})`);
  console.log(`main thread CPU time: longest task ${ms(longestTaskCpu)}, all tasks ${ms(mainThreadCpu)}`);
  console.log(`JS heap after collection: ${mib(heap.usedSize)} used of ${mib(heap.totalSize)}`);
  console.log(`document: ${result.elements} elements, ${result.nodes} nodes (${result.lineElements} line elements; most elements during the run ${result.maxElements}); live nodes incl. detached: ${counters.nodes}`);
  console.log(`log view at the end: ${result.atEnd}, last line on screen: ${result.showsLast}`);
  const failures = [];
  if (result.inView !== expected) failures.push("line count differs: progress redraws not collapsed or lines lost");
  if (!result.atEnd || !result.showsLast) failures.push("log view not at the end with the last line on screen");
  if (result.placeholder) failures.push("placeholder still shown");
  if (longest >= LONGEST_TASK_TARGET_MS) failures.push(`longest task ${ms(longest)} >= ${LONGEST_TASK_TARGET_MS} ms`);
  if (result.settled >= TOTAL_TARGET_MS) failures.push(`total ${ms(result.settled)} >= ${TOTAL_TARGET_MS} ms`);
  if (result.maxElements > NODES_TARGET) failures.push(`${result.maxElements} elements > ${NODES_TARGET}`);
  return failures;
}

const browser = await chromium.launch({ executablePath: process.env.CHROMIUM_PATH ?? "/usr/bin/chromium", args: ARGS });
try {
  const failures = [];
  for (const events of SIZES) for (const f of await run(browser, events)) failures.push(`${events} events: ${f}`);
  if (failures.length) {
    console.log(`\nFAILED: ${failures.join("; ")}`);
    process.exitCode = 1;
  } else {
    console.log("\ntargets met");
  }
} finally {
  await browser.close();
}
