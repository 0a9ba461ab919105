import { useEffect, useRef } from "preact/hooks";
import { ParticleLoop } from "../app/particle-loop";
import { drawSpriteFrame, ParticleSprites } from "../app/particle-sprites";
import { createParticles, PARTICLE_COUNT, stepParticle, type Particle } from "../rules/particles";
import { usePageVisible, useReducedMotion } from "./motion";

const frameClock = {
  request: (cb: () => void) => requestAnimationFrame(cb),
  cancel: (id: number) => cancelAnimationFrame(id),
};

/**
 * The drawing surface behind the dashboard. Each change of `active` starts over with fresh
 * particles on a surface sized to its displayed size in device pixels; only an active field
 * animates, only while the page can be seen, and not at all for a user who asked for reduced
 * motion. An inactive field stays empty (resizing the surface clears it).
 *
 * A frame is one clear and one copy of each particle's sprite (its circle with its halo, drawn
 * once per size and colour when the particles are made): a frame builds no paths and
 * allocates nothing.
 */
export function ParticleField({ active }: { active: boolean }) {
  const ref = useRef<HTMLCanvasElement>(null);
  const loop = useRef<ParticleLoop | null>(null);
  const visible = usePageVisible();
  const still = useReducedMotion();
  const animate = active && !still;

  useEffect(() => {
    const canvas = ref.current;
    if (canvas === null) return;
    const ctx = canvas.getContext("2d");
    let width = 0;
    let height = 0;
    const fit = (): void => {
      const ratio = window.devicePixelRatio || 1;
      width = canvas.clientWidth;
      height = canvas.clientHeight;
      canvas.width = Math.round(width * ratio);
      canvas.height = Math.round(height * ratio);
      ctx?.setTransform(ratio, 0, 0, ratio, 0, 0);
    };
    fit();
    const watcher =
      typeof ResizeObserver === "function"
        ? new ResizeObserver(() => {
            if (width !== canvas.clientWidth || height !== canvas.clientHeight) fit();
          })
        : null;
    watcher?.observe(canvas);
    const particles = createParticles(PARTICLE_COUNT, width, height, Math.random);
    if (ctx === null) return () => watcher?.disconnect();

    const sprites = new ParticleSprites(window.devicePixelRatio || 1, (w, h) => {
      const surface = document.createElement("canvas");
      surface.width = w;
      surface.height = h;
      return surface;
    });
    for (const p of particles) sprites.prepare(p.rgb, p.radius);
    const draw = (ps: Particle[]): void => {
      for (let i = 0; i < ps.length; i++) stepParticle(ps[i]!, width, height);
      drawSpriteFrame(ctx, ps, sprites, width, height);
    };
    const l = new ParticleLoop(frameClock, draw);
    loop.current = l;
    l.setActive(animate, particles);
    return () => {
      l.stop();
      loop.current = null;
      watcher?.disconnect();
    };
  }, [animate]);

  useEffect(() => loop.current?.setVisible(visible), [visible, animate]);

  return <canvas ref={ref} class={animate ? "particle-field active" : "particle-field"} aria-hidden="true" />;
}
