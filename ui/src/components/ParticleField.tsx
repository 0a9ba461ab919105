import { useEffect, useRef } from "preact/hooks";
import { createParticles, fillColour, haloColour, PARTICLE_COUNT, stepParticle } from "../rules/particles";

/**
 * The drawing surface behind the dashboard. Each change of `active` starts over with fresh
 * particles on a surface sized to its displayed size; only an active field animates, and an
 * inactive one stays empty (resizing the surface clears it).
 */
export function ParticleField({ active }: { active: boolean }) {
  const ref = useRef<HTMLCanvasElement>(null);

  useEffect(() => {
    const canvas = ref.current;
    if (canvas === null) return;
    const ctx = canvas.getContext("2d");
    const fit = (): void => {
      canvas.width = canvas.clientWidth;
      canvas.height = canvas.clientHeight;
    };
    fit();
    const particles = createParticles(PARTICLE_COUNT, canvas.width, canvas.height, Math.random);
    const watcher =
      typeof ResizeObserver === "function"
        ? new ResizeObserver(() => {
            if (canvas.width !== canvas.clientWidth || canvas.height !== canvas.clientHeight) fit();
          })
        : null;
    watcher?.observe(canvas);

    let frame = 0;
    if (active && ctx !== null) {
      const draw = (): void => {
        const w = canvas.width;
        const h = canvas.height;
        ctx.clearRect(0, 0, w, h);
        for (const p of particles) {
          stepParticle(p, w, h);
          ctx.beginPath();
          ctx.arc(p.x, p.y, p.radius, 0, Math.PI * 2);
          ctx.fillStyle = fillColour(p);
          ctx.fill();
          ctx.beginPath();
          ctx.arc(p.x, p.y, p.radius * 2.5, 0, Math.PI * 2);
          ctx.fillStyle = haloColour(p);
          ctx.fill();
        }
        frame = requestAnimationFrame(draw);
      };
      frame = requestAnimationFrame(draw);
    }
    return () => {
      cancelAnimationFrame(frame);
      watcher?.disconnect();
    };
  }, [active]);

  return <canvas ref={ref} class={active ? "particle-field active" : "particle-field"} aria-hidden="true" />;
}
