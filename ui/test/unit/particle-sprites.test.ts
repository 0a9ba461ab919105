import { describe, expect, it } from "vitest";
import { drawSpriteFrame, ParticleSprites, PHASES } from "../../src/app/particle-sprites";
import { PARTICLE_COLOURS, type Particle } from "../../src/rules/particles";

/** A sprite surface whose drawing is only counted. */
function fakeSurfaces() {
  const made: { width: number; height: number; arcs: number[][] }[] = [];
  const make = (width: number, height: number) => {
    const rec = { width, height, arcs: [] as number[][] };
    made.push(rec);
    const ctx = {
      setTransform() {},
      beginPath() {},
      fill() {},
      fillStyle: "",
      arc: (x: number, y: number, r: number) => rec.arcs.push([x, y, r]),
    };
    return { width, height, getContext: () => ctx as unknown as CanvasRenderingContext2D };
  };
  return { made, make };
}

/** A frame surface that records where each sprite is copied and with which opacity. */
function fakeFrame() {
  const copies: { x: number; y: number; alpha: number; image: unknown }[] = [];
  const ctx = {
    globalAlpha: 1,
    clearRect() {},
    setTransform() {},
    drawImage(image: unknown, x: number, y: number) {
      copies.push({ x, y, alpha: ctx.globalAlpha, image });
    },
  };
  return { ctx, copies };
}

const particle = (x: number, y: number, opacity: number, radius = 1, rgb = PARTICLE_COLOURS[0]!): Particle => ({
  x,
  y,
  vx: 0,
  vy: 0,
  radius,
  opacity,
  fade: 1,
  rgb,
});

describe("particle sprites", () => {
  it("are made once per size, colour and sub-pixel place", () => {
    const { made, make } = fakeSurfaces();
    const sprites = new ParticleSprites(2, make);
    sprites.prepare(PARTICLE_COLOURS[0]!, 1);
    sprites.prepare(PARTICLE_COLOURS[0]!, 1);
    expect(made.length).toBe(PHASES * PHASES);
    sprites.prepare(PARTICLE_COLOURS[1]!, 1);
    sprites.prepare(PARTICLE_COLOURS[0]!, 2);
    expect(sprites.count).toBe(3 * PHASES * PHASES);
    // Circle, then its halo of 2.5x the radius; the sprite holds the halo at device density.
    const first = made[0]!;
    expect(first.arcs.map((a) => a[2])).toEqual([1, 2.5]);
    expect(first.width).toBeGreaterThanOrEqual(2.5 * 2 * 2);
  });

  it.each([
    // x, y in page pixels, device density
    [10, 20, 1],
    [10.3, 20.6, 1],
    [10.13, 0.99, 2],
    [899.9, 599.9, 2],
  ])("a particle at (%f, %f), density %i, is copied to whole device pixels with its centre within an eighth of a pixel", (x, y, ratio) => {
    const { made, make } = fakeSurfaces();
    const sprites = new ParticleSprites(ratio, make);
    const { ctx, copies } = fakeFrame();
    drawSpriteFrame(ctx, [particle(x, y, 0.5)], sprites, 900, 600);
    expect(copies).toHaveLength(1);
    const c = copies[0]!;
    expect(Number.isInteger(c.x) && Number.isInteger(c.y)).toBe(true);
    // Where the sprite's circle lands on the surface, in device pixels.
    const arc = made[0]!.arcs[0]!;
    const centreX = c.x + arc[0]! * ratio;
    const centreY = c.y + arc[1]! * ratio;
    expect(Math.abs(centreX - x * ratio)).toBeLessThanOrEqual(1 / (2 * PHASES) + 1e-9);
    expect(Math.abs(centreY - y * ratio)).toBeLessThanOrEqual(1 / (2 * PHASES) + 1e-9);
    expect(c.alpha).toBe(0.5);
  });

  it("copies each particle at its opacity to two decimals and skips the invisible ones", () => {
    const { make } = fakeSurfaces();
    const sprites = new ParticleSprites(1, make);
    const { ctx, copies } = fakeFrame();
    drawSpriteFrame(ctx, [particle(5, 5, 0.004), particle(5, 5, 0.456), particle(5, 5, 1)], sprites, 900, 600);
    expect(copies.map((c) => c.alpha)).toEqual([0.46, 1]);
    expect(ctx.globalAlpha).toBe(1);
  });
});
