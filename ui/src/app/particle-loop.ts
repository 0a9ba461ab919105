// The particle field's frame loop: one step and one drawing per display frame, only while the
// field is active and the page can be seen. Hiding the page stops the frames and keeps the
// particles as they are, so the field goes on from where it was when the page is shown again;
// only a change of the active state starts over with new particles.
import type { Particle } from "../rules/particles";

export interface FrameClock {
  request(callback: () => void): number;
  cancel(id: number): void;
}

export class ParticleLoop {
  private particles: Particle[] = [];
  private active = false;
  private visible = true;
  private frame = 0;

  constructor(
    private readonly clock: FrameClock,
    private readonly drawFrame: (particles: Particle[]) => void,
  ) {}

  /** A new active state with its new particles. */
  setActive(active: boolean, particles: Particle[]): void {
    this.particles = particles;
    this.active = active;
    this.update();
  }

  setVisible(visible: boolean): void {
    this.visible = visible;
    this.update();
  }

  get running(): boolean {
    return this.frame !== 0;
  }

  stop(): void {
    this.active = false;
    this.update();
  }

  private update(): void {
    const run = this.active && this.visible;
    if (run && this.frame === 0) this.frame = this.clock.request(this.tick);
    else if (!run && this.frame !== 0) {
      this.clock.cancel(this.frame);
      this.frame = 0;
    }
  }

  private readonly tick = (): void => {
    this.frame = this.clock.request(this.tick);
    this.drawFrame(this.particles);
  };
}
