import { effect, type ReadonlySignal } from "@preact/signals";
import { Component } from "preact";
import { BLOCK_LINES, BlockHeights, type LineMetrics } from "../app/block-heights";

/** Lines the view shows. The list only grows at its end (its last line may be rewritten) or is replaced whole. */
export interface LineSource {
  readonly lines: readonly string[];
  /** Counts wholesale replacements of `lines`. */
  readonly generation: number;
  /** Counts every change. */
  readonly rev: ReadonlySignal<number>;
}

interface Props {
  source: LineSource;
  /** Class attribute of the element of one line. */
  lineClass: (text: string) => string;
  /** Class of the element that holds the blocks of lines. */
  hostClass: string;
  /** Scroll to a new end smoothly when it is near (the install log), else at once. */
  smooth: boolean;
  /** Bumped when the view should go to the end and follow it again. */
  endRequest?: number;
}

/** Longest wait for an animation frame before the view catches up anyway (hidden window). */
const CATCH_UP_MS = 100;
/** Height drawn above and below the visible part, so scrolling shows drawn lines at once. */
const OVERSCAN_SCREENS = 1;
/** How long after a wheel turn, key press or release of the scroll bar a scroll counts as the user's. */
const USER_SCROLL_MS = 600;
/** Measure-and-place rounds in one draw before the rest is left to the next frame. */
const MAX_ROUNDS = 3;

interface DrawnBlock {
  el: HTMLElement;
  /** Lines of the block drawn into el. */
  count: number;
  lastText: string;
}

/**
 * A list of text lines of any length in a scrolling box, with only the lines on screen in the
 * document. The lines are grouped in blocks of fixed size; each drawn block sits at its place in
 * a box as tall as the whole list, whose height is the sum of the measured heights of the blocks
 * drawn so far and of estimates for the rest. Drawing happens once per animation frame however
 * many lines came in between, and costs the same at the millionth line as at the first.
 *
 * The view follows the end while the user has not scrolled away from it, and keeps the line at
 * the top of the box in place while heights above it turn from estimates into measurements. A
 * selection keeps its end blocks drawn, and copying it copies every line it spans from the list
 * itself, drawn or not.
 */
export class VirtualLines extends Component<Props> {
  private host: HTMLDivElement | null = null;
  private scroller: HTMLElement | null = null;
  private layout: BlockHeights | null = null;
  private metrics: LineMetrics | null = null;
  private metricsWidth = -1;
  private drawn = new Map<number, DrawnBlock>();
  private seenGeneration = -1;
  private seenCount = 0;
  private seenLast = "";
  private following = true;
  private lastScrollTop = 0;
  private userScrollUntil = 0;
  private pointerHeld = false;
  private frame = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private stopWatching: (() => void) | null = null;
  private resizeWatcher: ResizeObserver | null = null;
  private endRequest: number | undefined;

  override shouldComponentUpdate(next: Props): boolean {
    if (next.endRequest !== this.endRequest) {
      this.endRequest = next.endRequest;
      this.following = true;
      this.schedule();
    }
    if (next.source !== this.props.source) {
      this.props = next;
      this.seenGeneration = -1; // another list: start over
      this.watch();
    }
    return false;
  }

  override componentDidMount(): void {
    this.endRequest = this.props.endRequest;
    const scroller = this.host?.parentElement ?? null;
    this.scroller = scroller;
    if (scroller !== null) {
      scroller.addEventListener("scroll", this.onScroll, { passive: true });
      scroller.addEventListener("wheel", this.onUserScroll, { passive: true });
      scroller.addEventListener("touchmove", this.onUserScroll, { passive: true });
      scroller.addEventListener("pointerdown", this.onPointerDown);
      if (typeof ResizeObserver === "function") {
        this.resizeWatcher = new ResizeObserver(() => this.schedule());
        this.resizeWatcher.observe(scroller);
      }
    }
    document.addEventListener("selectionchange", this.onSelectionChange);
    document.addEventListener("keydown", this.onUserScroll);
    document.addEventListener("pointerup", this.onPointerUp);
    // On the document: a selection that starts before the list (Select All) copies from there.
    document.addEventListener("copy", this.onCopy);
    this.watch();
    this.draw();
  }

