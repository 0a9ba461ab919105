import { useEffect, useRef } from "preact/hooks";
import type { InstallerPage } from "../app/page";
import { scriptAddressManaged } from "../rules/policies";
import { TEXTS } from "../rules/texts";

/** The screen that asks for the install command line published by the brand provider. */
export function CommandEntry({ page }: { page: InstallerPage }) {
  const t = TEXTS[page.lang.value];
  const input = useRef<HTMLInputElement>(null);
  const error = page.cmdError.value;
  const probing = page.probing.value;
  const focusRequest = page.cmdFocusRequest.value;
  const showsError = error !== "" && !probing;
  const managed = scriptAddressManaged(page.policies.value);

  // Set as attributes: some engines reflect these as properties where "off" would read as on.
  useEffect(() => {
    input.current?.setAttribute("autocorrect", "off");
    input.current?.setAttribute("autocapitalize", "off");
  }, []);

  useEffect(() => {
    void page.loadPolicies();
  }, [page]);

  // Focus when the screen appears and again when the page asks (shortly after entering it).
  useEffect(() => {
    input.current?.focus();
  }, [focusRequest]);

  return (
    <div class="installer cmd-screen">
      <div class="installer-header">
        <h1 class="installer-status">
          {t.customCmdTitle}
          {managed && (
            <span class="managed-badge" title={t.managedHint}>
              {t.managed}
            </span>
          )}
        </h1>
        <p class="cmd-hint">{t.customCmdHint}</p>
      </div>
      <div class="cmd-input-box">
        <div class={showsError ? "cmd-terminal cmd-terminal-error" : "cmd-terminal"}>
          <div class="cmd-terminal-bar">
            <div class="cmd-terminal-dots">
              <span class="dot dot-red" />
              <span class="dot dot-yellow" />
              <span class="dot dot-green" />
            </div>
            <span class="cmd-terminal-label">Terminal</span>
          </div>
          <div class="cmd-terminal-body">
            <span class="cmd-terminal-prompt">$</span>
            <input
              ref={input}
              class="cmd-terminal-input"
              type="text"
              value={page.cmdInput.value}
              placeholder={t.customCmdPlaceholderWindows}
              spellcheck={false}
              autocomplete="off"
              onInput={(e) => page.typeCommand(e.currentTarget.value)}
            />
          </div>
        </div>
        {error !== "" && <p class={probing ? "cmd-hint-text" : "cmd-error-text"}>{error}</p>}
      </div>
      <div class="cmd-help">
        <div class="cmd-help-title">{t.customCmdHelpTitle}</div>
        <p class="cmd-help-text">{t.customCmdHelpText}</p>
      </div>
      <div class="cmd-buttons">
        <button type="button" class="btn btn-primary" disabled={probing} onClick={() => void page.startInstall()}>
          {t.customCmdConfirm}
        </button>
      </div>
    </div>
  );
}
