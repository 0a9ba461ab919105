import { useComputed } from "@preact/signals";
import type { LogBuffer } from "../app/log-buffer";
import { lineClassName } from "../rules/log";
import { TEXTS, type Lang } from "../rules/texts";
import { VirtualLines } from "./VirtualLines";

/** The install log view: the lines, or a placeholder while there are none. */
export function LogBox({ buffer, lang }: { buffer: LogBuffer; lang: Lang }) {
  const empty = useComputed(() => buffer.rev.value >= 0 && buffer.lines.length === 0);
  return (
    <div class="log-box" tabIndex={0}>
      {empty.value && <div class="log-line log-placeholder">{TEXTS[lang].logWaiting}</div>}
      <VirtualLines source={buffer} lineClass={lineClassName} hostClass="log-lines" smooth />
    </div>
  );
}