  override componentWillUnmount(): void {
    this.stopWatching?.();
    this.unschedule();
    this.resizeWatcher?.disconnect();
    const scroller = this.scroller;
    scroller?.removeEventListener("scroll", this.onScroll);
    scroller?.removeEventListener("wheel", this.onUserScroll);
    scroller?.removeEventListener("touchmove", this.onUserScroll);
    scroller?.removeEventListener("pointerdown", this.onPointerDown);
    document.removeEventListener("keydown", this.onUserScroll);
    document.removeEventListener("pointerup", this.onPointerUp);
    document.removeEventListener("copy", this.onCopy);
    document.removeEventListener("selectionchange", this.onSelectionChange);
  }

  private watch(): void {
    this.stopWatching?.();
    this.stopWatching = effect(() => {
      void this.props.source.rev.value;
      this.schedule();
    });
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

  private readonly onScroll = (): void => {
    const s = this.scroller!;
    // The view stops following only when the user moved it (the box also scrolls when the list
    // shrinks under it or a smooth scroll to the end is under way); back at the end, it follows
    // again.
    if (atEnd(s)) this.following = true;
    else if (this.pointerHeld || performance.now() < this.userScrollUntil) this.following = false;
    this.lastScrollTop = s.scrollTop;
    this.schedule();
  };

  /** Wheel, keys, scroll bar, touch: the scrolling that follows for a moment is the user's. */
  private readonly onUserScroll = (): void => {
    this.userScrollUntil = performance.now() + USER_SCROLL_MS;
  };

  private readonly onPointerDown = (): void => {
    this.pointerHeld = true;
  };

  private readonly onPointerUp = (): void => {
    if (!this.pointerHeld) return;
    this.pointerHeld = false;
    this.onUserScroll();
  };

  private readonly onSelectionChange = (): void => {
    // Blocks holding the ends of a selection stay drawn; once it is gone they may go.
    if (this.drawn.size > 0) this.schedule();
  };

  /** Row height, characters per row and margins, read from the styles of a probe line. */
  private measureMetrics(host: HTMLElement, width: number): LineMetrics {
    const probe = document.createElement("div");
    probe.className = this.props.lineClass("");
    probe.style.cssText = "position:absolute;visibility:hidden;white-space:pre;left:0;top:0";
    probe.textContent = "0".repeat(100);
    host.appendChild(probe);
    const box = probe.getBoundingClientRect();
    probe.remove();
    const charWidth = box.width / 100 || 7.2;
    const rowHeight = box.height || 19.2;
    const extras = new Map<string, number>();
    const lineClass = this.props.lineClass;
    const extraOf = (cls: string): number => {
      let e = extras.get(cls);
      if (e === undefined) {
        const p = document.createElement("div");
        p.className = cls;
        p.style.cssText = "position:absolute;visibility:hidden";
        host.appendChild(p);
        const st = getComputedStyle(p);
        e = (parseFloat(st.marginTop) || 0) + (parseFloat(st.marginBottom) || 0);
        p.remove();
        extras.set(cls, e);
      }
      return e;
    };
    for (const sample of ["", "==>", "[i]", "[+]", "[x]"]) extraOf(lineClass(sample));
    return {
      rowHeight,
      columns: Math.max(1, Math.floor(width / charWidth)),
      extra: (text) => extras.get(lineClass(text)) ?? 0,
    };
  }

  private draw(): void {
    this.unschedule();
    const host = this.host;
    const scroller = this.scroller;
    if (host === null || scroller === null || !host.isConnected) return;
    const { lines, generation } = this.props.source;

    const width = host.clientWidth;
    if (width === 0) return; // not laid out (hidden): drawn once it is
    if (this.layout === null) {
      this.metricsWidth = width;
      this.metrics = this.measureMetrics(host, width);
      this.layout = new BlockHeights(this.metrics);
    }
    const layout = this.layout;

    // Take in what changed in the list.
    if (generation !== this.seenGeneration) {
      this.seenGeneration = generation;
      this.seenCount = 0;
      this.seenLast = "";
      layout.reset();
      for (const d of this.drawn.values()) d.el.remove();
      this.drawn.clear();
      this.following = true;
    }
    if (width !== this.metricsWidth) {
      // Another width wraps the lines differently: every height is an estimate again.
      this.metricsWidth = width;
      this.metrics = this.measureMetrics(host, width);
      layout.remeasure(this.metrics, lines);
    }
    const n = lines.length;
    if (this.seenCount > 0 && lines[this.seenCount - 1] !== this.seenLast) {
      layout.lineChanged(this.seenCount - 1, this.seenLast, lines[this.seenCount - 1]!);
    }
    if (n > this.seenCount) layout.append(lines, this.seenCount, n);
    this.seenCount = n;
    this.seenLast = n > 0 ? lines[n - 1]! : "";
    host.dataset.lines = String(n);

    const hostTop = host.getBoundingClientRect().top - scroller.getBoundingClientRect().top - scroller.clientTop + scroller.scrollTop;
    const viewHeight = scroller.clientHeight;
    const pinned = this.selectionBlocks();
    // Where the view is, in the coordinates of the list, and which line stays in place.
    const viewTop = scroller.scrollTop - hostTop;
    const anchor = this.following ? -1 : layout.blockAt(Math.max(0, viewTop));
    const anchorDelta = anchor < 0 ? 0 : viewTop - layout.top(anchor);

    for (let round = 0; round < MAX_ROUNDS; round++) {
      // Following, the view ends at the end, and a smooth scroll there starts at most a screen above.
      const top = this.following ? layout.total - viewHeight : layout.top(anchor) + anchorDelta;
      const overscan = viewHeight * OVERSCAN_SCREENS;
      const first = layout.blockAt(Math.max(0, top - overscan));
      const last = this.following ? layout.blocks - 1 : layout.blockAt(top + viewHeight + overscan);
      const changed = this.drawBlocks(host, lines, first, last, pinned);
      if (!changed) break;
      // Measure what is drawn (one layout of the drawn blocks only), then place the blocks.
      for (const [b, d] of this.drawn) layout.setMeasured(b, d.el.getBoundingClientRect().height);
    }
    for (const [b, d] of this.drawn) {
      const t = `${layout.top(b)}px`;
      if (d.el.style.top !== t) d.el.style.top = t;
    }
    const total = `${layout.total}px`;
    if (host.style.height !== total) host.style.height = total;

    if (this.following) {
      followEnd(scroller, this.props.smooth);
    } else if (anchor >= 0) {
      const want = hostTop + layout.top(anchor) + anchorDelta;
      if (Math.abs(scroller.scrollTop - want) > 1) scroller.scrollTop = want;
    }
    this.lastScrollTop = scroller.scrollTop;
  }

  /**
   * Makes the drawn blocks those from `first` to `last` plus the pinned ones; brings the last
   * drawn block up to date with the list. True when any block was added or changed.
   */
  private drawBlocks(host: HTMLElement, lines: readonly string[], first: number, last: number, pinned: Set<number>): boolean {
    let changed = false;
    for (const [b, d] of this.drawn) {
      if ((b < first || b > last) && !pinned.has(b)) {
        d.el.remove();
        this.drawn.delete(b);
      }
    }
    const n = lines.length;
    const lineClass = this.props.lineClass;
    let before: HTMLElement | null = null;
    for (let b = last; b >= first && b >= 0; b--) {
      const start = b * BLOCK_LINES;
      if (start >= n) continue;
      const end = Math.min(n, start + BLOCK_LINES);
      let d = this.drawn.get(b);
      if (d === undefined) {
        const el = document.createElement("div");
        el.className = "log-block";
        el.dataset.first = String(start);
        d = { el, count: 0, lastText: "" };
        this.drawn.set(b, d);
        // Keep the document in list order (pinned blocks may lie on either side).
        let next: HTMLElement | null = before;
        if (next === null) {
          let after = Infinity;
          for (const [ob, od] of this.drawn) {
            if (ob > b && ob < after) {
              after = ob;
              next = od.el;
            }
          }
        }
        host.insertBefore(el, next);
        changed = true;
      }
      // The last drawn line may have been rewritten (a redrawn progress bar).
      if (d.count > 0 && lines[start + d.count - 1] !== d.lastText) {
        const text = lines[start + d.count - 1]!;
        const lineEl = d.el.lastElementChild as HTMLElement;
        lineEl.className = lineClass(text);
        lineEl.textContent = text;
        changed = true;
      }
      if (d.count < end - start) {
        for (let i = start + d.count; i < end; i++) {
          const text = lines[i]!;
          const lineEl = document.createElement("div");
          lineEl.className = lineClass(text);
          lineEl.textContent = text;
          d.el.appendChild(lineEl);
        }
        d.count = end - start;
        changed = true;
      }
      d.lastText = lines[end - 1]!;
      before = d.el;
    }
    return changed;
  }

  /**
   * Blocks that hold an end of the current selection, or the point a click left in the list
   * (a later shift-click extends the selection from there, however far the user scrolled).
   */
  private selectionBlocks(): Set<number> {
    const out = new Set<number>();
    const sel = document.getSelection();
    if (sel === null || sel.rangeCount === 0) return out;
    for (const node of [sel.anchorNode, sel.focusNode]) {
      const block = this.blockElementOf(node);
      if (block !== null) out.add(Number(block.dataset.first) / BLOCK_LINES);
    }
    return out;
  }

  private blockElementOf(node: Node | null): HTMLElement | null {
    let n: Node | null = node;
    while (n !== null && n.parentNode !== this.host) n = n.parentNode;
    return n instanceof HTMLElement && n.classList.contains("log-block") ? n : null;
  }

  /** A point of the document as a place in the list: line and character. */
  private placeOf(node: Node, offset: number, lines: readonly string[]): { line: number; char: number } {
    const host = this.host!;
    const n = lines.length;
    const endOf = (line: number) => ({ line, char: lines[line]?.length ?? 0 });
    if (!host.contains(node)) {
      const around = document.createRange();
      around.selectNodeContents(host);
      return around.comparePoint(node, offset) > 0 ? endOf(n - 1) : { line: 0, char: 0 };
    }
    if (node === host) {
      const block = host.children[offset] as HTMLElement | undefined;
      return block === undefined ? endOf(n - 1) : { line: Number(block.dataset.first), char: 0 };
    }
    const block = this.blockElementOf(node)!;
    const first = Number(block.dataset.first);
    if (node === block) {
      return offset < block.children.length ? { line: first + offset, char: 0 } : endOf(first + block.children.length - 1);
    }
    let lineEl: Node = node;
    while (lineEl.parentNode !== block) lineEl = lineEl.parentNode!;
    const line = first + Array.prototype.indexOf.call(block.children, lineEl);
    if (node.nodeType === Node.TEXT_NODE) return { line, char: offset };
    return offset === 0 ? { line, char: 0 } : endOf(line);
  }

  /** Copying a selection that touches the list copies the listed text, drawn or not. */
  private readonly onCopy = (e: ClipboardEvent): void => {
    const host = this.host;
    const sel = document.getSelection();
    if (host === null || e.defaultPrevented || e.clipboardData === null || sel === null || sel.rangeCount === 0 || sel.isCollapsed) return;
    const range = sel.getRangeAt(0);
    if (!range.intersectsNode(host)) return;
    const lines = this.props.source.lines;
    if (lines.length === 0) return;
    const from = this.placeOf(range.startContainer, range.startOffset, lines);
    const to = this.placeOf(range.endContainer, range.endOffset, lines);
    const parts: string[] = [];
    // Text of the selection outside the list (say, the whole page was selected).
    if (!host.contains(range.startContainer) && range.startContainer !== host) {
      const outside = document.createRange();
      outside.setStart(range.startContainer, range.startOffset);
      outside.setEndBefore(host);
      const text = outside.toString();
      if (text.trim() !== "") parts.push(text.replace(/\n?$/, ""));
    }
    parts.push(sliceLines(lines, from, to));
    if (!host.contains(range.endContainer) && range.endContainer !== host) {
      const outside = document.createRange();
      outside.setStartAfter(host);
      outside.setEnd(range.endContainer, range.endOffset);
      const text = outside.toString();
      if (text.trim() !== "") parts.push(text.replace(/^\n?/, ""));
    }
    e.clipboardData.setData("text/plain", parts.join("\n"));
    e.preventDefault();
  };

  override render() {
    return (
      <div
        class={this.props.hostClass}
        ref={(el) => {
          this.host = el;
        }}
      />
    );
  }
}

/** The text between two places of the list, lines joined by line ends. */
export function sliceLines(
  lines: readonly string[],
  from: { line: number; char: number },
  to: { line: number; char: number },
): string {
  if (from.line > to.line || (from.line === to.line && from.char >= to.char)) return "";
  if (from.line === to.line) return lines[from.line]!.slice(from.char, to.char);
  const parts = [lines[from.line]!.slice(from.char)];
  for (let i = from.line + 1; i < to.line; i++) parts.push(lines[i]!);
  parts.push(lines[to.line]!.slice(0, to.char));
  return parts.join("\n");
}

function atEnd(s: HTMLElement): boolean {
  return s.scrollTop + s.clientHeight >= s.scrollHeight - 2;
}

/**
 * Brings the end into view: smoothly when asked and the end is less than a screen away, at
 * once otherwise (a flood of output would keep a long animation running behind the newest line).
 */
function followEnd(scroller: HTMLElement, smooth: boolean): void {
  const target = scroller.scrollHeight - scroller.clientHeight;
  const behind = target - scroller.scrollTop;
  if (behind <= 0) return;
  if (smooth && behind <= scroller.clientHeight) scroller.scrollTo({ top: target, behavior: "smooth" });
  else scroller.scrollTop = target;
}
