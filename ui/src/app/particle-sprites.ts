// Drawing the particle field from sprites: each particle's look (its circle and, over it, its
// halo of 2.5 times the radius at 0.15 of the circle's opacity) is drawn once per size and
// colour into a small surface at the display's pixel density; a frame then copies each sprite
// at the particle's place with the particle's opacity, instead of building and filling two
// paths per particle.
import { fillIndex, type Particle } from "../rules/particles";

/** Halo radius over particle radius, and halo opacity over circle opacity. */
export const HALO_SCALE = 2.5;
export const HALO_OPACITY = 0.15;
/** Blank device pixels around the halo, so its smoothed edge is not cut by the sprite's edge. */
const MARGIN = 2;
/**
 * Sub-pixel places a sprite is drawn for, per axis. A sprite is copied to whole device pixels
 * (a copy between pixels would blur a dot of one or two pixels), so it is drawn for the
 * particle's position within its pixel to the nearest quarter.
 */
export const PHASES = 4;

export interface SpriteSurface {
  width: number;
  height: number;
  getContext(kind: "2d"): CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D | null;
}

interface Sprite {
  image: CanvasImageSource;
  /** Half the side in device pixels; the particle's centre is this far in, plus its phase. */
  half: number;
}

export class ParticleSprites {
  private readonly made = new Map<string, (Sprite | null)[]>();

  constructor(
    readonly ratio: number,
    private readonly makeSurface: (width: number, height: number) => SpriteSurface,
  ) {}

  /** Sprites made so far. */
  get count(): number {
    let n = 0;
    for (const row of this.made.values()) for (const s of row) if (s !== null) n++;
    return n;
  }

  /** The sprites of one size and colour, made now, one for each sub-pixel phase. */
  prepare(rgb: string, radius: number): void {
    for (let py = 0; py < PHASES; py++) for (let px = 0; px < PHASES; px++) this.sprite(rgb, radius, px, py);
  }

  sprite(rgb: string, radius: number, phaseX: number, phaseY: number): Sprite | null {
    const key = `${rgb}/${radius}`;
    let row = this.made.get(key);
    if (row === undefined) {
      row = new Array<Sprite | null>(PHASES * PHASES).fill(null);
      this.made.set(key, row);
    }
    const at = phaseY * PHASES + phaseX;
    const known = row[at];
    if (known !== null && known !== undefined) return known;
    const halo = radius * HALO_SCALE;
    const half = Math.ceil(halo * this.ratio) + MARGIN;
    const surface = this.makeSurface(half * 2, half * 2);
    const ctx = surface.getContext("2d");
    if (ctx === null) return null;
    const cx = (half + phaseX / PHASES) / this.ratio;
    const cy = (half + phaseY / PHASES) / this.ratio;
    ctx.setTransform(this.ratio, 0, 0, this.ratio, 0, 0);
    ctx.beginPath();
    ctx.arc(cx, cy, radius, 0, Math.PI * 2);
    ctx.fillStyle = `rgb(${rgb})`;
    ctx.fill();
    ctx.beginPath();
    ctx.arc(cx, cy, halo, 0, Math.PI * 2);
    ctx.fillStyle = `rgba(${rgb}, ${HALO_OPACITY})`;
    ctx.fill();
    const sprite = { image: surface as unknown as CanvasImageSource, half };
    row[at] = sprite;
    return sprite;
  }
}

type Context2D = Pick<CanvasRenderingContext2D, "clearRect" | "drawImage" | "globalAlpha" | "setTransform">;

/**
 * One frame: clear the surface (page pixels, the surface's transform scales them to device
 * pixels) and copy each particle's sprite at its place and opacity, in device pixels.
 */
export function drawSpriteFrame(ctx: Context2D, particles: readonly Particle[], sprites: ParticleSprites, width: number, height: number): void {
  const ratio = sprites.ratio;
  ctx.clearRect(0, 0, width, height);
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  for (let i = 0; i < particles.length; i++) {
    const p = particles[i]!;
    const alpha = fillIndex(p) / 100;
    if (alpha === 0) continue;
    // The particle's centre in quarter device pixels, split into whole pixels and a phase.
    const qx = Math.round(p.x * ratio * PHASES);
    const qy = Math.round(p.y * ratio * PHASES);
    const fx = ((qx % PHASES) + PHASES) % PHASES;
    const fy = ((qy % PHASES) + PHASES) % PHASES;
    const s = sprites.sprite(p.rgb, p.radius, fx, fy);
    if (s === null) continue;
    ctx.globalAlpha = alpha;
    ctx.drawImage(s.image, (qx - fx) / PHASES - s.half, (qy - fy) / PHASES - s.half);
  }
  ctx.globalAlpha = 1;
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
}
