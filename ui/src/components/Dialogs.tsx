import { signal } from "@preact/signals";
import { useLayoutEffect, useMemo, useRef } from "preact/hooks";
import type { ComponentChildren } from "preact";
import type { InstallerPage } from "../app/page";
import { TEXTS } from "../rules/texts";
import { useDialogFocus } from "./dialog-focus";
import { VirtualLines, type LineSource } from "./VirtualLines";

/**
 * A server log up to this size is one block of preformatted text; a larger one is shown line
 * by line with only the lines on screen in the document, so a huge file opens as fast as a
 * small one.
 */
export const PLAIN_LOG_MAX_CHARS = 200_000;
export const PLAIN_LOG_MAX_LINES = 2_000;

function isLargeLog(content: string): boolean {
  if (content.length > PLAIN_LOG_MAX_CHARS) return true;
  let lines = 0;
  for (let i = content.indexOf("\n"); i >= 0; i = content.indexOf("\n", i + 1)) {
    if (++lines > PLAIN_LOG_MAX_LINES) return true;
  }
  return false;
}

/** The lines of one read of the server log; a final line end starts no line of its own. */
function logLines(content: string): LineSource {
  const lines = content.split("\n");
  if (lines.length > 1 && lines[lines.length - 1] === "") lines.pop();
  return { lines, generation: 0, rev: signal(0) };
}

const serverLogLineClass = (): string => "log-modal-line";

const CLOSE_MARK = "\u2715";

/**
 * A dimmed overlay holding one modal dialog. Only a click on the dimmed area around the dialog
 * dismisses it: a press inside the dialog that is released outside (selecting log text with the
 * mouse) is reported by the browser as a click on the overlay, so the press must have started
 * on the overlay too. Escape dismisses it as well; the keyboard stays inside it while it is open.
 */
function Modal({
  class: className,
  titleId,
  onDismiss,
  children,
}: {
  class: string;
  titleId: string;
  onDismiss: () => void;
  children: ComponentChildren;
}) {
  const pressedOnOverlay = useRef(false);
  const dialog = useDialogFocus(onDismiss);
  return (
    <div
      class="log-modal-overlay"
      onMouseDown={(e) => {
        pressedOnOverlay.current = e.target === e.currentTarget;
      }}
      onClick={(e) => {
        const dismiss = pressedOnOverlay.current && e.target === e.currentTarget;
        pressedOnOverlay.current = false;
        if (dismiss) onDismiss();
      }}
    >
      <div
        ref={dialog}
        class={className}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
        onClick={stop}
      >
        {children}
      </div>
    </div>
  );
}

const stop = (e: Event): void => e.stopPropagation();

