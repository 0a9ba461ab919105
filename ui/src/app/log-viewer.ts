// The server log viewer: the dialog's signals and what its buttons do. The text comes from the
// native side's `read_server_log`; copying goes through the web view's clipboard when it has one.
import { batch, signal, type ReadonlySignal } from "@preact/signals";
import { errorText, type Bridge } from "../bridge";
import { TEXTS, type Lang } from "../rules/texts";

export const COPIED_MS = 2000;
export const REFRESHED_MS = 1500;

export const COPY_FALLBACK_FAILED = 'Failed to copy log. Please try "View Log" and copy manually.';
export const COPY_FAILED_PREFIX = "Failed to copy log: ";

/** What the viewer needs from its surroundings: the native side and the browser's clipboard. */
export interface LogViewerEnv {
  bridge: Bridge;
  alert(message: string): void;
  /** The web view's asynchronous clipboard writer, or null when it has none. */
  asyncClipboard(): ((text: string) => Promise<void>) | null;
  /** Copies through a hidden text area and the browser's copy command; true on success. */
  execCopy(text: string): boolean;
}

export class LogViewer {
  readonly open = signal(false);
  readonly content = signal("");
  readonly filename = signal("");
  readonly filepath = signal("");
  readonly copied = signal(false);
  readonly refreshed = signal(false);
  /** Bumped by every good refresh: the view goes to the end even when the text is unchanged. */
  readonly refreshes = signal(0);

  private copiedTimer?: ReturnType<typeof setTimeout>;
  private refreshedTimer?: ReturnType<typeof setTimeout>;

  constructor(
    private readonly env: LogViewerEnv,
    private readonly lang: ReadonlySignal<Lang>,
  ) {}

  /** Clears the timers that put the buttons' labels back. */
  dispose(): void {
    clearTimeout(this.copiedTimer);
    clearTimeout(this.refreshedTimer);
  }

  private read(): Promise<unknown> {
    return this.env.bridge.invoke("read_server_log", {});
  }

  private store(answer: unknown): void {
    const a = (answer !== null && typeof answer === "object" ? answer : {}) as Record<string, unknown>;
    const text = (v: unknown): string => (typeof v === "string" ? v : "");
    batch(() => {
      this.filename.value = text(a.filename);
      this.filepath.value = text(a.filepath);
      this.content.value = text(a.content);
    });
  }

  private readFailed(e: unknown): string {
    return `${TEXTS[this.lang.peek()].logNotFound}: ${errorText(e)}`;
  }

  /** Reads the server log, then shows the viewer. */
  async show(): Promise<void> {
    try {
      this.store(await this.read());
    } catch (e) {
      batch(() => {
        this.filename.value = "";
        this.filepath.value = "";
        this.content.value = this.readFailed(e);
      });
    }
    this.open.value = true;
  }

  close(): void {
    this.open.value = false;
  }

  async refresh(): Promise<void> {
    try {
      this.store(await this.read());
    } catch (e) {
      // The file name of the last good read stays.
      this.content.value = this.readFailed(e);
      return;
    }
    batch(() => {
      this.refreshed.value = true;
      this.refreshes.value++;
    });
    clearTimeout(this.refreshedTimer);
    this.refreshedTimer = setTimeout(() => {
      this.refreshed.value = false;
    }, REFRESHED_MS);
  }

  reveal(): void {
    const path = this.filepath.peek();
    if (path === "") return;
    this.env.bridge.invoke("reveal_in_finder", { path }).catch(() => {});
  }

  async copy(): Promise<void> {
    const content = this.content.peek();
    try {
      const write = this.env.asyncClipboard();
      if (write !== null) {
        await write(content);
      } else if (!this.env.execCopy(content)) {
        this.env.alert(COPY_FALLBACK_FAILED);
        return;
      }
    } catch (e) {
      this.env.alert(COPY_FAILED_PREFIX + errorText(e));
      return;
    }
    this.copied.value = true;
    clearTimeout(this.copiedTimer);
    this.copiedTimer = setTimeout(() => {
      this.copied.value = false;
    }, COPIED_MS);
  }
}
