import { useEffect, useRef, useState } from "preact/hooks";
import type { InstallerPage } from "../app/page";
import { dashboardView } from "../rules/phase";
import { TEXTS } from "../rules/texts";
import { ParticleField } from "./ParticleField";

/** Logo next to index.html; the emblem works without it. */
const LOGO = "icon.png";

export function Dashboard({ page }: { page: InstallerPage }) {
  const t = TEXTS[page.lang.value];
  const running = page.serverRunning.value;
  const busy = page.busyAction.value;
  const view = dashboardView(running, busy, page.justInstalled.value);
  const [logoFailed, setLogoFailed] = useState(false);
  const idle = busy === "idle";
  const dim = view.dimmed;
  // Start and Stop share one place. The button is disabled while its request runs, which takes
  // the keyboard's focus away; it comes back when the button is usable again.
  const serverButton = useRef<HTMLButtonElement>(null);
  const refocus = useRef(false);
  const remember = (e: Event): void => {
    refocus.current = document.activeElement === e.currentTarget;
  };
  useEffect(() => {
    if (idle && refocus.current) {
      refocus.current = false;
      serverButton.current?.focus();
    }
  }, [idle, running]);
  const ring = (n: number) => `celebrate-ring ring${n}${dim ? " ring-stopped" : ""}`;

  return (
    <div class="celebrate" data-dimmed={dim ? "true" : "false"}>
      <ParticleField active={!dim} />
      <div class={dim ? "celebrate-content stopped" : "celebrate-content"}>
        <div class="celebrate-icon">
          <div class={ring(1)} />
          <div class={ring(2)} />
          <div class={ring(3)} />
          {!logoFailed && <img class="celebrate-logo" src={LOGO} alt="" onError={() => setLogoFailed(true)} />}
          <div class="celebrate-checkmark">{dim ? "\u2013" : "\u2713"}</div>
        </div>
        <h1 class="celebrate-title">{t[view.titleKey]}</h1>
        <p class="celebrate-subtitle">{t[view.subtitleKey]}</p>
        <div class="celebrate-buttons">
          <button
            type="button"
            class="btn btn-primary"
            data-action="openInBrowser"
            disabled={!(running && idle)}
            onClick={() => page.openInBrowser()}
          >
            {t.openInBrowser}
          </button>
          {running ? (
            <button
              type="button"
              class="btn btn-ghost"
              data-action="stopServer"
              ref={serverButton}
              disabled={!idle}
              onClick={(e) => {
                remember(e);
                page.stopServer();
              }}
            >
              {busy === "stopping" ? t.stoppingBtn : t.stopServer}
            </button>
          ) : (
            <button
              type="button"
              class="btn btn-secondary"
              data-action="startServer"
              ref={serverButton}
              disabled={!idle}
              onClick={(e) => {
                remember(e);
                page.startServer();
              }}
            >
              {busy === "starting" ? t.startingBtn : t.startServer}
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
