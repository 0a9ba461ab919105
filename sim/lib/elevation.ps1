# Reads the installer's elevation relaunch command with PowerShell's own parser and prints,
# as one JSON line, what it would start: {"file_path": ..., "argument_list": [...]}, or
# {"error": ...} for any text that is not exactly
#   Start-Sleep -Milliseconds 700; Start-Process -FilePath '...' -Verb RunAs[ -ArgumentList @('...', ...)]
# with single-quoted literals only. The text comes in MORROWDESK_ELEVATION_TEXT (Start-Process
# -Verb RunAs does not exist where this runs, so the text is read, never run).
#   pwsh -NoProfile -NonInteractive -File elevation.ps1
Set-StrictMode -Version Latest
$ErrorActionPreference = 'Stop'

function Get-Literal($Ast, [string]$What) {
  if ($Ast -isnot [System.Management.Automation.Language.StringConstantExpressionAst] -or
      $Ast.StringConstantType -ne 'SingleQuoted') {
    throw "$What is not a single-quoted literal: $($Ast.Extent.Text)"
  }
  $Ast.Value
}

# The command's elements as name, then (parameter name, argument) pairs.
function Read-CommandCall([System.Management.Automation.Language.StatementAst]$Statement, [string]$Name) {
  if ($Statement -isnot [System.Management.Automation.Language.PipelineAst] -or
      $Statement.PipelineElements.Count -ne 1 -or
      $Statement.PipelineElements[0] -isnot [System.Management.Automation.Language.CommandAst]) {
    throw "expected the command $Name, found: $($Statement.Extent.Text)"
  }
  $command = $Statement.PipelineElements[0]
  if ($command.InvocationOperator -ne 'Unknown' -or $command.Redirections.Count -ne 0 -or
      $command.GetCommandName() -cne $Name -or
      $command.CommandElements[0].StringConstantType -ne 'BareWord') {
    throw "expected the command $Name, found: $($command.Extent.Text)"
  }
  $pairs = [System.Collections.Generic.List[object]]::new()
  $elements = $command.CommandElements
  for ($i = 1; $i -lt $elements.Count; $i += 2) {
    $parameter = $elements[$i]
    if ($parameter -isnot [System.Management.Automation.Language.CommandParameterAst] -or
        $null -ne $parameter.Argument -or $i + 1 -ge $elements.Count -or
        $elements[$i + 1] -is [System.Management.Automation.Language.CommandParameterAst]) {
      throw "expected -Name value pairs after $Name, found: $($command.Extent.Text)"
    }
    $pairs.Add(@($parameter.ParameterName, $elements[$i + 1]))
  }
  , $pairs
}

function Read-Elevation([string]$Text) {
  $tokens = $null
  $errors = $null
  $ast = [System.Management.Automation.Language.Parser]::ParseInput($Text, [ref]$tokens, [ref]$errors)
  if ($errors.Count -gt 0) { throw "parse error: $($errors[0].Message)" }
  if ($ast.ParamBlock -or $ast.BeginBlock -or $ast.ProcessBlock -or $ast.DynamicParamBlock -or
      $ast.EndBlock.Traps -or $ast.EndBlock.Statements.Count -ne 2) {
    throw 'expected exactly two statements: Start-Sleep and Start-Process'
  }
  $sleep = Read-CommandCall $ast.EndBlock.Statements[0] 'Start-Sleep'
  if ($sleep.Count -ne 1 -or $sleep[0][0] -cne 'Milliseconds' -or
      $sleep[0][1] -isnot [System.Management.Automation.Language.ConstantExpressionAst] -or
      $sleep[0][1].Extent.Text -cne '700') {
    throw "expected Start-Sleep -Milliseconds 700, found: $($ast.EndBlock.Statements[0].Extent.Text)"
  }
  $start = Read-CommandCall $ast.EndBlock.Statements[1] 'Start-Process'
  $names = @($start | ForEach-Object { $_[0] })
  if (($names -join ' ') -cnotin @('FilePath Verb', 'FilePath Verb ArgumentList')) {
    throw "expected Start-Process -FilePath '...' -Verb RunAs[ -ArgumentList @(...)], found parameters: $($names -join ', ')"
  }
  $path = Get-Literal $start[0][1] 'the file path'
  $verb = $start[1][1]
  if ($verb -isnot [System.Management.Automation.Language.StringConstantExpressionAst] -or
      $verb.StringConstantType -ne 'BareWord' -or $verb.Value -cne 'RunAs') {
    throw "expected -Verb RunAs, found: -Verb $($verb.Extent.Text)"
  }
  $arguments = @()
  if ($start.Count -eq 3) {
    $list = $start[2][1]
    if ($list -isnot [System.Management.Automation.Language.ArrayExpressionAst] -or
        $list.SubExpression.Statements.Count -ne 1 -or
        $list.SubExpression.Statements[0] -isnot [System.Management.Automation.Language.PipelineAst] -or
        $list.SubExpression.Statements[0].PipelineElements.Count -ne 1 -or
        $list.SubExpression.Statements[0].PipelineElements[0] -isnot [System.Management.Automation.Language.CommandExpressionAst]) {
      throw "expected -ArgumentList @('...', ...), found: $($list.Extent.Text)"
    }
    $inner = $list.SubExpression.Statements[0].PipelineElements[0].Expression
    $items = if ($inner -is [System.Management.Automation.Language.ArrayLiteralAst]) { $inner.Elements } else { @($inner) }
    $arguments = @($items | ForEach-Object { Get-Literal $_ 'an argument' })
  }
  [ordered]@{ file_path = $path; argument_list = [string[]]$arguments }
}

try {
  $result = Read-Elevation $env:MORROWDESK_ELEVATION_TEXT
} catch {
  $result = [ordered]@{ error = $_.Exception.Message }
}
[Console]::Out.Write((ConvertTo-Json -InputObject $result -Compress -Depth 3) + "`n")
