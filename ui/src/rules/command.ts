// The install command line a user pastes on the command entry screen. Only three values are
// taken from it (script address, brand name, command name); the command itself never runs.

export interface ParsedCommand {
  scriptUrl: string | null;
  brandName: string | null;
  commandName: string | null;
}

export interface InstallParams {
  brandName: string | null;
  commandName: string | null;
  scriptUrl: string;
}

export type CommandCheck =
  | { ok: true; params: InstallParams }
  | { ok: false; error: "customCmdInvalidWindows" | "customCmdNoUrl" };

// Searches are case-sensitive and take the first match anywhere in the text.
const SCRIPT_URL = /https?:\/\/[^\s"')]+/;
const BRAND_LONG = /--brand-name=([^\s'"]+)/;
const COMMAND_LONG = /--command=([^\s'"]+)/;
const BRAND_QUOTED = /-BrandName\s+'([^']+)'/;
const BRAND_BARE = /-BrandName\s+(\S+)/;
const COMMAND_QUOTED = /-CommandName\s+'([^']+)'/;
const COMMAND_BARE = /-CommandName\s+(\S+)/;

function firstGroup(re: RegExp, text: string): string | null {
  const m = re.exec(text);
  return m ? m[1]! : null;
}

/** The PowerShell switch form; a single-quoted value anywhere wins over a bare one. */
function switchValue(quoted: RegExp, bare: RegExp, text: string): string | null {
  return firstGroup(quoted, text) ?? firstGroup(bare, text);
}

export function parseInstallCommand(text: string): ParsedCommand {
  const url = SCRIPT_URL.exec(text);
  return {
    scriptUrl: url ? url[0] : null,
    brandName: switchValue(BRAND_QUOTED, BRAND_BARE, text) ?? firstGroup(BRAND_LONG, text),
    commandName: switchValue(COMMAND_QUOTED, COMMAND_BARE, text) ?? firstGroup(COMMAND_LONG, text),
  };
}

/**
 * The form check made before any probe: the input must be a PowerShell command line (leading
 * blanks and any letter case allowed) holding a web address. The untrimmed input is parsed.
 */
export function checkInstallCommand(input: string): CommandCheck {
  const trimmed = input.trim();
  if (trimmed === "" || !trimmed.toLowerCase().startsWith("powershell")) {
    return { ok: false, error: "customCmdInvalidWindows" };
  }
  const parsed = parseInstallCommand(input);
  if (parsed.scriptUrl === null) return { ok: false, error: "customCmdNoUrl" };
  return {
    ok: true,
    params: { brandName: parsed.brandName, commandName: parsed.commandName, scriptUrl: parsed.scriptUrl },
  };
}
