// The drifting particle field behind the dashboard: creation, one animation step, colours.

export interface Particle {
  x: number;
  y: number;
  vx: number;
  vy: number;
  radius: number;
  opacity: number;
  /** +1 while fading in, -1 while fading out. */
  fade: 1 | -1;
  /** "r, g, b" */
  rgb: string;
}

export const PARTICLE_COUNT = 55;
export const PARTICLE_COLOURS: readonly string[] = [
  "100, 108, 255",
  "165, 180, 252",
  "139, 92, 246",
  "56, 189, 248",
  "34, 211, 238",
];
const FADE_STEP = 0.008;

const between = (rand: () => number, lo: number, hi: number): number => lo + rand() * (hi - lo);

export function createParticles(count: number, width: number, height: number, rand: () => number): Particle[] {
  const out: Particle[] = [];
  for (let i = 0; i < count; i++) {
    out.push({
      x: rand() * width,
      y: rand() * height,
      vx: between(rand, -0.2, 0.2),
      vy: between(rand, -0.2, 0.2),
      radius: between(rand, 0.4, 2.2),
      opacity: rand(),
      fade: rand() < 0.5 ? 1 : -1,
      rgb: PARTICLE_COLOURS[Math.min(PARTICLE_COLOURS.length - 1, Math.floor(rand() * PARTICLE_COLOURS.length))]!,
    });
  }
  return out;
}

/** One frame: drift, fade in or out between 0 and 1, and wrap around the edges. */
export function stepParticle(p: Particle, width: number, height: number): void {
  p.x += p.vx;
  p.y += p.vy;
  p.opacity += FADE_STEP * p.fade;
  if (p.opacity <= 0) {
    p.opacity = 0;
    p.fade = 1;
  } else if (p.opacity >= 1) {
    p.opacity = 1;
    p.fade = -1;
  }
  if (p.x < 0) p.x = width;
  else if (p.x > width) p.x = 0;
  if (p.y < 0) p.y = height;
  else if (p.y > height) p.y = 0;
}

export function fillColour(p: Particle): string {
  return `rgba(${p.rgb}, ${p.opacity.toFixed(2)})`;
}

export function haloColour(p: Particle): string {
  return `rgba(${p.rgb}, ${(p.opacity * 0.15).toFixed(2)})`;
}

/**
 * Every colour a particle can be drawn in, made once: for each of the five colours, its rgba
 * text at the opacities 0.00 to 1.00 in steps of 0.01. Drawing a frame then picks texts from the
 * table instead of writing new ones.
 */
export function colourTable(): Map<string, readonly string[]> {
  const table = new Map<string, readonly string[]>();
  for (const rgb of PARTICLE_COLOURS) {
    table.set(rgb, Array.from({ length: 101 }, (_, k) => `rgba(${rgb}, ${(k / 100).toFixed(2)})`));
  }
  return table;
}

/** Index into a colour's row of the table for the particle's own fill. */
export const fillIndex = (p: Particle): number => Math.round(p.opacity * 100);
/** Index into a colour's row of the table for the particle's halo (0.15 of its opacity). */
export const haloIndex = (p: Particle): number => Math.round(p.opacity * 15);
