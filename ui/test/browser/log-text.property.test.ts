// Whatever text the native side sends is shown as that text and never read as markup: the
// install log view and the server log viewer, fed generated lines (tags, entities, control
// characters, lone surrogates, progress bars). Neither view cleans its text, so what is shown
// must be exactly what was sent.
//
// Each run's text goes into the page as one JSON string, lone surrogates as escapes, and is
// compared there with what the view shows.
import fc from "fast-check";
import { appendLogLine, lineClassName } from "../../src/rules/log";
import { expect, INITIAL, openPage, test } from "./harness";

/** Any UTF-16 code unit, lone surrogates included. */
const codeUnit = fc.integer({ min: 0, max: 0xffff }).map((c) => String.fromCharCode(c));

/** Pieces that would turn into elements, entities or trouble if the text were read as markup. */
const HOSTILE = [
  "<script>window.__injected = 1</script>",
  '<img src=x onerror="window.__injected = 1">',
  "<svg onload=window.__injected=1>",
  '<iframe srcdoc="<b>x</b>"></iframe>',
  "<b>",
  "</b>",
  "</div>",
  '"><b>x</b>',
  '<div class="log-line log-error">',
  "<style>*{display:none}</style>",
  "<!--",
  "-->",
  "<![CDATA[",
  "]]>",
  "&lt;",
  "&amp;",
  "&#60;",
  "&#x3C;script&#x3E;",
  "&nbsp;",
  "\u0000",
  "\u0008",
  "\u001b[31m",
  "\u001b[0m",
  "\r",
  "\n",
  "\r\n",
  "\t",
  "\u007f",
  "\u0085",
  "\u00a0",
  "\u200b",
  "\u202e",
  "\u2028",
  "\ufeff",
  "\ud800",
  "\udfff",
  "\udbff\udfff",
  "==>",
  "[i]",
  "[+]",
  "[x]",
  "#",
  "%",
  " ",
];

/** A long text: one short piece repeated to thousands of characters. */
const longRun = fc
  .tuple(fc.oneof(fc.constantFrom(...HOSTILE), fc.string({ unit: codeUnit, minLength: 1, maxLength: 12 })), fc.integer({ min: 1000, max: 10_000 }))
  .map(([piece, n]) => piece.repeat(Math.ceil(n / piece.length)).slice(0, n));

const anyText = (maxLength: number) =>
  fc.oneof(
    { arbitrary: fc.string({ unit: codeUnit, maxLength }), weight: 3 },
    { arbitrary: fc.string({ unit: "grapheme", maxLength }), weight: 2 },
    {
      arbitrary: fc
        .array(fc.oneof(fc.constantFrom(...HOSTILE), fc.string({ unit: "grapheme-ascii", maxLength: 6 })), { maxLength: 14 })
        .map((parts) => parts.join("")),
      weight: 4,
    },
    { arbitrary: longRun, weight: 1 },
  );

/** A redrawn text progress bar, which the log view collapses onto the bar before it. */
const progressLine = fc
  .tuple(fc.integer({ min: 0, max: 30 }), fc.integer({ min: 0, max: 100 }), fc.constantFrom("", " ", "\t"))
  .map(([done, pct, pad]) => `${pad}${"#".repeat(done)}${".".repeat(30 - done)} ${pct}%`);

const logLine = fc.oneof({ arbitrary: anyText(80), weight: 5 }, { arbitrary: progressLine, weight: 2 });

/**
 * One run of the install log: the log is cleared (as an uninstall starts), then batches of lines
 * arrive, each drawn in a frame of its own. The first batch may start with up to a few hundred
 * ordinary lines, so the generated ones also land at and across the view's block boundaries.
 */
const logRun = fc.record({
  earlier: fc.oneof({ arbitrary: fc.constant(0), weight: 2 }, { arbitrary: fc.integer({ min: 1, max: 450 }), weight: 1 }),
  batches: fc.array(fc.array(logLine, { minLength: 1, maxLength: 4 }), { minLength: 1, maxLength: 3 }),
});

