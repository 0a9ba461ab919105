// The only way the page reaches the native side: the object the native shell injects as
// `window.__MORROWDESK__` before any page script runs.

export type Unlisten = () => void;

export interface BridgeConfig {
  helpDocsUrl?: string;
}

export interface Bridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Unlisten;
  config: BridgeConfig;
}

declare global {
  interface Window {
    __MORROWDESK__?: Partial<Bridge>;
  }
}

/** The text of a failed command, as the native side reported it. */
export function errorText(err: unknown): string {
  if (typeof err === "string") return err;
  if (err instanceof Error) return err.message;
  if (err !== null && typeof err === "object" && typeof (err as { message?: unknown }).message === "string") {
    return (err as { message: string }).message;
  }
  return String(err);
}

const MISSING = "native bridge unavailable";

/**
 * Wraps whatever was injected so that the rest of the page can rely on the contract: invoke
 * always returns a promise that rejects with a text, listen always returns a function. When the
 * page is opened on its own (no native side) every command fails and no event ever arrives, so
 * the page falls back to its idle installer screen instead of crashing.
 */
export function adaptBridge(raw: Partial<Bridge> | undefined | null): Bridge {
  const target = raw ?? {};
  const config: BridgeConfig =
    target.config !== null && typeof target.config === "object" ? target.config : {};
  return {
    config,
    invoke(cmd, args) {
      if (typeof target.invoke !== "function") return Promise.reject(MISSING);
      try {
        return Promise.resolve(target.invoke.call(target, cmd, args)).catch((e: unknown) => {
          throw errorText(e);
        });
      } catch (e) {
        return Promise.reject(errorText(e));
      }
    },
    listen(event, handler) {
      if (typeof target.listen !== "function") return () => {};
      try {
        const un: unknown = target.listen.call(target, event, handler);
        if (typeof un === "function") return un as Unlisten;
        // Some shells hand the unlisten function back through a promise.
        if (un !== null && typeof un === "object" && typeof (un as Promise<unknown>).then === "function") {
          let off: Unlisten | null = null;
          let gone = false;
          (un as Promise<unknown>).then(
            (f) => {
              if (typeof f !== "function") return;
              if (gone) (f as Unlisten)();
              else off = f as Unlisten;
            },
            () => {},
          );
          return () => {
            gone = true;
            off?.();
          };
        }
      } catch (e) {
        console.error(`[App] Failed to listen to ${event}:`, errorText(e));
      }
      return () => {};
    },
  };
}
