# Reads each of the program's PowerShell texts with PowerShell's own parser and checks that
# the inputs placed in it stay inputs. Each line of the file is JSON (written by
# tests/support/powershell_oracle.cpp): "text", built from "inputs", and "reference", the same
# text built with the placeholders md-input-0, md-input-1, ... Both must parse without an
# error into the same tokens and the same syntax tree, where the text's single-quoted string
# constant at each placeholder's place holds exactly that input, and every other leaf of the
# tree and every other token reads exactly as in the reference: no text adds a command, a
# pipeline, a sub-expression or a parameter.
#   pwsh -NoProfile -NonInteractive -File check_parse.ps1 TEXTS.jsonl
param([Parameter(Mandatory)][string]$Path)

Set-StrictMode -Version Latest
$ErrorActionPreference = 'Stop'

function Read-Text([string]$Text) {
  $tokens = $null
  $errors = $null
  $ast = [System.Management.Automation.Language.Parser]::ParseInput($Text, [ref]$tokens, [ref]$errors)
  $nodes = [System.Collections.Generic.List[object]]::new()
  foreach ($node in $ast.FindAll({ $true }, $true)) { $nodes.Add($node) }
  $index = [System.Collections.Generic.Dictionary[object, int]]::new([System.Collections.Generic.ReferenceEqualityComparer]::Instance)
  for ($i = 0; $i -lt $nodes.Count; $i++) { $index[$nodes[$i]] = $i }
  $parents = foreach ($node in $nodes) { if ($null -eq $node.Parent) { -1 } else { $index[$node.Parent] } }
  $leaf = [bool[]]::new($nodes.Count)
  for ($i = 0; $i -lt $nodes.Count; $i++) { $leaf[$i] = $true }
  foreach ($p in $parents) { if ($p -ge 0) { $leaf[$p] = $false } }
  [pscustomobject]@{ Tokens = $tokens; Errors = $errors; Nodes = $nodes; Parents = @($parents); Leaf = $leaf }
}

function Same([string]$a, [string]$b) { [string]::Equals($a, $b, [System.StringComparison]::Ordinal) }

# The first difference between the text and its reference, or $null when there is none.
function Find-Difference($Text, $Reference, [string[]]$Inputs) {
  if ($Reference.Errors.Count) { return "the reference does not parse: $($Reference.Errors[0].Message)" }
  if ($Text.Errors.Count) { return "parse error: $($Text.Errors[0].Message) at offset $($Text.Errors[0].Extent.StartOffset)" }
  if ($Text.Tokens.Count -ne $Reference.Tokens.Count) { return "$($Text.Tokens.Count) tokens, the reference has $($Reference.Tokens.Count)" }
  if ($Text.Nodes.Count -ne $Reference.Nodes.Count) { return "$($Text.Nodes.Count) syntax nodes, the reference has $($Reference.Nodes.Count)" }
  $placeholder = [regex]'^md-input-(\d+)$'
  for ($i = 0; $i -lt $Text.Tokens.Count; $i++) {
    $t = $Text.Tokens[$i]
    $r = $Reference.Tokens[$i]
    if ($t.Kind -ne $r.Kind) { return "token $i is $($t.Kind) '$($t.Text)', the reference's is $($r.Kind) '$($r.Text)'" }
    $isInput = $r.Kind -eq 'StringLiteral' -and $placeholder.IsMatch($r.Value)
    if (-not $isInput -and -not (Same $t.Text $r.Text)) { return "token $i reads '$($t.Text)', the reference's '$($r.Text)'" }
  }
  $seen = [int[]]::new($Inputs.Count)
  for ($i = 0; $i -lt $Text.Nodes.Count; $i++) {
    $t = $Text.Nodes[$i]
    $r = $Reference.Nodes[$i]
    if ($t.GetType() -ne $r.GetType() -or $Text.Parents[$i] -ne $Reference.Parents[$i]) {
      return "syntax node $i is $($t.GetType().Name) '$($t.Extent.Text)', the reference's is $($r.GetType().Name) '$($r.Extent.Text)'"
    }
    $match = if ($r -is [System.Management.Automation.Language.StringConstantExpressionAst]) { $placeholder.Match($r.Value) }
    if ($match -and $match.Success) {
      $k = [int]$match.Groups[1].Value
      $seen[$k]++
      if ($t.StringConstantType -ne 'SingleQuoted') { return "input $k is a $($t.StringConstantType) string: $($t.Extent.Text)" }
      if (-not (Same $t.Value $Inputs[$k])) { return "input $k reads back as '$($t.Value)'" }
    } elseif ($Text.Leaf[$i] -and -not (Same $t.Extent.Text $r.Extent.Text)) {
      return "syntax node $i ($($t.GetType().Name)) reads '$($t.Extent.Text)', the reference's '$($r.Extent.Text)'"
    }
  }
  for ($k = 0; $k -lt $Inputs.Count; $k++) {
    if ($seen[$k] -ne 1) { return "input $k is in $($seen[$k]) places of the reference's tree" }
  }
  return $null
}

$count = 0
$failures = 0
foreach ($line in [System.IO.File]::ReadLines($Path)) {
  if ($line.Length -eq 0) { continue }
  $json = [System.Text.Json.JsonDocument]::Parse($line).RootElement
  $inputs = [string[]]@($json.GetProperty('inputs').EnumerateArray() | ForEach-Object { $_.GetString() })
  $text = $json.GetProperty('text').GetString()
  $difference = Find-Difference (Read-Text $text) (Read-Text $json.GetProperty('reference').GetString()) $inputs
  $count++
  if ($null -ne $difference) {
    $failures++
    if ($failures -le 20) {
      [Console]::Out.WriteLine("FAIL $($json.GetProperty('name').GetString()): $difference")
      [Console]::Out.WriteLine("     text: $text")
    }
  }
}
if ($count -eq 0) {
  [Console]::Out.WriteLine("parser oracle: no texts in $Path")
  exit 1
}
if ($failures) {
  [Console]::Out.WriteLine("parser oracle: $failures of $count texts are not read as built (PowerShell $($PSVersionTable.PSVersion))")
  exit 1
}
[Console]::Out.WriteLine("parser oracle: PowerShell $($PSVersionTable.PSVersion) read all $count texts as built")
