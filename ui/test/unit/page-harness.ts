// The installer page over a fake native side: every command sent is recorded, and each one
// answers by a rule (a value, an error, or "hold" until the test releases it).
import { vi } from "vitest";
import { adaptBridge } from "../../src/bridge";
import { InstallerPage, type PageEnv } from "../../src/app/page";

export type Rule = { value: unknown } | { error: unknown } | "hold";
interface Held {
  cmd: string;
  resolve(v: unknown): void;
  reject(e: unknown): void;
}

class MemoryStorage {
  data = new Map<string, string>();
  getItem(k: string) {
    return this.data.get(k) ?? null;
  }
  setItem(k: string, v: string) {
    this.data.set(k, v);
  }
}

export type Harness = ReturnType<typeof setup>;

export function setup(opts: { preferred?: string; stored?: string; rules?: Record<string, Rule>; bridge?: boolean } = {}) {
  const calls: Array<{ cmd: string; args: unknown }> = [];
  const listeners = new Map<string, Set<(p: unknown) => void>>();
  const held: Held[] = [];
  const rules: Record<string, Rule> = {
    get_initial_state: "hold",
    probe_script_url: { value: true },
    check_network: { value: true },
    get_server_status: { value: false },
    ...opts.rules,
  };
  const raw = {
    config: { helpDocsUrl: "https://www.morrowdesk.invalid/docs/faq-windows-installation" },
    invoke(cmd: string, args: unknown) {
      calls.push({ cmd, args });
      const rule = rules[cmd] ?? { value: null };
      if (rule === "hold") return new Promise((resolve, reject) => held.push({ cmd, resolve, reject }));
      if ("error" in rule) return Promise.reject(rule.error);
      return Promise.resolve(rule.value);
    },
    listen(event: string, handler: (p: unknown) => void) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(handler);
      return () => listeners.get(event)!.delete(handler);
    },
  };
  const storage = new MemoryStorage();
  if (opts.stored !== undefined) storage.setItem("kestro_lang", opts.stored);
  let clipboard: ((t: string) => Promise<void>) | null = vi.fn(async () => {});
  const env = {
    bridge: adaptBridge(opts.bridge === false ? undefined : raw),
    storage,
    preferredLanguage: opts.preferred ?? "en-US",
    openWindow: vi.fn(),
    alert: vi.fn(),
    asyncClipboard: () => clipboard,
    execCopy: vi.fn(() => true),
    console: { log: vi.fn(), error: vi.fn() },
  } satisfies PageEnv;
  const page = new InstallerPage(env);
  page.start();
  const emit = (event: string, payload: unknown = null) => {
    for (const h of [...(listeners.get(event) ?? [])]) h(payload);
  };
  const sent = (cmd: string) => calls.filter((c) => c.cmd === cmd);
  const order = () => calls.map((c) => c.cmd).filter((c) => c !== "set_ui_phase");
  const release = (cmd: string, outcome: { value: unknown } | { error: unknown }) => {
    const i = held.findIndex((h) => h.cmd === cmd);
    if (i < 0) throw new Error(`no held ${cmd}`);
    const [h] = held.splice(i, 1);
    if ("error" in outcome) h!.reject(outcome.error);
    else h!.resolve(outcome.value);
  };
  return {
    page,
    env,
    storage,
    calls,
    rules,
    listeners,
    emit,
    sent,
    order,
    release,
    setClipboard: (c: typeof clipboard) => (clipboard = c),
    /** Lets promise callbacks run. */
    settle: () => vi.advanceTimersByTimeAsync(0),
  };
}
