import { INITIAL, openPage, shot, test } from "./harness";

test("explore", async ({ page }) => {
  page.on("console", (m) => console.log("console:", m.text()));
  page.on("pageerror", (e) => console.log("pageerror:", e.message));
  const n = await openPage(page);
  await shot(page, "x-blank");
  await n.emit("initial-state", INITIAL);
  await shot(page, "x-cmd");
  await n.emit("initial-state", { ...INITIAL, starting: true });
  await n.emit("install-step", { step: 1, total: 2, label: "Running installer" });
  for (const l of ["==> Log file: C:\\tmp\\x.log", "[i] info", "  [+] done", "[x] fail", "plain", "### 40%", "######## 80%", "x".repeat(300)]) await n.emit("install-log", l);
  await shot(page, "x-installing");
  await n.emit("install-error", "boom");
  await shot(page, "x-error");
  await n.emit("install-success", true);
  await shot(page, "x-success");
  await n.emit("server-status", false);
  await shot(page, "x-dimmed");
  console.log(JSON.stringify(await n.calls()));
});
