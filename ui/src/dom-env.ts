// The browser side of PageEnv: the injected bridge, local storage, clipboard and window.open.
import { adaptBridge } from "./bridge";
import type { KeyValueStorage, PageEnv } from "./app/page";

function localStorageOrNull(): KeyValueStorage | null {
  try {
    return window.localStorage ?? null;
  } catch {
    return null; // storage blocked by the web view's settings
  }
}

/** Copy through a hidden text area, for web views without the asynchronous clipboard. */
function execCopy(text: string): boolean {
  const area = document.createElement("textarea");
  area.value = text;
  area.setAttribute("readonly", "");
  area.style.position = "fixed";
  area.style.top = "0";
  area.style.left = "0";
  area.style.opacity = "0";
  document.body.appendChild(area);
  try {
    area.select();
    return document.execCommand("copy");
  } finally {
    area.remove();
  }
}

export function browserEnv(): PageEnv {
  return {
    bridge: adaptBridge(window.__MORROWDESK__),
    storage: localStorageOrNull(),
    preferredLanguage: typeof navigator.language === "string" ? navigator.language : "",
    openWindow(url) {
      window.open(url, "_blank");
    },
    alert(message) {
      window.alert(message);
    },
    asyncClipboard() {
      const clip = navigator.clipboard as Clipboard | undefined;
      return clip && typeof clip.writeText === "function" ? (text) => clip.writeText(text) : null;
    },
    execCopy,
    console,
  };
}