// Each property drives one page; a run costs a frame or two, so a few hundred take seconds.
const LOG_RUNS = 200;
const VIEWER_RUNS = 200;

test("install log view: every line is shown as its own text, never as markup", async ({ page }) => {
  test.setTimeout(120_000);
  const errors: string[] = [];
  page.on("pageerror", (e) => errors.push(e.message));
  const native = await openPage(page);
  await native.emit("initial-state", { ...INITIAL, starting: true });
  await expect(page.locator(".log-lines")).toHaveCount(1);

  await fc.assert(
    fc.asyncProperty(logRun, async ({ earlier, batches }) => {
      // What the view must show after each batch, by the buffer's own rule (a bar redrawn after
      // a bar replaces it): the line before the batch, which it may have replaced, and every
      // line after.
      const shown: string[] = [];
      const steps = batches.map((batch, i) => {
        const sent = i === 0 ? Array.from({ length: earlier }, (_, n) => `earlier line ${n}`).concat(batch) : batch;
        const from = Math.max(0, shown.length - 1);
        for (const l of sent) appendLogLine(shown, l);
        const tail = shown.slice(from).map((l) => ({ text: l, className: lineClassName(l) }));
        return { sent, from, count: shown.length, tail };
      });
      const problems = await page.evaluate(async (wire) => {
        type Step = { sent: string[]; from: number; count: number; tail: Array<{ text: string; className: string }> };
        const steps = JSON.parse(wire) as Step[];
        const stand = (window as any).__stand;
        const host = document.querySelector(".log-lines")!;
        // The view keeps only the blocks on screen in the document; each block says which line
        // it starts with. Following the end, the lines of the last batch are among them.
        const drawn = () => {
          const byIndex: Element[] = [];
          for (const block of host.querySelectorAll<HTMLElement>(":scope > .log-block")) {
            const first = Number(block.dataset.first);
            [...block.children].forEach((el, i) => (byIndex[first + i] = el));
          }
          return byIndex;
        };
        const lineCount = () => Number((host as HTMLElement).dataset.lines);
        const boxHeight = host.parentElement!.clientHeight;
        const out: string[] = [];
        delete (window as any).__injected;
        stand.emit("start-uninstall", null);
        for (const [step, { sent, from, count, tail: want }] of steps.entries()) {
          for (const line of sent) stand.emit("install-log", line);
          // Following the end, the view draws at least the lines that fill its last screen: of the
          // last five, every one that the drawn lines below it do not already push off the box.
          const mustBeDrawn = (els: Element[], i: number): boolean => {
            if (i < count - 5) return false;
            let below = 0;
            for (let j = i + 1; j < count; j++) below += els[j]?.getBoundingClientRect().height ?? 0;
            return below < boxHeight;
          };
          const matches = (): boolean => {
            const els = drawn();
            return lineCount() === count && want.every((w, i) => !mustBeDrawn(els, from + i) || els[from + i]?.textContent === w.text);
          };
          // The view draws in the next animation frame (its request is older than this one, so
          // it runs first); wait for that frame, then for the lines, with a bound.
          const deadline = performance.now() + 2000;
          do await new Promise((r) => requestAnimationFrame(r));
          while (!matches() && performance.now() < deadline);

          const at = `after batch ${step + 1}`;
          const els = drawn();
          if (lineCount() !== count) out.push(`${at}: ${lineCount()} lines in the view, ${count} expected`);
          want.forEach((w, i) => {
            const el = els[from + i];
            const line = `${at}: line ${from + i + 1}`;
            if (el === undefined) {
              if (mustBeDrawn(els, from + i)) out.push(`${line} is not drawn`);
              return;
            }
            if (el.textContent !== w.text) out.push(`${line} reads ${JSON.stringify(el.textContent)}, not ${JSON.stringify(w.text)}`);
            if (el.className !== w.className) out.push(`${line} has class ${JSON.stringify(el.className)}, not ${JSON.stringify(w.className)}`);
            if (el.childElementCount !== 0) out.push(`${line} holds elements: ${el.innerHTML}`);
            if ([...el.childNodes].some((n) => n.nodeType !== Node.TEXT_NODE)) out.push(`${line} holds a node that is not text`);
          });
          // The view's own structure only: blocks of line elements, nothing further down.
          const blocks = host.querySelectorAll(":scope > .log-block").length;
          if (host.children.length !== blocks) out.push(`${at}: the view holds something other than its blocks`);
          const lineEls = host.querySelectorAll(":scope > .log-block > div").length;
          const all = host.querySelectorAll("*").length;
          if (all !== blocks + lineEls) out.push(`${at}: ${all - blocks - lineEls} elements made from the text`);
          if ((window as any).__injected !== undefined) out.push(`${at}: text ran as script`);
          if (out.length > 0) break;
        }
        return out;
      }, JSON.stringify(steps));
      expect(problems).toEqual([]);
    }),
    {
      numRuns: LOG_RUNS,
      examples: [
        [{ earlier: 0, batches: [["<b>bold</b> & <script>window.__injected = 1</script>", '<img src=x onerror="window.__injected = 1">']] }],
        [{ earlier: 0, batches: [["\ud800 lone \udfff surrogates\u0000\u001b[31m", "&lt;b&gt; &amp;amp;", "==> <i>step</i>"]] }],
        // A bar redrawn in a later frame, with new lines after it in that frame.
        [{ earlier: 199, batches: [["## 10%"], ["#### 20%", "<b>50%</b>", "###### 60%"], ["######## 80%"]] }],
        // A last line taller than the box and its overscan, starting a block of its own: the
        // lines before it are off screen.
        [{ earlier: 446, batches: [["a", "b", "c", "d", "<b>".repeat(3334)]] }],
      ],
    },
  );
  expect(await page.locator("img, iframe, svg, b, style").count()).toBe(0);
  expect(errors).toEqual([]);
});

