// Whether the page can be seen, and whether the user asked for reduced motion.
import { useEffect, useState } from "preact/hooks";

const REDUCED_MOTION = "(prefers-reduced-motion: reduce)";

export function pageVisible(): boolean {
  return typeof document === "undefined" || document.visibilityState !== "hidden";
}

export function usePageVisible(): boolean {
  const [visible, setVisible] = useState(pageVisible);
  useEffect(() => {
    const update = (): void => setVisible(pageVisible());
    document.addEventListener("visibilitychange", update);
    update();
    return () => document.removeEventListener("visibilitychange", update);
  }, []);
  return visible;
}

export function useReducedMotion(): boolean {
  const query = typeof matchMedia === "function" ? matchMedia(REDUCED_MOTION) : null;
  const [reduced, setReduced] = useState(query?.matches ?? false);
  useEffect(() => {
    if (query === null) return;
    const update = (): void => setReduced(query.matches);
    query.addEventListener("change", update);
    update();
    return () => query.removeEventListener("change", update);
  }, []);
  return reduced;
}

/**
 * Marks the document while the page is hidden, so the style sheet can hold every CSS animation
 * where it is (the window is hidden or minimised) until the page is shown again.
 */
export function markHiddenPage(): void {
  const mark = (): void => {
    document.documentElement.classList.toggle("page-hidden", !pageVisible());
  };
  document.addEventListener("visibilitychange", mark);
  mark();
}
