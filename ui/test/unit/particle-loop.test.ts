import fc from "fast-check";
import { describe, expect, it } from "vitest";
import { ParticleLoop } from "../../src/app/particle-loop";
import { colourTable, fillColour, fillIndex, haloColour, haloIndex, PARTICLE_COLOURS, type Particle } from "../../src/rules/particles";

/** A display that runs its frames only when told to. */
class FakeFrames {
  private next = 1;
  readonly pending = new Map<number, () => void>();
  request = (cb: () => void): number => {
    this.pending.set(this.next, cb);
    return this.next++;
  };
  cancel = (id: number): void => {
    this.pending.delete(id);
  };
  run(frames: number): void {
    for (let i = 0; i < frames; i++) {
      const due = [...this.pending.values()];
      this.pending.clear();
      for (const cb of due) cb();
    }
  }
}

const particle = (x: number): Particle => ({ x, y: 0, vx: 1, vy: 0, radius: 1, opacity: 0.5, fade: 1, rgb: PARTICLE_COLOURS[0]! });

/** A loop whose drawing moves each particle one pixel to the right. */
function setup() {
  const frames = new FakeFrames();
  const drawnWith: Particle[][] = [];
  const loop = new ParticleLoop(frames, (ps) => {
    drawnWith.push(ps);
    for (const p of ps) p.x += p.vx;
  });
  return { frames, loop, drawnWith };
}

describe("ParticleLoop", () => {
  it("draws once a frame only while active and visible, and never asks for two frames at once", () => {
    const cases: Array<{ active: boolean; visible: boolean; frames: number }> = [
      { active: true, visible: true, frames: 3 },
      { active: true, visible: false, frames: 0 },
      { active: false, visible: true, frames: 0 },
      { active: false, visible: false, frames: 0 },
    ];
    for (const c of cases) {
      const { frames, loop, drawnWith } = setup();
      loop.setVisible(c.visible);
      loop.setActive(c.active, [particle(0)]);
      loop.setVisible(c.visible); // told twice: still one frame asked for
      frames.run(3);
      expect(drawnWith.length, JSON.stringify(c)).toBe(c.frames);
      expect(frames.pending.size).toBe(c.frames > 0 ? 1 : 0);
    }
  });

  it("hidden, it stops with its particles as they were and goes on from there when shown", () => {
    const { frames, loop } = setup();
    const ps = [particle(10), particle(20)];
    loop.setActive(true, ps);
    frames.run(2);
    loop.setVisible(false);
    expect(loop.running).toBe(false);
    frames.run(5);
    expect(ps.map((p) => p.x)).toEqual([12, 22]);
    loop.setVisible(true);
    frames.run(1);
    expect(ps.map((p) => p.x)).toEqual([13, 23]);
  });

  it("a new active state brings its own particles; stop ends the frames", () => {
    const { frames, loop, drawnWith } = setup();
    const first = [particle(0)];
    const second = [particle(100)];
    loop.setActive(true, first);
    frames.run(1);
    loop.setActive(true, second);
    frames.run(1);
    expect(drawnWith).toEqual([first, second]);
    loop.stop();
    frames.run(2);
    expect(drawnWith).toHaveLength(2);
    expect(frames.pending.size).toBe(0);
  });
});

describe("colour table", () => {
  it("gives the same colour texts as writing them anew, for any opacity", () => {
    const table = colourTable();
    fc.assert(
      fc.property(fc.double({ min: 0, max: 1, noNaN: true }), fc.constantFrom(...PARTICLE_COLOURS), (opacity, rgb) => {
        const p = { ...particle(0), opacity, rgb };
        const alpha = (s: string) => Number(s.slice(s.lastIndexOf(",") + 1, -1));
        const row = table.get(rgb)!;
        // The same colour; the opacity the same to the written two decimals (a tie may round
        // either way by a hundredth, which no eye tells apart).
        expect(row[fillIndex(p)]!.startsWith(`rgba(${rgb}, `)).toBe(true);
        expect(Math.abs(alpha(row[fillIndex(p)]!) - alpha(fillColour(p)))).toBeLessThanOrEqual(0.0100001);
        expect(Math.abs(alpha(row[haloIndex(p)]!) - alpha(haloColour(p)))).toBeLessThanOrEqual(0.0100001);
      }),
      { numRuns: 2000 },
    );
    expect(table.get(PARTICLE_COLOURS[2]!)![37]).toBe("rgba(139, 92, 246, 0.37)");
  });
});
