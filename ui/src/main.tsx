import { effect } from "@preact/signals";
import { render } from "preact";
import "./styles/fonts.css";
import "./styles/app.css";
import "./styles/access.css";
import { InstallerPage } from "./app/page";
import { App } from "./components/App";
import { markHiddenPage } from "./components/motion";
import { browserEnv } from "./dom-env";
import { documentLang } from "./rules/lang";

function boot(): void {
  const root = document.getElementById("root");
  if (root === null) return;
  markHiddenPage();
  const page = new InstallerPage(browserEnv());
  effect(() => {
    document.documentElement.lang = documentLang(page.lang.value);
  });
  render(<App page={page} />, root);
  page.start();
  window.addEventListener("pagehide", () => page.dispose(), { once: true });
}

boot();
