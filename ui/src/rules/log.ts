// Rules of the install log view: redrawn progress bars collapse onto one line, and each line
// gets a display class from its leading marker.

const PROGRESS_CHARS = /^[#.\s0-9%]*$/;

/**
 * A progress line is a redraw of a text progress bar: after trimming it holds a "%" and
 * nothing but "#", ".", white space, digits and "%".
 */
export function isProgressLine(line: string): boolean {
  const t = line.trim();
  return t.includes("%") && PROGRESS_CHARS.test(t);
}

/**
 * Adds one output line to the log in place. A progress line that follows another progress
 * line replaces it, so a bar redrawn many times stays one line. Returns true when the last
 * line was replaced rather than a line appended.
 */
export function appendLogLine(lines: string[], line: string): boolean {
  const n = lines.length;
  if (n > 0 && isProgressLine(line) && isProgressLine(lines[n - 1]!)) {
    lines[n - 1] = line;
    return true;
  }
  lines.push(line);
  return false;
}

export type LineKind = "step" | "info" | "success" | "error" | "plain";

/**
 * "==>" marks a step only at the very start of the line; the "[i]", "[+]" and "[x]" markers may
 * be indented.
 */
export function lineKind(line: string): LineKind {
  if (line.startsWith("==>")) return "step";
  const t = line.trimStart();
  if (t.startsWith("[i]")) return "info";
  if (t.startsWith("[+]")) return "success";
  if (t.startsWith("[x]")) return "error";
  return "plain";
}

const KIND_CLASS: Record<LineKind, string> = {
  step: "log-line log-step",
  info: "log-line log-info",
  success: "log-line log-success",
  error: "log-line log-error",
  plain: "log-line",
};

/** Full class attribute of a line of the log view. */
export function lineClassName(line: string): string {
  return KIND_CLASS[lineKind(line)];
}
