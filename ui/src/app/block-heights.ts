// Heights of a long list of text lines, kept per block of lines, for a view that puts only the
// lines on screen into the document. A block's height is an estimate from the length of its
// lines until the view has drawn it and measured it. Lines are only ever added at the end (the
// last one may be rewritten in place), so the work for each line is the same however many
// came before it.

/** Lines per block: the unit the view draws, measures and positions. */
export const BLOCK_LINES = 50;

/** What the estimate of a line's height needs: the row height and how many characters fit in a row. */
export interface LineMetrics {
  rowHeight: number;
  columns: number;
  /** Extra height of a line outside its rows (a top margin), by the line's text. */
  extra(text: string): number;
}

export function estimateLine(text: string, m: LineMetrics): number {
  const rows = text.length <= m.columns ? 1 : Math.ceil(text.length / Math.max(1, m.columns));
  return rows * m.rowHeight + m.extra(text);
}

export class BlockHeights {
  private heights = new Float64Array(64);
  private measured = new Uint8Array(64);
  /** tops[b] is the sum of the heights of the blocks before b, valid for b <= validTops. */
  private tops = new Float64Array(65);
  private validTops = 0;
  private lineCount = 0;

  constructor(private metrics: LineMetrics) {}

  get lines(): number {
    return this.lineCount;
  }

  get blocks(): number {
    return Math.ceil(this.lineCount / BLOCK_LINES);
  }

  /** Forgets every line (the list was replaced). */
  reset(): void {
    this.lineCount = 0;
    this.validTops = 0;
    this.heights.fill(0);
    this.measured.fill(0);
  }

  /** The metrics changed (another width or font): every height is estimated again. */
  remeasure(metrics: LineMetrics, lines: readonly string[]): void {
    this.metrics = metrics;
    this.heights.fill(0);
    this.measured.fill(0);
    for (let i = 0; i < this.lineCount; i++) this.heights[(i / BLOCK_LINES) | 0]! += estimateLine(lines[i]!, metrics);
    this.validTops = 0;
  }

  private grow(blocks: number): void {
    if (blocks <= this.heights.length) return;
    let size = this.heights.length;
    while (size < blocks) size *= 2;
    const heights = new Float64Array(size);
    heights.set(this.heights);
    const measured = new Uint8Array(size);
    measured.set(this.measured);
    const tops = new Float64Array(size + 1);
    tops.set(this.tops);
    this.heights = heights;
    this.measured = measured;
    this.tops = tops;
  }

  private dirty(block: number): void {
    if (this.validTops > block) this.validTops = block;
  }

  /** Adds lines[from .. to) at the end; `from` must equal the current line count. */
  append(lines: readonly string[], from: number, to: number): void {
    this.grow(Math.ceil(to / BLOCK_LINES));
    const m = this.metrics;
    for (let i = from; i < to; i++) {
      const b = (i / BLOCK_LINES) | 0;
      // A measured block that gets another line is partly an estimate again.
      this.measured[b] = 0;
      this.heights[b]! += estimateLine(lines[i]!, m);
    }
    if (to > from) this.dirty(((from / BLOCK_LINES) | 0));
    this.lineCount = to;
  }

  /** The line at `index` was rewritten in place, from `before` to `after`. */
  lineChanged(index: number, before: string, after: string): void {
    const b = (index / BLOCK_LINES) | 0;
    this.heights[b]! += estimateLine(after, this.metrics) - estimateLine(before, this.metrics);
    this.measured[b] = 0;
    this.dirty(b);
  }

  /** The view drew the block and measured it. */
  setMeasured(block: number, height: number): void {
    this.measured[block] = 1;
    if (this.heights[block] === height) return;
    this.heights[block] = height;
    this.dirty(block);
  }

  isMeasured(block: number): boolean {
    return this.measured[block] === 1;
  }

  height(block: number): number {
    return this.heights[block]!;
  }

  /** Top of a block, from the top of the first. */
  top(block: number): number {
    if (block > this.validTops) {
      let t = this.tops[this.validTops]!;
      for (let b = this.validTops; b < block; b++) {
        t += this.heights[b]!;
        this.tops[b + 1] = t;
      }
      this.validTops = block;
    }
    return this.tops[block]!;
  }

  get total(): number {
    return this.top(this.blocks);
  }

  /** The block that holds the height `y` (clamped to the first and last block). */
  blockAt(y: number): number {
    const n = this.blocks;
    if (n === 0) return 0;
    this.top(n);
    let lo = 0;
    let hi = n - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (this.tops[mid]! <= y) lo = mid;
      else hi = mid - 1;
    }
    return lo;
  }
}
