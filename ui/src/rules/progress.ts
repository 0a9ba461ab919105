// How the installer screen draws the last reported install step.

export interface Progress {
  step: number;
  total: number;
  label: string;
}

export const NO_PROGRESS: Progress = Object.freeze({ step: 0, total: 0, label: "" });

export interface ProgressView {
  /** Width of the bar fill in percent, unrounded. */
  widthPercent: number;
  /** The figure beside the bar: "40%", or "..." while the total is unknown. */
  percentText: string;
  /** "2 / 5" in front of the label when step and total are known, else null. */
  count: string | null;
  /** Text of the label line; the line is left out when this is empty. */
  label: string;
}

/**
 * Before the first real step (step 0) the view shows an indeterminate 8 % bar with the
 * "getting ready" label; a known total gives a bar of at least 4 % so a first step of many is
 * still visible, while the percentage figure is rounded half-up.
 */
export function progressView(progress: Progress, preparingLabel: string): ProgressView {
  const shown: Progress = progress.step > 0 ? progress : { step: 0, total: 0, label: preparingLabel };
  const { step, total, label } = shown;
  if (total > 0) {
    // Multiplying first keeps an exact half exact (23 of 40 is 57.5, not 57.49999...), so it
    // rounds up as it should.
    const fraction = (step * 100) / total;
    return {
      widthPercent: Math.max(4, fraction),
      percentText: `${Math.floor(fraction + 0.5)}%`,
      count: step > 0 ? `${step} / ${total}` : null,
      label,
    };
  }
  return { widthPercent: 8, percentText: "...", count: null, label };
}

/** Reads an `install-step` payload; fields of the wrong type count as absent. */
export function readProgress(payload: unknown): Progress {
  const p = (payload ?? {}) as Record<string, unknown>;
  const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);
  return {
    step: num(p.step),
    total: num(p.total),
    label: typeof p.label === "string" ? p.label : "",
  };
}
