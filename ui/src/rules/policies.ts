/**
 * Machine policies as `get_policies` answers them: an object with a member for each value an
 * administrator configured, named as the registry value. Anything else counts as none.
 */
export type Policies = Readonly<Record<string, unknown>>;

export function readPolicies(answer: unknown): Policies {
  if (typeof answer !== "object" || answer === null || Array.isArray(answer)) return {};
  return answer as Policies;
}

/** The policies that decide where the install script comes from. */
const SCRIPT_ADDRESS_POLICIES = ["AllowedScriptHosts", "ScriptUrl"] as const;

/** Whether the install command's script address is governed by the administrator. */
export function scriptAddressManaged(policies: Policies): boolean {
  return SCRIPT_ADDRESS_POLICIES.some((name) => Object.prototype.hasOwnProperty.call(policies, name));
}
