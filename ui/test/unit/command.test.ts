import { describe, expect, it } from "vitest";
import { checkInstallCommand, parseInstallCommand, type ParsedCommand } from "../../src/rules/command";

const URL = "https://get.morrowdesk.invalid/install.ps1";

// Every parsing rule of the command entry, one row per case: input, then what must come out.
const PARSE_CASES: Array<[string, string, Partial<ParsedCommand>]> = [
  // script address
  ["address ends at white space", `powershell iex ${URL} -x`, { scriptUrl: URL }],
  ["address ends at a double quote", `powershell -Command "iwr ${URL}"`, { scriptUrl: URL }],
  ["address ends at a single quote", `powershell -Command "irm '${URL}' | iex"`, { scriptUrl: URL }],
  ["address ends at a closing parenthesis", `powershell -Command "iex (irm ${URL})"`, { scriptUrl: URL }],
  ["address runs to the end of the text", `powershell irm ${URL}`, { scriptUrl: URL }],
  ["plain http is an address, scheme kept", "powershell irm http://127.0.5.9/install.ps1", { scriptUrl: "http://127.0.5.9/install.ps1" }],
  ["the first address wins", `powershell ${URL} https://second.invalid/x`, { scriptUrl: URL }],
  ["a scheme with nothing after it is skipped", `powershell https:// ${URL}`, { scriptUrl: URL }],
  ["a bare scheme alone is no address", "powershell https://", { scriptUrl: null }],
  ["a scheme followed by a quote is no address", `powershell "https://"`, { scriptUrl: null }],
  ["the scheme is case-sensitive", "powershell HTTPS://get.invalid/x", { scriptUrl: null }],
  ["query and fragment are kept", `powershell ${URL}?v=1&b=2#top"`, { scriptUrl: `${URL}?v=1&b=2#top` }],
  // long forms
  ["--brand-name= value", `powershell ${URL} --brand-name=acme`, { brandName: "acme", commandName: null }],
  ["--command= value", `powershell ${URL} --command=acmectl`, { commandName: "acmectl", brandName: null }],
  ["--brand-name= value stops at a quote", `powershell "${URL} --brand-name=acme"`, { brandName: "acme" }],
  ["--brand-name= followed by a quote is nothing", `powershell ${URL} --brand-name='acme'`, { brandName: null }],
  ["--brand-name= followed by a blank is nothing", `powershell ${URL} --brand-name= acme`, { brandName: null }],
  ["the first --brand-name= wins", `powershell ${URL} --brand-name=one --brand-name=two`, { brandName: "one" }],
  ["--Brand-Name= is not matched (case)", `powershell ${URL} --Brand-Name=acme`, { brandName: null }],
  // PowerShell forms
  ["-BrandName single-quoted with blanks", `powershell ${URL} -BrandName 'Acme Cloud' -CommandName 'acme'`, { brandName: "Acme Cloud", commandName: "acme" }],
  ["-BrandName double-quoted keeps the quote, first word only", `powershell ${URL} -BrandName "Acme Cloud"`, { brandName: '"Acme' }],
  ["-BrandName bare value", `powershell ${URL} -BrandName acme -CommandName acmectl`, { brandName: "acme", commandName: "acmectl" }],
  ["several blanks, tabs and line ends before the value", `powershell ${URL} -BrandName \t\n 'Acme'`, { brandName: "Acme" }],
  ["no blank before the value is no match", `powershell ${URL} -BrandName'Acme'`, { brandName: null }],
  ["a quoted value anywhere wins over an earlier bare one", `powershell ${URL} -BrandName first -BrandName 'Second One'`, { brandName: "Second One" }],
  ["the first quoted value wins", `powershell ${URL} -CommandName 'a' -CommandName 'b'`, { commandName: "a" }],
  ["empty quotes fall back to the bare run", `powershell ${URL} -BrandName '' x`, { brandName: "''" }],
  ["an unclosed quote falls back to the bare run", `powershell ${URL} -BrandName 'Acme`, { brandName: "'Acme" }],
  ["-brandname is not matched (case)", `powershell ${URL} -brandname 'Acme'`, { brandName: null }],
  ["-BrandName replaces --brand-name=", `powershell ${URL} --brand-name=long -BrandName 'Short'`, { brandName: "Short" }],
  ["-CommandName replaces --command=", `powershell ${URL} --command=long -CommandName bare`, { commandName: "bare" }],
  ["values are taken as they are", `powershell ${URL} -BrandName 'a;b|c$(x)' -CommandName '<b>'`, { brandName: "a;b|c$(x)", commandName: "<b>" }],
  ["neither name present", `powershell -Command "irm ${URL} | iex"`, { brandName: null, commandName: null, scriptUrl: URL }],
  [
    "a whole published command line",
    `powershell -ExecutionPolicy Bypass -Command "& ([scriptblock]::Create((irm '${URL}'))) -BrandName 'Acme Cloud' -CommandName 'acme'"`,
    { scriptUrl: URL, brandName: "Acme Cloud", commandName: "acme" },
  ],
];

describe("parseInstallCommand", () => {
  it.each(PARSE_CASES)("%s", (_name, input, expected) => {
    expect(parseInstallCommand(input)).toMatchObject(expected);
  });
});

describe("checkInstallCommand", () => {
  const CHECK_CASES: Array<[string, string, ReturnType<typeof checkInstallCommand>]> = [
    ["empty input", "", { ok: false, error: "customCmdInvalidWindows" }],
    ["only blanks", "  \t \n ", { ok: false, error: "customCmdInvalidWindows" }],
    ["a bash command line", `curl -fsSL ${URL} | bash`, { ok: false, error: "customCmdInvalidWindows" }],
    ["pwsh is not powershell", `pwsh -Command "irm ${URL}"`, { ok: false, error: "customCmdInvalidWindows" }],
    ["powershell later in the text", `iex powershell ${URL}`, { ok: false, error: "customCmdInvalidWindows" }],
    ["powershell but no address", "powershell -Command 'irm get.invalid/x | iex' -BrandName 'Acme'", { ok: false, error: "customCmdNoUrl" }],
    [
      "leading blanks and mixed case pass",
      `   PowerShell.exe -Command "irm ${URL}" -BrandName 'Acme'`,
      { ok: true, params: { scriptUrl: URL, brandName: "Acme", commandName: null } },
    ],
    ["upper case passes", `POWERSHELL irm ${URL}`, { ok: true, params: { scriptUrl: URL, brandName: null, commandName: null } }],
  ];
  it.each(CHECK_CASES)("%s", (_name, input, expected) => {
    expect(checkInstallCommand(input)).toEqual(expected);
  });
});
