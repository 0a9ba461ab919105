// Which settings the page marks as managed, from get_policies's answer.
import { describe, expect, it } from "vitest";
import { readPolicies, scriptAddressManaged } from "../../src/rules/policies";

describe("scriptAddressManaged", () => {
  const CASES: Array<[string, unknown, boolean]> = [
    ["nothing configured", {}, false],
    ["allowed hosts", { AllowedScriptHosts: ["scripts.corp.example"] }, true],
    ["default address", { ScriptUrl: "https://scripts.corp.example/install.ps1" }, true],
    ["other policies only", { DisableTelemetry: 1, DisableUpdateCheck: 1, LaunchAtLogin: 0 }, false],
    ["a name only on the prototype", Object.create({ ScriptUrl: "x" }), false],
    ["not an object", "AllowedScriptHosts", false],
    ["an array", ["AllowedScriptHosts"], false],
    ["null", null, false],
  ];
  for (const [name, answer, managed] of CASES) {
    it(name, () => expect(scriptAddressManaged(readPolicies(answer))).toBe(managed));
  }
});
