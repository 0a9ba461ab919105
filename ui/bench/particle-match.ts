// One frame of the particle field drawn two ways on surfaces the size of the window: the way
// the dashboard used to draw it (two paths per particle, circle then halo, opacities written
// with two decimals) and from sprites as it does now; the difference of the two pictures as the
// user sees them, over the page's background. Bundled into a page by the browser test and by
// the rest benchmark (scripts/bench-rest.sh, through bench/particle-frame.mjs).
import { drawSpriteFrame, ParticleSprites } from "../src/app/particle-sprites";
import { colourTable, createParticles, fillIndex, haloIndex, PARTICLE_COUNT, stepParticle, type Particle } from "../src/rules/particles";

const COLOURS = colourTable();
const BACKGROUND = [0x0f, 0x0f, 0x0f] as const;

function drawPathFrame(ctx: CanvasRenderingContext2D, ps: readonly Particle[], width: number, height: number): void {
  ctx.clearRect(0, 0, width, height);
  for (const p of ps) {
    const styles = COLOURS.get(p.rgb)!;
    ctx.beginPath();
    ctx.arc(p.x, p.y, p.radius, 0, Math.PI * 2);
    ctx.fillStyle = styles[fillIndex(p)]!;
    ctx.fill();
    ctx.beginPath();
    ctx.arc(p.x, p.y, p.radius * 2.5, 0, Math.PI * 2);
    ctx.fillStyle = styles[haloIndex(p)]!;
    ctx.fill();
  }
}

/** A small seeded generator, so both drawings and every run show the same particles. */
function seeded(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

export interface FrameMatch {
  /** Largest difference of one colour channel (0-255) of one pixel. */
  maxDiff: number;
  /** Mean difference over the channels of the pixels either drawing touched. */
  meanDiff: number;
  /** Pixels either drawing touched, and those of them differing by more than 8 in a channel. */
  drawn: number;
  over8: number;
}

function surface(width: number, height: number, ratio: number): CanvasRenderingContext2D {
  const canvas = document.createElement("canvas");
  canvas.width = Math.round(width * ratio);
  canvas.height = Math.round(height * ratio);
  const ctx = canvas.getContext("2d")!;
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  return ctx;
}

/** Composited over the background, as the user sees it. */
const shown = (d: Uint8ClampedArray, i: number, ch: number): number => {
  const a = d[i + 3]! / 255;
  return d[i + ch]! * a + BACKGROUND[ch as 0 | 1 | 2] * (1 - a);
};

export function matchFrame(seed: number, width = 900, height = 600, ratio = window.devicePixelRatio || 1): FrameMatch {
  const particles = createParticles(PARTICLE_COUNT, width, height, seeded(seed));
  for (const p of particles) stepParticle(p, width, height);
  const before = surface(width, height, ratio);
  drawPathFrame(before, particles, width, height);
  const sprites = new ParticleSprites(ratio, (w, h) => {
    const c = document.createElement("canvas");
    c.width = w;
    c.height = h;
    return c;
  });
  const now = surface(width, height, ratio);
  drawSpriteFrame(now, particles, sprites, width, height);
  const a = before.getImageData(0, 0, before.canvas.width, before.canvas.height).data;
  const b = now.getImageData(0, 0, now.canvas.width, now.canvas.height).data;
  let maxDiff = 0;
  let sum = 0;
  let drawn = 0;
  let over8 = 0;
  for (let i = 0; i < a.length; i += 4) {
    if (a[i + 3] === 0 && b[i + 3] === 0) continue;
    drawn++;
    let worst = 0;
    for (let ch = 0; ch < 3; ch++) {
      const d = Math.abs(shown(a, i, ch) - shown(b, i, ch));
      sum += d;
      if (d > worst) worst = d;
    }
    if (worst > maxDiff) maxDiff = worst;
    if (worst > 8) over8++;
  }
  return { maxDiff: Math.round(maxDiff * 10) / 10, meanDiff: drawn === 0 ? 0 : Math.round((sum / (drawn * 3)) * 100) / 100, drawn, over8 };
}

/**
 * The tolerance, in levels of 0-255 over the page's background. A sprite lands on a quarter of
 * a device pixel, so the edge pixels of a dot of one or two pixels differ by up to about a fifth
 * of full scale; over the drawn pixels the mean stays near one level.
 */
export const TOLERANCE = { maxDiff: 64, meanDiff: 2, shareOver8: 0.1 };

export function withinTolerance(m: FrameMatch): boolean {
  return m.maxDiff <= TOLERANCE.maxDiff && m.meanDiff <= TOLERANCE.meanDiff && m.over8 <= m.drawn * TOLERANCE.shareOver8;
}

Object.assign(window, { matchParticleFrame: matchFrame, particleFrameTolerance: TOLERANCE, particleFrameWithin: withinTolerance });
