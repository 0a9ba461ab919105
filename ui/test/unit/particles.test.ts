import { describe, expect, it } from "vitest";
import { createParticles, fillColour, haloColour, PARTICLE_COLOURS, stepParticle, type Particle } from "../../src/rules/particles";

const P = (over: Partial<Particle>): Particle => ({
  x: 50,
  y: 50,
  vx: 0,
  vy: 0,
  radius: 1,
  opacity: 0.5,
  fade: 1,
  rgb: "100, 108, 255",
  ...over,
});

describe("particles", () => {
  it("are created within their ranges", () => {
    let seed = 7;
    const rand = () => ((seed = (seed * 16807) % 2147483647) - 1) / 2147483646;
    const ps = createParticles(55, 300, 200, rand);
    expect(ps).toHaveLength(55);
    for (const p of ps) {
      expect(p.x).toBeGreaterThanOrEqual(0);
      expect(p.x).toBeLessThanOrEqual(300);
      expect(p.y).toBeLessThanOrEqual(200);
      expect(Math.abs(p.vx)).toBeLessThanOrEqual(0.2);
      expect(Math.abs(p.vy)).toBeLessThanOrEqual(0.2);
      expect(p.radius).toBeGreaterThanOrEqual(0.4);
      expect(p.radius).toBeLessThanOrEqual(2.2);
      expect(PARTICLE_COLOURS).toContain(p.rgb);
    }
    // the extremes of the random source stay in range too
    const [lo] = createParticles(1, 10, 10, () => 0);
    const [hi] = createParticles(1, 10, 10, () => 0.999999);
    expect(lo!.rgb).toBe(PARTICLE_COLOURS[0]);
    expect(hi!.rgb).toBe(PARTICLE_COLOURS[4]);
  });

  it("fade turns at both ends", () => {
    const up = P({ opacity: 0.995, fade: 1 });
    stepParticle(up, 100, 100);
    expect(up).toMatchObject({ opacity: 1, fade: -1 });
    const down = P({ opacity: 0.005, fade: -1 });
    stepParticle(down, 100, 100);
    expect(down).toMatchObject({ opacity: 0, fade: 1 });
  });

  it("wraps to the opposite edge", () => {
    const p = P({ x: 0.1, y: 99.9, vx: -0.2, vy: 0.2 });
    stepParticle(p, 100, 100);
    expect(p.x).toBe(100);
    expect(p.y).toBe(0);
  });

  it("writes opacities with two decimals, halo at 0.15 of it", () => {
    const p = P({ opacity: 0.456 });
    expect(fillColour(p)).toBe("rgba(100, 108, 255, 0.46)");
    expect(haloColour(p)).toBe("rgba(100, 108, 255, 0.07)");
  });
});
