import { useEffect, useRef } from "preact/hooks";
import { ParticleLoop } from "../app/particle-loop";
import { colourTable, createParticles, fillIndex, haloIndex, PARTICLE_COUNT, stepParticle, type Particle } from "../rules/particles";
import { usePageVisible, useReducedMotion } from "./motion";

const COLOURS = colourTable();
const FULL_CIRCLE = Math.PI * 2;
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
 * A frame is one clear and the particles' circles, each colour text taken from a table made
 * once: a frame allocates nothing.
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

    const draw = (ps: Particle[]): void => {
      ctx.clearRect(0, 0, width, height);
      for (let i = 0; i < ps.length; i++) {
        const p = ps[i]!;
        stepParticle(p, width, height);
        const styles = COLOURS.get(p.rgb)!;
        ctx.beginPath();
        ctx.arc(p.x, p.y, p.radius, 0, FULL_CIRCLE);
        ctx.fillStyle = styles[fillIndex(p)]!;
        ctx.fill();
        ctx.beginPath();
        ctx.arc(p.x, p.y, p.radius * 2.5, 0, FULL_CIRCLE);
        ctx.fillStyle = styles[haloIndex(p)]!;
        ctx.fill();
      }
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
