import type { Lang } from "./texts";

/** Local-storage key that keeps the language picked from the tray menu. */
export const LANG_STORAGE_KEY = "kestro_lang";

/**
 * Language at page start: a stored "en"/"zh" wins; otherwise any preferred language tag that
 * begins with "zh" (whatever its region) selects Chinese; everything else is English.
 * The choice made here is never written back to storage.
 */
export function languageAtStart(stored: string | null | undefined, preferred: string | null | undefined): Lang {
  if (stored === "en" || stored === "zh") return stored;
  if ((preferred ?? "").startsWith("zh")) return "zh";
  return "en";
}

/** Language asked for by the native side: exactly "zh" is Chinese, any other value English. */
export function languageFromCode(code: unknown): Lang {
  return code === "zh" ? "zh" : "en";
}

/** The document's `lang` attribute for a page language, so a screen reader speaks with the right voice. */
export function documentLang(lang: Lang): string {
  return lang === "zh" ? "zh-CN" : "en";
}
