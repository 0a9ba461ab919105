import type { InstallerPage } from "../app/page";
import { screenFor } from "../rules/phase";
import { Announcer } from "./Announcer";
import { CommandEntry } from "./CommandEntry";
import { Dashboard } from "./Dashboard";
import { LogViewer, SupportDialog } from "./Dialogs";
import { Installer } from "./Installer";

export function App({ page }: { page: InstallerPage }) {
  const screen = screenFor(page.phase.value);
  return (
    <>
      {screen === "blank" && <div class="celebrate" data-screen="blank" />}
      {screen === "cmd" && <CommandEntry page={page} />}
      {screen === "dashboard" && <Dashboard page={page} />}
      {screen === "installer" && <Installer page={page} />}
      {screen !== "blank" && <LogViewer page={page} />}
      {screen === "installer" && <SupportDialog page={page} />}
      <Announcer page={page} />
    </>
  );
}
