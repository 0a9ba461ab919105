import { signal } from "@preact/signals";
import { appendLogLine } from "../rules/log";

/**
 * The lines of the install log view. The list is changed in place (a long install produces
 * hundreds of thousands of lines, far too many to copy on every event); `rev` counts changes so
 * the view can follow, and `generation` counts wholesale replacements so the view knows when
 * to start over instead of appending.
 */
export class LogBuffer {
  lines: string[] = [];
  generation = 0;
  readonly rev = signal(0);

  push(line: string): void {
    appendLogLine(this.lines, line);
    this.rev.value++;
  }

  replace(lines: readonly string[]): void {
    this.lines = lines.slice();
    this.generation++;
    this.rev.value++;
  }

  clear(): void {
    this.replace([]);
  }
}
