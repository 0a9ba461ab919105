#!/usr/bin/env python3
"""Checks the Group Policy templates against the policies the program reads.

    scripts/check-policy-templates.py [TEMPLATES_DIR [RULES_HEADER]]

TEMPLATES_DIR (default packaging/policies) holds morrowdesk.admx and the language files
en-US/morrowdesk.adml and zh-CN/morrowdesk.adml. RULES_HEADER (default
core/model/machine_policies.hpp) holds the program's table kPolicyRules and the key
kPoliciesKey. The check:
  - every file is well-formed XML;
  - the .admx has exactly one machine policy for each rule of the table, under the
    program's key, writing a value of the rule's name and type (DWORD: enabled and
    disabled values or a decimal element; list: a multiText element; text: a text element);
  - every string and presentation the .admx names exists in both languages, each language
    has the same string and presentation ids, and each presentation shows exactly the
    elements of its policy.
Each problem is printed as one line; the exit status is 1 when there is any, else 0.
"""

import pathlib
import re
import sys
import xml.etree.ElementTree as ET

ROOT = pathlib.Path(__file__).resolve().parent.parent
NS = "{http://schemas.microsoft.com/GroupPolicy/2006/07/PolicyDefinitions}"
LANGUAGES = ("en-US", "zh-CN")
RULE = re.compile(r'\{"(\w+)",\s*PolicyType::(\w+),')
KEY = re.compile(r'kPoliciesKey\s*=\s*R"\((.*?)\)"')
REFERENCE = re.compile(r"\$\((string|presentation)\.([^)]+)\)")


def read_rules(header):
    text = header.read_text(encoding="utf-8")
    table = text[text.index("kPolicyRules") :]
    table = table[: table.index("}};")]
    key = KEY.search(text)
    return dict(RULE.findall(table)), key.group(1) if key else None


def parse(path, problems):
    try:
        return ET.parse(path).getroot()
    except (OSError, ET.ParseError) as error:
        problems.append(f"{path}: not well-formed XML: {error}")
        return None


def written_type(policy):
    """The type of value the policy writes under its own valueName, and that name."""
    elements = policy.find(f"{NS}elements")
    found = []
    if policy.get("valueName"):
        kinds = {child.tag for child in policy}
        if f"{NS}enabledValue" in kinds or f"{NS}disabledValue" in kinds:
            numbers = policy.findall(f".//{NS}enabledValue/{NS}decimal") + policy.findall(
                f".//{NS}disabledValue/{NS}decimal"
            )
            found.append((policy.get("valueName"), "Dword" if numbers else "String"))
    if elements is not None:
        names = {"decimal": "Dword", "boolean": "Dword", "multiText": "MultiString", "text": "String"}
        for element in elements:
            kind = names.get(element.tag.replace(NS, ""), element.tag.replace(NS, ""))
            found.append((element.get("valueName"), kind))
    return found


def check_admx(admx, rules, key, problems):
    policies = admx.findall(f"{NS}policies/{NS}policy")
    seen = set()
    for policy in policies:
        name = policy.get("name")
        if policy.get("class") != "Machine":
            problems.append(f"admx: policy {name}: class is {policy.get('class')}, not Machine")
        if policy.get("key") != key:
            problems.append(f"admx: policy {name}: key {policy.get('key')} is not the program's {key}")
        for value, kind in written_type(policy):
            if value not in rules:
                problems.append(f"admx: policy {name}: writes {value}, which the program does not read")
            elif rules[value] != kind:
                problems.append(f"admx: policy {name}: writes {value} as {kind}; the program reads {rules[value]}")
            elif value in seen:
                problems.append(f"admx: {value} is written by more than one policy")
            seen.add(value)
    for missing in sorted(set(rules) - seen):
        problems.append(f"admx: no policy writes {missing}")


def references(admx):
    strings, presentations = set(), set()
    for element in admx.iter():
        for value in element.attrib.values():
            for kind, name in REFERENCE.findall(value):
                (strings if kind == "string" else presentations).add(name)
    return strings, presentations


def element_ids(admx):
    """Element ids of each policy's presentation."""
    ids = {}
    for policy in admx.findall(f"{NS}policies/{NS}policy"):
        match = REFERENCE.search(policy.get("presentation", ""))
        if match:
            elements = policy.find(f"{NS}elements")
            ids[match.group(2)] = {e.get("id") for e in elements} if elements is not None else set()
    return ids


def check_adml(language, adml, strings, presentations, shown, problems):
    table = {s.get("id"): (s.text or "").strip() for s in adml.iter(f"{NS}string")}
    for name in sorted(strings):
        if not table.get(name):
            problems.append(f"{language}: string {name} is missing or empty")
    found = {p.get("id"): p for p in adml.iter(f"{NS}presentation")}
    for name in sorted(presentations):
        presentation = found.get(name)
        if presentation is None:
            problems.append(f"{language}: presentation {name} is missing")
            continue
        refs = {child.get("refId") for child in presentation if child.get("refId")}
        if refs != shown.get(name, set()):
            policy_has = sorted(shown.get(name, set()))
            problems.append(f"{language}: presentation {name} shows {sorted(refs)}, the policy has {policy_has}")
    return set(table), set(found)


def check(templates, header):
    problems = []
    rules, key = read_rules(header)
    if not rules or key is None:
        return [f"{header}: no kPolicyRules table or kPoliciesKey found"]
    admx = parse(templates / "morrowdesk.admx", problems)
    if admx is None:
        return problems
    check_admx(admx, rules, key, problems)
    strings, presentations = references(admx)
    shown = element_ids(admx)
    ids = {}
    for language in LANGUAGES:
        adml = parse(templates / language / "morrowdesk.adml", problems)
        if adml is not None:
            ids[language] = check_adml(language, adml, strings, presentations, shown, problems)
    if len(ids) == len(LANGUAGES):
        first, second = (ids[language] for language in LANGUAGES)
        if first != second:
            problems.append(f"{LANGUAGES[0]} and {LANGUAGES[1]} have different string or presentation ids")
    return problems


def main(argv):
    templates = pathlib.Path(argv[1]) if len(argv) > 1 else ROOT / "packaging" / "policies"
    header = pathlib.Path(argv[2]) if len(argv) > 2 else ROOT / "core" / "model" / "machine_policies.hpp"
    problems = check(templates, header)
    for problem in problems:
        print(problem)
    if not problems:
        print(f"policy templates: {templates} match {header.name}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
