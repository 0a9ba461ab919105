# Reads each of the program's PowerShell texts with PowerShell's own parser and checks that
# the inputs placed in it stay inputs. Each line of the file is JSON (written by
# tests/support/powershell_oracle.cpp): "text", built from "inputs", and "reference", the same
# text built with the placeholders md-input-0, md-input-1, ... Both must parse without an
# error into the same tokens and the same syntax tree, where the text's single-quoted string
# constant at each placeholder's place holds exactly that input, and every other leaf of the
# tree and every other token reads exactly as in the reference: no text adds a command, a
# pipeline, a sub-expression or a parameter. The comparison is C#, compiled at the start: the
# same loop in PowerShell took half a minute for a few thousand texts.
#   pwsh -NoProfile -NonInteractive -File check_parse.ps1 TEXTS.jsonl
param([Parameter(Mandatory)][string]$Path)

Set-StrictMode -Version Latest
$ErrorActionPreference = 'Stop'

Add-Type -TypeDefinition @'
using System;
using System.Collections.Generic;
using System.Linq;
using System.IO;
using System.Management.Automation.Language;
using System.Text.Json;
using System.Text.RegularExpressions;

public static class ParserOracle {
  static readonly Regex Placeholder = new Regex("^md-input-([0-9]+)$");

  sealed class Reading {
    public Token[] Tokens;
    public ParseError[] Errors;
    public List<Ast> Nodes;
    public int[] Parents;
    public bool[] Leaf;
  }

  static Reading Read(string text) {
    Token[] tokens;
    ParseError[] errors;
    var ast = Parser.ParseInput(text, out tokens, out errors);
    var nodes = ast.FindAll(a => true, true).ToList();
    var index = new Dictionary<Ast, int>(ReferenceEqualityComparer.Instance);
    for (int i = 0; i < nodes.Count; i++) index[nodes[i]] = i;
    var parents = new int[nodes.Count];
    var leaf = Enumerable.Repeat(true, nodes.Count).ToArray();
    for (int i = 0; i < nodes.Count; i++) {
      parents[i] = nodes[i].Parent == null ? -1 : index[nodes[i].Parent];
      if (parents[i] >= 0) leaf[parents[i]] = false;
    }
    return new Reading { Tokens = tokens, Errors = errors, Nodes = nodes, Parents = parents, Leaf = leaf };
  }

  // The first difference between the text and its reference, or null when there is none.
  static string FindDifference(string textSource, string referenceSource, string[] inputs) {
    var r = Read(referenceSource);
    var t = Read(textSource);
    if (r.Errors.Length > 0) return "the reference does not parse: " + r.Errors[0].Message;
    if (t.Errors.Length > 0) return "parse error: " + t.Errors[0].Message + " at offset " + t.Errors[0].Extent.StartOffset;
    if (t.Tokens.Length != r.Tokens.Length) return t.Tokens.Length + " tokens, the reference has " + r.Tokens.Length;
    if (t.Nodes.Count != r.Nodes.Count) return t.Nodes.Count + " syntax nodes, the reference has " + r.Nodes.Count;
    for (int i = 0; i < t.Tokens.Length; i++) {
      Token a = t.Tokens[i], b = r.Tokens[i];
      if (a.Kind != b.Kind) return "token " + i + " is " + a.Kind + " '" + a.Text + "', the reference's is " + b.Kind + " '" + b.Text + "'";
      bool isInput = b is StringToken s && Placeholder.IsMatch(s.Value);
      if (!isInput && !string.Equals(a.Text, b.Text, StringComparison.Ordinal)) return "token " + i + " reads '" + a.Text + "', the reference's '" + b.Text + "'";
    }
    var seen = new int[inputs.Length];
    for (int i = 0; i < t.Nodes.Count; i++) {
      Ast a = t.Nodes[i], b = r.Nodes[i];
      if (a.GetType() != b.GetType() || t.Parents[i] != r.Parents[i]) {
        return "syntax node " + i + " is " + a.GetType().Name + " '" + a.Extent.Text + "', the reference's is " + b.GetType().Name + " '" + b.Extent.Text + "'";
      }
      var m = b is StringConstantExpressionAst rs ? Placeholder.Match(rs.Value) : null;
      if (m != null && m.Success) {
        int k = int.Parse(m.Groups[1].Value);
        if (k >= inputs.Length) return "the reference has a placeholder " + k + " but there are " + inputs.Length + " inputs";
        seen[k]++;
        var ts = (StringConstantExpressionAst)a;
        if (ts.StringConstantType != StringConstantType.SingleQuoted) return "input " + k + " is a " + ts.StringConstantType + " string: " + a.Extent.Text;
        if (!string.Equals(ts.Value, inputs[k], StringComparison.Ordinal)) return "input " + k + " reads back as '" + ts.Value + "'";
      } else if (t.Leaf[i] && !string.Equals(a.Extent.Text, b.Extent.Text, StringComparison.Ordinal)) {
        return "syntax node " + i + " (" + a.GetType().Name + ") reads '" + a.Extent.Text + "', the reference's '" + b.Extent.Text + "'";
      }
    }
    for (int k = 0; k < inputs.Length; k++) {
      if (seen[k] != 1) return "input " + k + " is in " + seen[k] + " places of the reference's tree";
    }
    return null;
  }

  // Checks every line of the file; writes the first twenty failures. Returns how many texts
  // failed, or -1 when the file holds none.
  public static int Check(string path, TextWriter output) {
    int count = 0, failures = 0;
    foreach (var line in File.ReadLines(path)) {
      if (line.Length == 0) continue;
      using var json = JsonDocument.Parse(line);
      var root = json.RootElement;
      var inputs = root.GetProperty("inputs").EnumerateArray().Select(e => e.GetString()).ToArray();
      var text = root.GetProperty("text").GetString();
      var difference = FindDifference(text, root.GetProperty("reference").GetString(), inputs);
      count++;
      if (difference == null) continue;
      if (++failures <= 20) {
        output.WriteLine("FAIL " + root.GetProperty("name").GetString() + ": " + difference);
        output.WriteLine("     text: " + text);
      }
    }
    output.WriteLine(count == 0 ? "parser oracle: no texts in " + path
                                : "parser oracle: " + (count - failures) + " of " + count + " texts read as built");
    return count == 0 ? -1 : failures;
  }
}
'@

$failures = [ParserOracle]::Check($Path, [Console]::Out)
[Console]::Out.WriteLine("parser oracle: PowerShell $($PSVersionTable.PSVersion)")
if ($failures -ne 0) { exit 1 }
