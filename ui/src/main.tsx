import { render } from "preact";
import "./styles/fonts.css";
import "./styles/app.css";
import { InstallerPage } from "./app/page";
import { App } from "./components/App";
import { markHiddenPage } from "./components/motion";
import { browserEnv } from "./dom-env";

function boot(): void {
  const root = document.getElementById("root");
  if (root === null) return;
  markHiddenPage();
  const page = new InstallerPage(browserEnv());
  render(<App page={page} />, root);
  page.start();
  window.addEventListener("pagehide", () => page.dispose(), { once: true });
}

boot();
