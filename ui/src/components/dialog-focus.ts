import { useEffect, useRef } from "preact/hooks";

const FOCUSABLE = 'button:not([disabled]), input:not([disabled]), [tabindex]:not([tabindex="-1"])';

/** The controls of a dialog the keyboard can reach, in document order. */
function focusables(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => el.getClientRects().length > 0);
}

/**
 * A modal dialog's keyboard behaviour: focus moves into it when it opens (to the element marked
 * `data-autofocus`, else to its first control), Tab and Shift+Tab go round inside it, Escape
 * asks to close it, and when it closes focus goes back to where it was before it opened. A
 * control that goes away or is disabled under the focus (Submit while sending) leaves the focus
 * on the dialog itself, not on the page behind it. Returns the ref for the dialog element.
 */
export function useDialogFocus(onEscape: () => void) {
  const ref = useRef<HTMLDivElement>(null);
  const escape = useRef(onEscape);
  escape.current = onEscape;
  // The control that opened the dialog, taken in the dialog's first render, while the key or
  // click that opened it still has the focus there: by the time effects run, other updates of
  // the page may have moved it.
  const openedFrom = useRef<HTMLElement | null | undefined>(undefined);
  if (openedFrom.current === undefined) {
    const active = typeof document === "undefined" ? null : document.activeElement;
    openedFrom.current = active instanceof HTMLElement && active !== document.body ? active : null;
  }

  useEffect(() => {
    const opener = openedFrom.current ?? null;
    const dialog = ref.current;
    if (dialog === null) return;
    if (!dialog.contains(document.activeElement)) {
      (dialog.querySelector<HTMLElement>("[data-autofocus]") ?? focusables(dialog)[0] ?? dialog).focus();
    }

    // On the document, so that keys still reach the dialog after the focus fell out of it.
    const onKeyDown = (e: KeyboardEvent): void => {
      if (e.key === "Escape") {
        e.preventDefault();
        e.stopPropagation();
        escape.current();
        return;
      }
      if (e.key !== "Tab") return;
      const items = focusables(dialog);
      const at = document.activeElement;
      const inside = dialog.contains(at);
      if (items.length === 0) {
        e.preventDefault();
        dialog.focus();
        return;
      }
      const first = items[0]!;
      const last = items[items.length - 1]!;
      if (e.shiftKey && (!inside || at === first || at === dialog)) {
        e.preventDefault();
        last.focus();
      } else if (!e.shiftKey && (!inside || at === last)) {
        e.preventDefault();
        first.focus();
      }
    };
    let recover = 0;
    const onFocusOut = (e: FocusEvent): void => {
      if (e.relatedTarget !== null) return;
      window.clearTimeout(recover);
      recover = window.setTimeout(() => {
        if (!dialog.isConnected) return;
        if (document.activeElement !== null && document.activeElement !== document.body) return;
        (dialog.querySelector<HTMLElement>("[data-autofocus]:not([disabled])") ?? dialog).focus();
      }, 0);
    };
    document.addEventListener("keydown", onKeyDown, true);
    dialog.addEventListener("focusout", onFocusOut);
    return () => {
      window.clearTimeout(recover);
      document.removeEventListener("keydown", onKeyDown, true);
      dialog.removeEventListener("focusout", onFocusOut);
      if (opener !== null && opener.isConnected) opener.focus();
    };
  }, []);

  return ref;
}
