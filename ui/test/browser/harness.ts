import { expect, test as base, type Page } from "@playwright/test";
import { mkdirSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
export const UI_ROOT = join(here, "..", "..");
export const DIST = join(UI_ROOT, "dist");
export const PAGE_URL = pathToFileURL(join(DIST, "index.html")).href;
const STAND_IN = readFileSync(join(here, "stand-in.js"), "utf8");
const SHOTS = join(UI_ROOT, "artifacts", "screens");

export type Rule = { value: unknown } | { error: string } | { hold: true };
export interface Call {
  cmd: string;
  args: Record<string, unknown> | undefined;
}

export interface OpenOptions {
  /** Value put under "kestro_lang" before the page starts. */
  storedLang?: string;
  rules?: Record<string, Rule>;
  /** Leave window.__MORROWDESK__ out entirely. */
  noBridge?: boolean;
  url?: string;
}

/** Drives the stand-in native side of one page. */
export class Native {
  constructor(readonly page: Page) {}

  emit(event: string, payload: unknown = null): Promise<void> {
    return this.page.evaluate(([e, p]) => (window as any).__stand.emit(e, p), [event, payload] as const);
  }

  calls(): Promise<Call[]> {
    return this.page.evaluate(() => (window as any).__stand.calls as Call[]);
  }

  async callsTo(cmd: string): Promise<Call[]> {
    return (await this.calls()).filter((c) => c.cmd === cmd);
  }

  /** Command names in the order sent, leaving out the chatter of set_ui_phase and the
   * command entry's read-only question for the machine policies. */
  async commandOrder(): Promise<string[]> {
    return (await this.calls()).map((c) => c.cmd).filter((c) => c !== "set_ui_phase" && c !== "get_policies");
  }

  /** Waits until cmd has been sent `count` times in all, and returns those calls. */
  async sent(cmd: string, count = 1): Promise<Call[]> {
    await expect.poll(async () => (await this.callsTo(cmd)).length, { message: `${cmd} sent ${count}x` }).toBe(count);
    return this.callsTo(cmd);
  }

  async lastPhaseSent(): Promise<unknown> {
    const phases = await this.callsTo("set_ui_phase");
    return phases.at(-1)?.args?.phase;
  }

  rule(cmd: string, rule: Rule): Promise<void> {
    return this.page.evaluate(([c, r]) => {
      (window as any).__stand.rules[c] = r;
    }, [cmd, rule] as const);
  }

  release(cmd: string, outcome: { value: unknown } | { error: string }): Promise<void> {
    return this.page.evaluate(([c, o]) => (window as any).__stand.release(c, o), [cmd, outcome] as const);
  }

  async heldCount(cmd: string): Promise<number> {
    return this.page.evaluate((c) => (window as any).__stand.held.filter((h: any) => h.cmd === c).length, cmd);
  }
}

const prepared = new WeakSet<Page>();

/**
 * Loads the built page with the stand-in native side. The options travel in the query string
 * and one init script per page reads them, so a test can open the page again and again without
 * piling up init scripts.
 */
export async function openPage(page: Page, opts: OpenOptions = {}): Promise<Native> {
  if (!prepared.has(page)) {
    prepared.add(page);
    await page.addInitScript(`(() => {
      const raw = new URLSearchParams(location.search).get("stand");
      if (raw === null) return;
      const init = JSON.parse(raw);
      window.__STAND_INIT__ = init;
      if (init.storedLang === undefined) localStorage.removeItem("kestro_lang");
      else localStorage.setItem("kestro_lang", init.storedLang);
      if (!init.noBridge) {
        ${STAND_IN}
      }
    })();`);
  }
  const init = { rules: opts.rules ?? {}, storedLang: opts.storedLang, noBridge: opts.noBridge === true };
  const url = new URL(opts.url ?? PAGE_URL);
  url.searchParams.set("stand", JSON.stringify(init));
  await page.goto(url.href);
  const native = new Native(page);
  if (!opts.noBridge) {
    // The page registers its listeners right after its first render.
    await expect.poll(() => page.evaluate(() => (window as any).__stand.listenerCount("initial-state"))).toBe(1);
  }
  return native;
}

export const INITIAL = {
  installed: false,
  server_running: false,
  starting: false,
  has_install_params: false,
  network_error: false,
};

/** Saves a screenshot of the whole window under artifacts/screens/. */
export async function shot(page: Page, name: string): Promise<void> {
  mkdirSync(SHOTS, { recursive: true });
  // Two animation frames: the log view draws its lines on the next frame.
  await page.evaluate(
    () => new Promise<void>((r) => requestAnimationFrame(() => requestAnimationFrame(() => r()))),
  );
  await page.screenshot({ path: join(SHOTS, `${name}.png`), animations: "disabled" });
}

/**
 * One page for the whole worker, loaded afresh by every test (a new document, fresh local
 * storage entry, fresh stand-in): far cheaper than a browser context per test. Tests that
 * install the page clock, which cannot be removed again, ask for `freshPage` instead.
 */
export const test = base.extend<{ freshPage: Page }, { sharedPage: Page }>({
  sharedPage: [
    async ({ browser }, use) => {
      const context = await browser.newContext({ viewport: { width: 900, height: 600 }, locale: "en-US" });
      const page = await context.newPage();
      await use(page);
      await context.close();
    },
    { scope: "worker" },
  ],
  page: async ({ sharedPage }, use) => {
    await use(sharedPage);
    for (const event of ["dialog", "pageerror", "popup", "console"] as const) sharedPage.removeAllListeners(event);
    await sharedPage.unrouteAll({ behavior: "ignoreErrors" });
    const context = sharedPage.context();
    await context.unrouteAll({ behavior: "ignoreErrors" });
    for (const other of context.pages()) if (other !== sharedPage) await other.close();
  },
  freshPage: async ({ browser }, use) => {
    const context = await browser.newContext({ viewport: { width: 900, height: 600 }, locale: "en-US" });
    await use(await context.newPage());
    await context.close();
  },
});
export { expect };
