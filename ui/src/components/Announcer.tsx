import type { InstallerPage } from "../app/page";
import { announcement } from "../rules/announce";
import { TEXTS } from "../rules/texts";

/**
 * The page's polite live region, present from the first render so that every change in it is
 * heard: the screen's title, the install step and the message of an error, each in a part of
 * its own so that a new step does not repeat the title.
 */
export function Announcer({ page }: { page: InstallerPage }) {
  const a = announcement(
    {
      phase: page.phase.value,
      errorKind: page.errorKind.value,
      message: page.message.value,
      progress: page.progress.value,
      serverRunning: page.serverRunning.value,
      busyAction: page.busyAction.value,
      justInstalled: page.justInstalled.value,
      cmdError: page.cmdError.value,
    },
    TEXTS[page.lang.value],
  );
  return (
    <div class="sr-only" role="status" aria-live="polite" data-announcer="">
      <p>{a.screen}</p>
      <p>{a.step}</p>
      <p>{a.message}</p>
    </div>
  );
}