test("server log viewer: the file name and content are shown as their own text, never as markup", async ({ page }) => {
  test.setTimeout(120_000);
  const errors: string[] = [];
  page.on("pageerror", (e) => errors.push(e.message));
  const native = await openPage(page);
  await native.emit("show-dashboard", true);
  await expect(page.locator("[data-action=openInBrowser]")).toBeVisible();

  // The dialog's own elements, counted once with plain text.
  await native.emit("show-log");
  await expect(page.locator(".log-modal-content")).toHaveText("server line 1\nserver line 2\nserver ready");
  const ownElements = await page.locator(".log-modal-overlay").evaluate((el) => el.querySelectorAll("*").length);
  await page.locator(".log-modal-close").click();
  await expect(page.locator(".log-modal")).toHaveCount(0);

  const logFile = fc.record({ filename: anyText(40).filter((s) => s !== ""), content: anyText(400) });
  await fc.assert(
    fc.asyncProperty(logFile, logFile, async (opened, refreshed) => {
      const problems = await page.evaluate(
        async ({ wire, ownElements }) => {
          type LogFile = { filename: string; content: string };
          const { opened, refreshed } = JSON.parse(wire) as { opened: LogFile; refreshed: LogFile };
          /** Resolves once cond() holds, checked on every change to the page; false after 2 s. */
          const until = (cond: () => boolean): Promise<boolean> =>
            new Promise((resolve) => {
              if (cond()) return resolve(true);
              const finish = (v: boolean) => {
                observer.disconnect();
                clearTimeout(timer);
                resolve(v);
              };
              const observer = new MutationObserver(() => {
                if (cond()) finish(true);
              });
              const timer = setTimeout(() => finish(cond()), 2000);
              observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
            });
          const stand = (window as any).__stand;
          delete (window as any).__injected;
          const answer = (f: LogFile) => ({ ...f, filepath: "\\\\wsl.localhost\\Ubuntu\\root\\.kestro\\logger\\" + f.filename });
          const out: string[] = [];
          // A large log is shown line by line with only the lines on screen in the document: each
          // drawn line must be its line of the text, and the view must be at the last one.
          const lineView = (body: Element | null) => body?.querySelector<HTMLElement>(":scope > .log-modal-lines") ?? null;
          const linesOf = (content: string) => {
            const l = content.split("\n");
            if (l.length > 1 && l.at(-1) === "") l.pop();
            return l;
          };
          const lineProblems = (host: HTMLElement, content: string): string[] => {
            const want = linesOf(content);
            const problems: string[] = [];
            if (Number(host.dataset.lines) !== want.length) problems.push(`${host.dataset.lines} lines, ${want.length} expected`);
            let lastDrawn = false;
            for (const block of host.children) {
              const first = Number((block as HTMLElement).dataset.first);
              [...block.children].forEach((el, i) => {
                if (el.textContent !== want[first + i]) problems.push(`line ${first + i + 1} reads ${JSON.stringify(el.textContent)}`);
                if (el.childElementCount !== 0) problems.push(`line ${first + i + 1} holds elements: ${el.innerHTML}`);
                if (first + i === want.length - 1) lastDrawn = true;
              });
            }
            if (!lastDrawn) problems.push("the last line is not drawn");
            return problems;
          };
          const shows = (content: string): boolean => {
            const body = document.querySelector(".log-modal-content");
            const host = lineView(body);
            return host === null ? body?.textContent === content : lineProblems(host, content).length === 0;
          };
          const check = (when: string, want: LogFile) => {
            const overlay = document.querySelector(".log-modal-overlay");
            const body = document.querySelector(".log-modal-content");
            const name = document.querySelector(".log-modal-filename");
            if (overlay === null || body === null || name === null) {
              out.push(`${when}: the dialog is not shown`);
              return;
            }
            const host = lineView(body);
            const parts: Array<readonly [string, Element, string]> = [["file name", name, want.filename]];
            if (host === null) parts.push(["content", body, want.content]);
            else for (const p of lineProblems(host, want.content)) out.push(`${when}: content: ${p}`);
            for (const [part, el, value] of parts) {
              if (el.textContent !== value) out.push(`${when}: ${part} reads ${JSON.stringify(el.textContent)}, not ${JSON.stringify(value)}`);
              if (el.childElementCount !== 0) out.push(`${when}: ${part} holds elements: ${el.innerHTML}`);
            }
            // The line view's own elements: itself, its blocks and one element per drawn line.
            const viewElements = host === null ? 0 : host.querySelectorAll("*").length + 1;
            const lineElements = host === null ? 0 : 1 + host.children.length + host.querySelectorAll(":scope > .log-block > div").length;
            if (viewElements !== lineElements) out.push(`${when}: ${viewElements - lineElements} elements made from the text`);
            const all = overlay.querySelectorAll("*").length - viewElements;
            if (all !== ownElements) out.push(`${when}: ${all} elements in the dialog, ${ownElements} its own`);
          };

          // Opened afresh: the dialog's first drawing.
          stand.rules.read_server_log = { value: answer(opened) };
          stand.emit("show-log");
          await until(() => shows(opened.content));
          check("opened", opened);

          // Refreshed: the same dialog redrawn with new text.
          stand.rules.read_server_log = { value: answer(refreshed) };
          (document.querySelector("[data-action=refreshLog]") as HTMLButtonElement).click();
          await until(
            () =>
              shows(refreshed.content) &&
              document.querySelector(".log-modal-filename")?.textContent === refreshed.filename,
          );
          check("refreshed", refreshed);

          (document.querySelector(".log-modal-close") as HTMLButtonElement).click();
          if (!(await until(() => document.querySelector(".log-modal") === null))) out.push("the dialog did not close");
          if ((window as any).__injected !== undefined) out.push("text ran as script");
          return out;
        },
        { wire: JSON.stringify({ opened, refreshed }), ownElements },
      );
      expect(problems).toEqual([]);
    }),
    {
      numRuns: VIEWER_RUNS,
      examples: [
        [
          { filename: "<b>x</b>.log", content: "<script>window.__injected = 1</script>\n<img src=x onerror=\"window.__injected = 1\">" },
          { filename: "\ud800.log", content: "&lt;b&gt;\u0000\r\n\udfff<!-- -->" },
        ],
      ],
    },
  );
  expect(errors).toEqual([]);
});
