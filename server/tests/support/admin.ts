// Administrators at work in tests: a person signed in on a registered PC,
// the admin functions called with their token, and a snapshot of everything
// the admin-keys and admin-settings functions may change, to prove that a
// refused change changed nothing.

import {
  createPerson,
  registeredPc,
  signIn,
  type Answer,
  type CompanyServer,
  type Pc,
  type Person,
} from "./company_server.ts";

export interface SignedIn {
  person: Person;
  pc: Pc;
  token: string;
  /** Calls an admin function with this person's token. */
  call(fn: string, body: unknown): Promise<Answer>;
}

/** A person of `role` signed in on a new PC; Administrators' PCs approved for their sign-in unless told otherwise. */
export async function signedIn(
  server: CompanyServer,
  role: Person["role"] = "admin",
  options: { approvedPc?: boolean; domainId?: string | null } = {},
): Promise<SignedIn> {
  const pc = await registeredPc(server);
  const person = await createPerson(server, { role, domainId: options.domainId });
  if (role !== "user" && options.approvedPc !== false) {
    await server.query("update public.devices set admin_login_allowed = true where id = $1", [pc.deviceId]);
  }
  const { session } = await signIn(server, pc, person);
  const token = session.access_token;
  return { person, pc, token, call: (fn, body) => server.call(fn, { bearer: token, body }) };
}

/** Everything the admin functions change, as one comparable value. */
export async function settingsSnapshot(server: CompanyServer): Promise<unknown> {
  const [row] = await server.query(`
    select
      (select to_jsonb(s) from private.tenant_settings s) as settings,
      (select jsonb_agg(jsonb_build_array(d.id, d.enabled) order by d.id) from public.domains d) as domains,
      (select jsonb_agg(jsonb_build_array(d.id, d.admin_login_allowed) order by d.id) from public.devices d) as devices,
      (select jsonb_agg(to_jsonb(p) order by p.id) from public.ai_providers p) as providers,
      (select jsonb_agg(to_jsonb(k) order by k.provider_id) from private.ai_provider_keys k) as provider_keys,
      (select jsonb_agg(s.id order by s.id) from vault.secrets s) as secrets,
      (select jsonb_agg(to_jsonb(r) order by r.id) from public.ai_routes r) as routes,
      (select jsonb_agg(to_jsonb(m) order by m.id) from public.model_prices m) as prices,
      (select jsonb_agg(to_jsonb(b) order by b.id) from public.budgets b) as budgets,
      (select count(*) from public.admin_actions) as admin_actions`);
  return row;
}

/** The admin audit log's rows of one action, oldest first. */
export function adminActions(server: CompanyServer, action: string) {
  return server.query<{ admin_id: string; target_id: string | null; target_type: string | null; reason: string | null;
    details: any; device_id: string | null }>(
    `select admin_id, target_id, target_type, reason, details, device_id
       from public.admin_actions where action = $1 order by created_at, id`,
    [action],
  );
}
