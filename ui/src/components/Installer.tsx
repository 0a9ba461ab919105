import type { InstallerPage } from "../app/page";
import { errorButtons, statusTitleKey, type ErrorKind, type Phase } from "../rules/phase";
import { progressView, type Progress } from "../rules/progress";
import type { Texts } from "../rules/texts";
import { TEXTS } from "../rules/texts";
import { LogBox } from "./LogBox";

function ProgressDisplay({ progress, title, t }: { progress: Progress; title: string; t: Texts }) {
  const view = progressView(progress, t.installPreparing);
  const known = progress.step > 0 && progress.total > 0;
  return (
    <>
      <div>
        <div
          class="progress-bar"
          role="progressbar"
          aria-label={title}
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={known ? Math.min(100, Math.max(0, Number.parseInt(view.percentText, 10))) : undefined}
          aria-valuetext={known ? view.percentText : view.label}
        >
          <div class="progress-fill" style={{ width: `${view.widthPercent}%` }} />
        </div>
        <span class="progress-percentage">{view.percentText}</span>
      </div>
      {view.label !== "" && (
        <div class="progress-label">
          {view.count !== null && <span class="progress-step-count">{view.count}</span>}
          <span class="progress-step-label">{view.label}</span>
        </div>
      )}
    </>
  );
}

function ErrorBox({ page, kind, message, t }: { page: InstallerPage; kind: ErrorKind; message: string; t: Texts }) {
  const actions: Record<string, () => void> = {
    cancelUninstallReturn: () => page.cancelUninstallReturn(),
    retry: () => page.retry(),
    viewLog: () => void page.logViewer.show(),
    helpDocs: () => page.openHelpDocs(),
    contactSupport: () => page.support.show(),
  };
  return (
    <div class="error-box">
      <p>{message}</p>
      <div class="error-actions">
        {errorButtons(kind).map((key, i) => (
          <button
            key={key}
            type="button"
            data-action={key}
            class={i === 0 ? "btn-error-primary" : "btn-error-secondary"}
            onClick={actions[key]}
          >
            {t[key]}
          </button>
        ))}
      </div>
    </div>
  );
}

function InfoBox({ message, children }: { message: string; children?: preact.ComponentChildren }) {
  return (
    <div class="info-box">
      <p>{message}</p>
      {children && <div class="info-box-actions">{children}</div>}
    </div>
  );
}

/** Installing, uninstalling, restart, notice and error: header, log, and one box by phase. */
export function Installer({ page }: { page: InstallerPage }) {
  const phase = page.phase.value as Phase;
  const lang = page.lang.value;
  const t = TEXTS[lang];
  const kind = page.errorKind.value;
  const message = page.message.value;
  const busy = phase === "installing" || phase === "uninstalling";
  const title = t[statusTitleKey(phase, kind)];
  return (
    <div class="installer" data-phase={phase}>
      <div class="installer-header">
        <h1 class="installer-status">{title}</h1>
        {busy && <ProgressDisplay progress={page.progress.value} title={title} t={t} />}
      </div>
      <LogBox buffer={page.log} lang={lang} />
      {phase === "reboot" && (
        <InfoBox message={message}>
          <button type="button" data-action="restartNow" onClick={() => page.restartNow()}>
            {t.restartNow}
          </button>
        </InfoBox>
      )}
      {phase === "notice" && (
        <InfoBox message={message}>
          {page.showReinstall.value && (
            <button type="button" data-action="reinstall" onClick={() => page.reinstall()}>
              {t.reinstall}
            </button>
          )}
        </InfoBox>
      )}
      {phase === "error" && <ErrorBox page={page} kind={kind} message={message} t={t} />}
    </div>
  );
}
