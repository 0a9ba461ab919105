import { signal } from "@preact/signals";
import { appendLogLine } from "../rules/log";

/**
 * The lines of the install log view: an append-only store (a redrawn progress bar rewrites just
 * the last line; a reset replaces the list whole). The list is changed in place, so each line
 * costs the same however many came before. `rev` counts changes so the view can follow, once
 * per run of lines that arrive together rather than once per line; `generation` counts
 * wholesale replacements so the view knows when to start over instead of appending.
 */
export class LogBuffer {
  lines: string[] = [];
  generation = 0;
  readonly rev = signal(0);
  private pending = false;

  push(line: string): void {
    appendLogLine(this.lines, line);
    if (this.pending) return;
    this.pending = true;
    queueMicrotask(this.announce);
  }

  replace(lines: readonly string[]): void {
    this.lines = lines.slice();
    this.generation++;
    this.rev.value++;
  }

  clear(): void {
    this.replace([]);
  }

  private readonly announce = (): void => {
    this.pending = false;
    this.rev.value++;
  };
}
