import { effect, useComputed } from "@preact/signals";
import { Component } from "preact";
import type { LogBuffer } from "../app/log-buffer";
import { lineClassName } from "../rules/log";
import { TEXTS, type Lang } from "../rules/texts";

/** Longest wait for an animation frame before the view catches up anyway (hidden window). */
const CATCH_UP_MS = 100;

/**
 * Brings the end of the log into view: smoothly while the view is following along, at once
 * when it is more than a screen behind (a flood of output would otherwise keep a long
 * animation running behind the newest line).
 */
function followEnd(scroller: HTMLElement | null): void {
  if (scroller === null) return;
  const target = scroller.scrollHeight - scroller.clientHeight;
  const behind = target - scroller.scrollTop;
  if (behind <= 0) return;
  scroller.scrollTo({ top: target, behavior: behind > scroller.clientHeight ? "auto" : "smooth" });
}

interface LinesProps {
  buffer: LogBuffer;
}

/** Lines per block of the log view. */
const BLOCK_LINES = 200;
/**
 * Most lines added in one go. A backlog (say, after the window was hidden for a while) is
 * drawn over several frames instead of in one long task that would freeze the page.
 */
const LINES_PER_DRAW = 1500;

/**
 * The log lines, kept in the DOM by hand: an install can print hundreds of thousands of lines,
 * and the buffer only ever grows at its end (a redrawn progress bar replaces just the last
 * line) or is replaced whole. So each update touches at most the last drawn line and appends
 * the new ones, once per animation frame however many events came in between. Lines are
 * grouped in blocks that the browser may skip laying out while they are off screen, so a
 * long log costs no more per frame than a short one.
 */
class LogLines extends Component<LinesProps> {
  private host: HTMLDivElement | null = null;
  private drawnGeneration = -1;
  private drawnCount = 0;
  private lastText = "";
  private lastLine: HTMLElement | null = null;
  private block: HTMLElement | null = null;
  private blockLines = 0;
  private frame = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private stopWatching: (() => void) | null = null;

  override shouldComponentUpdate(): boolean {
    return false;
  }

  override componentDidMount(): void {
    this.stopWatching = effect(() => {
      void this.props.buffer.rev.value;
      this.schedule();
    });
    this.draw();
  }

  override componentWillUnmount(): void {
    this.stopWatching?.();
    this.unschedule();
  }

  private schedule(): void {
    if (this.frame !== 0 || this.timer !== null) return;
    this.frame = requestAnimationFrame(() => this.draw());
    this.timer = setTimeout(() => this.draw(), CATCH_UP_MS);
  }

  private unschedule(): void {
    if (this.frame !== 0) cancelAnimationFrame(this.frame);
    if (this.timer !== null) clearTimeout(this.timer);
    this.frame = 0;
    this.timer = null;
  }

  private draw(): void {
    this.unschedule();
    const host = this.host;
    if (host === null) return;
    const buffer = this.props.buffer;
    const lines = buffer.lines;
    let changed = false;
    if (this.drawnGeneration !== buffer.generation) {
      host.textContent = "";
      this.drawnGeneration = buffer.generation;
      this.drawnCount = 0;
      this.lastLine = null;
      this.block = null;
      changed = true;
    }
    const n = this.drawnCount;
    if (this.lastLine !== null && lines[n - 1] !== this.lastText) {
      const text = lines[n - 1]!;
      this.lastLine.className = lineClassName(text);
      this.lastLine.textContent = text;
      this.lastText = text;
      changed = true;
    }
    if (lines.length > n) {
      let block = this.block;
      let fresh: DocumentFragment | null = null;
      const end = Math.min(lines.length, n + LINES_PER_DRAW);
      for (let i = n; i < end; i++) {
        if (block === null || this.blockLines === BLOCK_LINES) {
          block = document.createElement("div");
          block.className = "log-block";
          this.blockLines = 0;
          fresh ??= document.createDocumentFragment();
          fresh.appendChild(block);
        }
        const text = lines[i]!;
        const div = document.createElement("div");
        div.className = lineClassName(text);
        div.textContent = text;
        block.appendChild(div);
        this.blockLines++;
        this.lastLine = div;
      }
      if (fresh !== null) host.appendChild(fresh);
      this.block = block;
      this.drawnCount = end;
      this.lastText = lines[end - 1]!;
      changed = true;
      if (end < lines.length) this.schedule();
    }
    if (changed) followEnd(host.parentElement);
  }

  override render() {
    return <div class="log-lines" ref={(el) => {
          this.host = el;
        }} />;
  }
}

/** The install log view: the lines, or a placeholder while there are none. */
export function LogBox({ buffer, lang }: { buffer: LogBuffer; lang: Lang }) {
  const empty = useComputed(() => buffer.rev.value >= 0 && buffer.lines.length === 0);
  return (
    <div class="log-box">
      {empty.value && <div class="log-line log-placeholder">{TEXTS[lang].logWaiting}</div>}
      <LogLines buffer={buffer} />
    </div>
  );
}