export function LogViewer({ page }: { page: InstallerPage }) {
  const v = page.logViewer;
  const t = TEXTS[page.lang.value];
  const open = v.open.value;
  const content = v.content.value;
  const filename = v.filename.value;
  const refreshes = v.refreshes.value;
  const body = useRef<HTMLElement>(null);
  const large = isLargeLog(content);
  const source = useMemo(() => (large ? logLines(content) : null), [large, content]);

  // Keep the end of the log in view whenever the dialog opens, new text is drawn or a refresh
  // comes back (also with the same text, after the user scrolled up).
  useLayoutEffect(() => {
    const el = body.current;
    if (open && el !== null) el.scrollTop = el.scrollHeight;
  }, [open, content, refreshes]);

  if (!open) return null;
  const close = () => v.close();
  return (
    <Modal class="log-modal" titleId="log-viewer-title" onDismiss={close}>
      <div class="log-modal-header">
        <div class="log-modal-title-group">
          <h2 id="log-viewer-title">{t.logTitle}</h2>
          {filename !== "" && (
            <span
              class="log-modal-filename"
              role="button"
              tabIndex={0}
              title={t.revealInFinder}
              onClick={() => v.reveal()}
              onKeyDown={(e) => {
                if (e.key === "Enter" || e.key === " ") {
                  e.preventDefault();
                  v.reveal();
                }
              }}
            >
              {filename}
            </span>
          )}
        </div>
        <button type="button" class="log-modal-close" aria-label={t.closeLog} onClick={close}>
          {CLOSE_MARK}
        </button>
      </div>
      {source === null ? (
        <pre class="log-modal-content" tabIndex={0} ref={body as preact.RefObject<HTMLPreElement>}>
          {content}
        </pre>
      ) : (
        <div class="log-modal-content" tabIndex={0} ref={body as preact.RefObject<HTMLDivElement>}>
          <VirtualLines
            source={source}
            lineClass={serverLogLineClass}
            hostClass="log-modal-lines"
            smooth={false}
            endRequest={refreshes}
          />
        </div>
      )}
      <div class="log-modal-footer">
        <button type="button" class="btn-secondary" data-action="refreshLog" onClick={() => void v.refresh()}>
          {v.refreshed.value ? t.logRefreshed : t.refreshLog}
        </button>
        <button type="button" class="btn-secondary" data-action="copyLog" onClick={() => void v.copy()}>
          {v.copied.value ? t.logCopied : t.copyLog}
        </button>
        <button type="button" class="btn-primary" data-action="closeLog" data-autofocus="" onClick={close}>
          {t.closeLog}
        </button>
      </div>
    </Modal>
  );
}

export function SupportDialog({ page }: { page: InstallerPage }) {
  const s = page.support;
  const lang = page.lang.value;
  const t = TEXTS[lang];
  if (!s.open.value) return null;
  const submitting = s.submitting.value;
  const submitted = s.submitted.value;
  const wechatShown = lang === "zh";
  const blank = (wechatShown ? s.wechat.value.trim() === "" : true) && s.email.value.trim() === "";
  const dismiss = () => s.dismiss();
  const close = () => s.close();
  return (
    <Modal class="log-modal support-modal" titleId="support-title" onDismiss={dismiss}>
      <div class="log-modal-header">
        <div class="log-modal-title-group">
          <h2 id="support-title">{t.contactSupportTitle}</h2>
        </div>
        <button type="button" class="log-modal-close" aria-label={t.contactCancel} onClick={dismiss}>
          {CLOSE_MARK}
        </button>
      </div>
      <div class="support-modal-body">
        {submitted ? (
          <p class="support-modal-success">{t.contactSubmitted}</p>
        ) : (
          <>
            <p class="support-modal-desc">{t.contactSupportDesc}</p>
            {wechatShown && (
              <label class="support-modal-field">
                <span>{t.wechatLabel}</span>
                <input
                  type="text"
                  name="wechat"
                  value={s.wechat.value}
                  placeholder={t.wechatPlaceholder}
                  data-autofocus=""
                  disabled={submitting}
                  onInput={(e) => (s.wechat.value = e.currentTarget.value)}
                />
              </label>
            )}
            <label class="support-modal-field">
              <span>{t.emailLabel}</span>
              <input
                type="email"
                name="email"
                value={s.email.value}
                placeholder={t.emailPlaceholder}
                data-autofocus={wechatShown ? undefined : ""}
                disabled={submitting}
                onInput={(e) => (s.email.value = e.currentTarget.value)}
              />
            </label>
          </>
        )}
      </div>
      <div class="log-modal-footer">
        {submitted ? (
          <button type="button" class="btn-primary" data-action="contactCancel" data-autofocus="" onClick={close}>
            {t.contactCancel}
          </button>
        ) : (
          <>
            <button type="button" class="btn-secondary" data-action="contactCancel" disabled={submitting} onClick={close}>
              {t.contactCancel}
            </button>
            <button
              type="button"
              class="btn-primary"
              data-action="contactSubmit"
              disabled={submitting || blank}
              onClick={() => void s.submit()}
            >
              {submitting ? t.contactSubmitting : t.contactSubmit}
            </button>
          </>
        )}
      </div>
    </Modal>
  );
}
