-- Administrators' changes to the company's AI provider keys, routes, prices,
-- budgets, domains and security settings: the database side of the admin-keys
-- and admin-settings functions. Each function here is one action, run in one
-- transaction as the database owner. It checks the caller first (a live
-- Administrator session, private.manage_caller), then every value again,
-- whoever calls, and records each change in admin_actions with the
-- caller's PC. Refusals are SQLSTATE P0001 with the answer code as message
-- and the text the interface shows as hint; a refused change leaves
-- everything as it was.
--
-- Provider keys live only in Vault. private.ai_provider_keys names the
-- secret; ai_providers keeps the last four characters. Nothing here puts a
-- key into an answer, a record or a refusal text; only the key test's target
-- (admin_key_test_target) hands the key to the admin-keys function, which
-- passes it to the provider and nowhere else.

-- ---- Values of requests ------------------------------------------------------
-- Requests arrive as one JSON object. Absent and null fields read as null;
-- a field of the wrong type, or out of its range, is BAD_REQUEST naming it.

create or replace function private.settings_fields_known(p_fields jsonb, p_names text[])
returns void
language plpgsql
set search_path = ''
as $$
begin
  if jsonb_typeof(p_fields) is distinct from 'object' then
    perform private.refuse('BAD_REQUEST', 'The request is not a JSON object.');
  end if;
  if exists (select 1 from jsonb_object_keys(p_fields) k where k <> all (p_names)) then
    perform private.refuse('BAD_REQUEST', 'The request has unknown fields.');
  end if;
end;
$$;

create or replace function private.settings_text(p_fields jsonb, p_name text)
returns text
language plpgsql
set search_path = ''
as $$
begin
  if jsonb_typeof(p_fields -> p_name) = 'string' then
    return p_fields ->> p_name;
  end if;
  if jsonb_typeof(p_fields -> p_name) is distinct from 'null' and p_fields ? p_name then
    perform private.refuse('BAD_REQUEST', p_name || ' must be a text.');
  end if;
  return null;
end;
$$;

create or replace function private.settings_flag(p_fields jsonb, p_name text)
returns boolean
language plpgsql
set search_path = ''
as $$
begin
  if jsonb_typeof(p_fields -> p_name) = 'boolean' then
    return (p_fields -> p_name)::boolean;
  end if;
  if jsonb_typeof(p_fields -> p_name) is distinct from 'null' and p_fields ? p_name then
    perform private.refuse('BAD_REQUEST', p_name || ' must be true or false.');
  end if;
  return null;
end;
$$;

-- A number from p_min to p_max with at most p_places decimals (0: a whole number).
create or replace function private.settings_number(p_fields jsonb, p_name text, p_min numeric, p_max numeric,
                                                   p_places integer default 0)
returns numeric
language plpgsql
set search_path = ''
as $$
declare
  v_value numeric;
begin
  if jsonb_typeof(p_fields -> p_name) = 'number' then
    v_value := (p_fields ->> p_name)::numeric;
    if v_value between p_min and p_max and v_value = round(v_value, p_places) then
      return v_value;
    end if;
  elsif jsonb_typeof(p_fields -> p_name) = 'null' or not p_fields ? p_name then
    return null;
  end if;
  perform private.refuse('BAD_REQUEST', case when p_places = 0
    then format('%s must be a whole number from %s to %s.', p_name, p_min, p_max)
    else format('%s must be a number from %s to %s with at most %s decimals.', p_name, p_min, p_max, p_places) end);
end;
$$;

create or replace function private.settings_uuid(p_fields jsonb, p_name text)
returns uuid
language plpgsql
set search_path = ''
as $$
declare
  v_text text := private.settings_text(p_fields, p_name);
begin
  if v_text is null then
    return null;
  end if;
  if v_text !~ '^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$' then
    perform private.refuse('BAD_REQUEST', p_name || ' must be a UUID.');
  end if;
  return v_text::uuid;
end;
$$;

create or replace function private.settings_required(p_value anyelement, p_name text)
returns anyelement
language plpgsql
set search_path = ''
as $$
begin
  if p_value is null then
    perform private.refuse('BAD_REQUEST', p_name || ' is required.');
  end if;
  return p_value;
end;
$$;

-- A name as an Administrator types it: trimmed, p_max characters at most, one line.
create or replace function private.is_settings_name(p_text text, p_max integer)
returns boolean
language sql
immutable
set search_path = ''
as $$
  select coalesce(char_length(p_text) between 1 and p_max and p_text = btrim(p_text)
                  and private.has_no_controls(p_text), false);
$$;

-- The reason of an audited change: 3 to 200 characters on one line, trimmed.
create or replace function private.settings_reason(p_fields jsonb, p_required boolean)
returns text
language plpgsql
set search_path = ''
as $$
declare
  v_reason text := btrim(private.settings_text(p_fields, 'reason'));
begin
  if v_reason is null and not p_required then
    return null;
  end if;
  if v_reason is null or char_length(v_reason) not between 3 and 200 or not private.has_no_controls(v_reason) then
    perform private.refuse('BAD_REQUEST', 'Please give a reason on one line (3–200 characters).');
  end if;
  return v_reason;
end;
$$;

-- An API key as the providers issue them: 8 to 512 visible ASCII characters.
-- (A regular expression counts to 255 at most.)
create or replace function private.is_api_key(p_key text)
returns boolean
language sql
immutable
set search_path = ''
as $$
  select coalesce(char_length(p_key) between 8 and 512 and p_key ~ '^[\u0021-\u007e]+$', false);
$$;

revoke all on function private.settings_fields_known(jsonb, text[]), private.settings_text(jsonb, text),
  private.settings_flag(jsonb, text), private.settings_number(jsonb, text, numeric, numeric, integer),
  private.settings_uuid(jsonb, text), private.settings_required(anyelement, text),
  private.is_settings_name(text, integer), private.settings_reason(jsonb, boolean), private.is_api_key(text)
  from public, anon, authenticated, service_role;

-- ---- Records -----------------------------------------------------------------

-- The caller's PC, once private.admin_caller has found a live Administrator
-- session (and set its claims for the records of the action).
create or replace function private.settings_caller(p_user_id uuid, p_session_id uuid, p_aal text)
returns text
language sql
set search_path = ''
as $$
  select private.admin_caller(p_user_id, p_session_id, p_aal) ->> 'deviceId';
$$;

-- Only what changed between two versions of a row: {"before": {…}, "after": {…}}.
create or replace function private.settings_changes(p_before jsonb, p_after jsonb)
returns jsonb
language sql
immutable
set search_path = ''
as $$
  select jsonb_build_object(
    'before', coalesce((select jsonb_object_agg(k, p_before -> k) from jsonb_object_keys(p_after) k
                         where p_before -> k is distinct from p_after -> k and k <> 'updated_at'), '{}'::jsonb),
    'after', coalesce((select jsonb_object_agg(k, p_after -> k) from jsonb_object_keys(p_after) k
                        where p_before -> k is distinct from p_after -> k and k <> 'updated_at'), '{}'::jsonb));
$$;

revoke all on function private.settings_caller(uuid, uuid, text), private.settings_changes(jsonb, jsonb)
  from public, anon, authenticated, service_role;

-- ---- Provider keys (admin-keys) ----------------------------------------------

-- A provider row as the interface reads it; never the key.
create or replace function private.provider_record(p_id uuid)
returns jsonb
language sql
stable
set search_path = ''
as $$
  select jsonb_build_object(
           'id', p.id, 'provider', p.provider, 'label', p.label, 'base_url', p.base_url, 'key_last4', p.key_last4,
           'status', p.status, 'created_at', p.created_at, 'updated_at', p.updated_at)
    from public.ai_providers p
   where p.id = p_id;
$$;

-- The provider of an action, locked for it; refuses an unknown provider and,
-- with p_needs_key, one without a stored key.
create or replace function private.provider_for_change(p_provider_id uuid, p_needs_key boolean)
returns public.ai_providers
language plpgsql
set search_path = ''
as $$
declare
  v_row public.ai_providers%rowtype;
begin
  select * into v_row from public.ai_providers p where p.id = p_provider_id for update;
  if not found then
    perform private.refuse('NOT_FOUND', 'This AI provider was not found.');
  end if;
  if p_needs_key and v_row.status = 'revoked' then
    perform private.refuse('BAD_REQUEST', 'The key of this AI provider was revoked. Replace the key first.');
  end if;
  if p_needs_key and not exists (select 1 from private.ai_provider_keys k where k.provider_id = p_provider_id) then
    perform private.refuse('BAD_REQUEST', 'This AI provider has no key. Add or replace the key first.');
  end if;
  return v_row;
end;
$$;

-- Stores a key in Vault for a provider, replacing (and deleting) the one it had.
create or replace function private.store_provider_key(p_provider_id uuid, p_key text)
returns void
language plpgsql
set search_path = ''
as $$
declare
  v_old uuid;
  v_new uuid;
begin
  select k.secret_id into v_old from private.ai_provider_keys k where k.provider_id = p_provider_id for update;
  if v_old is not null then
    delete from vault.secrets s where s.id = v_old;
  end if;
  v_new := vault.create_secret(p_key, 'ai_provider_key_' || p_provider_id::text, 'Corvane AI provider key');
  insert into private.ai_provider_keys as k (provider_id, secret_id, stored_at)
  values (p_provider_id, v_new, now())
  on conflict (provider_id) do update set secret_id = excluded.secret_id, stored_at = excluded.stored_at;
end;
$$;

-- add {provider, label, apiKey, baseUrl}: answers the provider record.
create or replace function private.admin_key_add(p_user_id uuid, p_session_id uuid, p_aal text, p_request jsonb)
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
  v_provider text;
  v_label text;
  v_key text;
  v_base_url text;
  v_id uuid;
begin
  perform private.settings_caller(p_user_id, p_session_id, p_aal);
  perform private.settings_fields_known(p_request, array['provider', 'label', 'apiKey', 'baseUrl']);
  v_provider := private.settings_text(p_request, 'provider');
  if not coalesce(private.is_provider(v_provider), false) then
    perform private.refuse('BAD_REQUEST', 'provider must be one of anthropic, openai, google, azure_openai.');
  end if;
  v_label := btrim(private.settings_text(p_request, 'label'));
  if not private.is_settings_name(v_label, 80) then
    perform private.refuse('BAD_REQUEST', 'label must be one line of 1 to 80 characters.');
  end if;
  v_key := private.settings_text(p_request, 'apiKey');
  if not private.is_api_key(v_key) then
    perform private.refuse('BAD_REQUEST', 'The API key must be one line of 8 to 512 characters.');
  end if;
  v_base_url := private.settings_text(p_request, 'baseUrl');
  if v_provider = 'azure_openai' and not coalesce(private.is_azure_base_url(v_base_url), false) then
    perform private.refuse('BAD_REQUEST', 'Use the resource address, in the form https://<resource>.openai.azure.com/.');
  end if;
  if v_provider <> 'azure_openai' and v_base_url is not null then
    perform private.refuse('BAD_REQUEST', 'Only Azure OpenAI keys take a base URL.');
  end if;

  insert into public.ai_providers (provider, label, base_url, key_last4, status)
  values (v_provider, v_label, v_base_url, right(v_key, 4), 'untested')
  returning id into v_id;
  perform private.store_provider_key(v_id, v_key);
  perform private.record_admin_action(p_user_id, 'keys.add', v_id::text, null,
    jsonb_build_object('after', private.provider_record(v_id) - 'created_at' - 'updated_at'), 'ai_providers');
  return jsonb_build_object('ok', true) || private.provider_record(v_id);
end;
$$;

-- replace {providerId, apiKey}: a new key in Vault, the old one deleted; the
-- key is untested again. Answers the provider record.
create or replace function private.admin_key_replace(p_user_id uuid, p_session_id uuid, p_aal text, p_request jsonb)
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
  v_id uuid;
  v_key text;
  v_before jsonb;
begin
  perform private.settings_caller(p_user_id, p_session_id, p_aal);
  perform private.settings_fields_known(p_request, array['providerId', 'apiKey']);
  v_id := private.settings_required(private.settings_uuid(p_request, 'providerId'), 'providerId');
  v_key := private.settings_text(p_request, 'apiKey');
  if not private.is_api_key(v_key) then
    perform private.refuse('BAD_REQUEST', 'The API key must be one line of 8 to 512 characters.');
  end if;
  perform private.provider_for_change(v_id, false);
  v_before := private.provider_record(v_id);
  perform private.store_provider_key(v_id, v_key);
  update public.ai_providers p
     set key_last4 = right(v_key, 4), status = 'untested', last_tested_at = null, updated_at = now()
   where p.id = v_id;
  perform private.record_admin_action(p_user_id, 'keys.replace', v_id::text, null,
    private.settings_changes(v_before, private.provider_record(v_id)), 'ai_providers');
  return jsonb_build_object('ok', true) || private.provider_record(v_id);
end;
$$;

-- revoke {providerId, reason}: the key is deleted from Vault at once; routes
-- that use the provider answer no more until a key is stored again.
create or replace function private.admin_key_revoke(p_user_id uuid, p_session_id uuid, p_aal text, p_request jsonb)
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
  v_id uuid;
  v_reason text;
  v_secret uuid;
  v_before jsonb;
begin
  perform private.settings_caller(p_user_id, p_session_id, p_aal);
  perform private.settings_fields_known(p_request, array['providerId', 'reason']);
  v_id := private.settings_required(private.settings_uuid(p_request, 'providerId'), 'providerId');
  v_reason := private.settings_reason(p_request, true);
  perform private.provider_for_change(v_id, true);
  v_before := private.provider_record(v_id);
  delete from private.ai_provider_keys k where k.provider_id = v_id returning k.secret_id into v_secret;
  delete from vault.secrets s where s.id = v_secret;
  update public.ai_providers p
     set key_last4 = null, status = 'revoked', updated_at = now()
   where p.id = v_id;
  perform private.record_admin_action(p_user_id, 'keys.revoke', v_id::text, v_reason,
    private.settings_changes(v_before, private.provider_record(v_id)), 'ai_providers');
  return jsonb_build_object('ok', true);
end;
$$;

-- The key test's target {providerId, secretId, family, baseUrl, model, apiKey}:
-- the model is one the company uses with this key (a route's, then its
-- classifier's), else the price table's model id of the provider, else null
-- (the function then asks for a model that does not exist: the provider
-- checks the key before it looks for the model).
create or replace function private.admin_key_test_target(p_user_id uuid, p_session_id uuid, p_aal text, p_request jsonb)
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
  v_id uuid;
  v_row public.ai_providers%rowtype;
  v_model text;
begin
  perform private.settings_caller(p_user_id, p_session_id, p_aal);
  perform private.settings_fields_known(p_request, array['providerId']);
  v_id := private.settings_required(private.settings_uuid(p_request, 'providerId'), 'providerId');
  v_row := private.provider_for_change(v_id, true);
  v_model := coalesce(
    (select r.model from public.ai_routes r where r.provider_id = v_id
      order by case r.scope when 'default' then 0 when 'domain' then 1 else 2 end, r.updated_at desc limit 1),
    (select r.classifier_model from public.ai_routes r where r.classifier_provider_id = v_id
      order by case r.scope when 'default' then 0 when 'domain' then 1 else 2 end, r.updated_at desc limit 1),
    (select m.model_id from public.model_prices m where m.provider = v_row.provider and m.model_id is not null
      order by m.classifier, case m.tier when 'standard' then 0 when 'economy' then 1 else 2 end, m.is_example,
               m.updated_at desc limit 1));
  return (
    select jsonb_build_object('providerId', v_row.id, 'secretId', k.secret_id, 'family', v_row.provider,
                              'baseUrl', v_row.base_url, 'model', v_model, 'apiKey', s.decrypted_secret)
      from private.ai_provider_keys k
      join vault.decrypted_secrets s on s.id = k.secret_id
     where k.provider_id = v_id);
end;
$$;

-- The key test's outcome {providerId, secretId, status, message, model}:
-- stored unless the key changed while it was tested. Answers {ok, status, message}.
create or replace function private.admin_key_test_result(p_user_id uuid, p_session_id uuid, p_aal text, p_request jsonb)
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
  v_id uuid;
  v_status text := private.settings_text(p_request, 'status');
  v_message text := private.settings_text(p_request, 'message');
  v_before jsonb;
begin
  perform private.settings_caller(p_user_id, p_session_id, p_aal);
  perform private.settings_fields_known(p_request, array['providerId', 'secretId', 'status', 'message', 'model']);
  v_id := private.settings_required(private.settings_uuid(p_request, 'providerId'), 'providerId');
  if v_status is null or v_status not in ('active', 'error') or not private.is_settings_name(v_message, 200) then
    perform private.refuse('BAD_REQUEST');
  end if;
  perform private.provider_for_change(v_id, true);
  if not exists (select 1 from private.ai_provider_keys k
                  where k.provider_id = v_id and k.secret_id = private.settings_uuid(p_request, 'secretId')) then
    perform private.refuse('BAD_REQUEST', 'The key was replaced while it was tested. Test the key again.');
  end if;
  v_before := private.provider_record(v_id);
  update public.ai_providers p
     set status = v_status, last_tested_at = now(), updated_at = now()
   where p.id = v_id;
  perform private.record_admin_action(p_user_id, 'keys.test', v_id::text, null,
    private.settings_changes(v_before, private.provider_record(v_id))
      || jsonb_build_object('message', v_message, 'model', private.settings_text(p_request, 'model')), 'ai_providers');
  return jsonb_build_object('ok', true, 'status', v_status, 'message', v_message);
end;
$$;

-- Sets (or replaces) the route of a scope; answers its id.
create or replace function private.put_route(
  p_scope text, p_scope_id text, p_provider_id uuid, p_model text, p_classifier_provider_id uuid,
  p_classifier_model text, p_max_output_tokens integer, p_temperature numeric)
returns uuid
language sql
set search_path = ''
as $$
  insert into public.ai_routes as r
    (scope, scope_id, provider_id, model, classifier_provider_id, classifier_model, max_output_tokens, temperature)
  values (p_scope, p_scope_id, p_provider_id, p_model, p_classifier_provider_id, p_classifier_model,
          p_max_output_tokens, p_temperature)
  on conflict on constraint one_route_per_scope do update set
    provider_id = excluded.provider_id,
    model = excluded.model,
    classifier_provider_id = excluded.classifier_provider_id,
    classifier_model = excluded.classifier_model,
    max_output_tokens = excluded.max_output_tokens,
    temperature = excluded.temperature,
    updated_at = now()
  returning r.id;
$$;

-- applyTierDefaults {providerId}: the default route on the standard tier's
-- model, each catalogue domain's route on its tier's model and the classifier
-- of the price table, all with this key. A tier without a model id is
-- reported and its domains are skipped. The key must be stored; it need not
-- have passed its test yet (the routes answer once it has).
create or replace function private.admin_key_apply_tier_defaults(
  p_user_id uuid, p_session_id uuid, p_aal text, p_request jsonb)
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
  v_id uuid;
  v_row public.ai_providers%rowtype;
  v_models jsonb;
  v_classifier text;
  v_missing text[];
  v_domain record;
  v_set integer := 0;
begin
  perform private.settings_caller(p_user_id, p_session_id, p_aal);
  perform private.settings_fields_known(p_request, array['providerId']);
  v_id := private.settings_required(private.settings_uuid(p_request, 'providerId'), 'providerId');
  v_row := private.provider_for_change(v_id, true);

  -- The company's own rows before the examples, then the newest.
  select coalesce(jsonb_object_agg(t.tier, t.model_id), '{}'::jsonb) into v_models
    from (select distinct on (m.tier) m.tier, m.model_id
            from public.model_prices m
           where m.provider = v_row.provider and not m.classifier and m.model_id is not null and m.tier is not null
           order by m.tier, m.is_example, m.valid_from desc, m.updated_at desc) t;
  select m.model_id into v_classifier
    from public.model_prices m
   where m.provider = v_row.provider and m.classifier and m.model_id is not null
   order by m.is_example, m.valid_from desc, m.updated_at desc
   limit 1;
  select coalesce(array_agg(t order by o), '{}') into v_missing
    from unnest(array['premium', 'standard', 'economy']) with ordinality as x (t, o)
   where not v_models ? t;

  if v_models ? 'standard' then
    perform private.put_route('default', null, v_id, v_models ->> 'standard',
      case when v_classifier is not null then v_id end, v_classifier, null, null);
    v_set := v_set + 1;
  end if;
  for v_domain in select d.id, d.default_tier from public.domains d order by d.sort_order loop
    if v_models ? v_domain.default_tier then
      perform private.put_route('domain', v_domain.id, v_id, v_models ->> v_domain.default_tier,
        case when v_classifier is not null then v_id end, v_classifier, null, null);
      v_set := v_set + 1;
    end if;
  end loop;

  perform private.record_admin_action(p_user_id, 'keys.apply_tier_defaults', v_id::text, null,
    jsonb_build_object('models', v_models, 'classifierModel', v_classifier, 'routesSet', v_set,
                             'missingTiers', to_jsonb(v_missing)), 'ai_providers');
  return jsonb_build_object('ok', true, 'routesSet', v_set, 'missingTiers', to_jsonb(v_missing));
end;
$$;

revoke all on function private.provider_record(uuid), private.provider_for_change(uuid, boolean),
  private.store_provider_key(uuid, text), private.admin_key_add(uuid, uuid, text, jsonb),
  private.admin_key_replace(uuid, uuid, text, jsonb), private.admin_key_revoke(uuid, uuid, text, jsonb),
  private.admin_key_test_target(uuid, uuid, text, jsonb), private.admin_key_test_result(uuid, uuid, text, jsonb),
  private.put_route(text, text, uuid, text, uuid, text, integer, numeric),
  private.admin_key_apply_tier_defaults(uuid, uuid, text, jsonb)
  from public, anon, authenticated, service_role;

-- ---- Domains and security (admin-settings) -----------------------------------

-- setDomainEnabled {domainId, enabled, reason}: a reason is required to switch off.
create or replace function private.settings_set_domain_enabled(
  p_user_id uuid, p_session_id uuid, p_aal text, p_request jsonb)
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
  v_domain_id text;
  v_enabled boolean;
  v_reason text;
  v_was boolean;
begin
  perform private.settings_caller(p_user_id, p_session_id, p_aal);
  perform private.settings_fields_known(p_request, array['domainId', 'enabled', 'reason']);
  v_domain_id := private.settings_required(private.settings_text(p_request, 'domainId'), 'domainId');
  v_enabled := private.settings_required(private.settings_flag(p_request, 'enabled'), 'enabled');
  v_reason := private.settings_reason(p_request, not v_enabled);
  select d.enabled into v_was from public.domains d where d.id = v_domain_id for update;
  if not found then
    perform private.refuse('NOT_FOUND', 'This domain was not found.');
  end if;
  if v_was is distinct from v_enabled then
    update public.domains d set enabled = v_enabled, updated_at = now() where d.id = v_domain_id;
    perform private.record_admin_action(p_user_id, case when v_enabled then 'settings.domain_on' else 'settings.domain_off' end, v_domain_id, v_reason,
    jsonb_build_object('before', jsonb_build_object('enabled', v_was), 'after', jsonb_build_object('enabled', v_enabled)), 'domains');
  end if;
  return jsonb_build_object('ok', true);
end;
$$;

-- The security settings as stored and as audited.
create or replace function private.security_settings()
returns jsonb
language sql
stable
set search_path = ''
as $$
  select jsonb_build_object(
           'lockout_threshold', s.lockout_threshold, 'idle_timeout_min', s.idle_timeout_min,
           'session_max_hours', s.session_max_hours, 'allow_copy', s.allow_copy, 'upload_max_mb', s.upload_max_mb,
           'allowed_types', to_jsonb(s.allowed_types), 'admin_approved_pcs_only', s.admin_approved_pcs_only)
    from private.tenant_settings s
   where s.id;
$$;

-- setSecurity {lockoutThreshold, idleTimeoutMin, sessionMaxHours, allowCopy,
-- uploadMaxMb, allowedTypes, adminApprovedPcsOnly, reason}: all seven settings
-- at once. Each PC applies the session settings from its next sign-in; uploads
-- are checked with the new ones at once.
create or replace function private.settings_set_security(p_user_id uuid, p_session_id uuid, p_aal text, p_request jsonb)
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
  v_device text := private.settings_caller(p_user_id, p_session_id, p_aal);
  v_reason text;
  v_lockout integer;
  v_idle integer;
  v_hours integer;
  v_copy boolean;
  v_upload integer;
  v_types text[];
  v_pcs_only boolean;
  v_before jsonb;
  v_after jsonb;
begin
  perform private.settings_fields_known(p_request, array['lockoutThreshold', 'idleTimeoutMin', 'sessionMaxHours',
    'allowCopy', 'uploadMaxMb', 'allowedTypes', 'adminApprovedPcsOnly', 'reason']);
  v_lockout := private.settings_required(private.settings_number(p_request, 'lockoutThreshold', 3, 20), 'lockoutThreshold');
  v_idle := private.settings_required(private.settings_number(p_request, 'idleTimeoutMin', 1, 1440), 'idleTimeoutMin');
  v_hours := private.settings_required(private.settings_number(p_request, 'sessionMaxHours', 1, 72), 'sessionMaxHours');
  v_copy := private.settings_required(private.settings_flag(p_request, 'allowCopy'), 'allowCopy');
  v_upload := private.settings_required(private.settings_number(p_request, 'uploadMaxMb', 1, 1024), 'uploadMaxMb');
  v_pcs_only := private.settings_required(private.settings_flag(p_request, 'adminApprovedPcsOnly'), 'adminApprovedPcsOnly');
  if jsonb_typeof(p_request -> 'allowedTypes') is distinct from 'array'
     or exists (select 1 from jsonb_array_elements(p_request -> 'allowedTypes') t where jsonb_typeof(t) <> 'string') then
    perform private.refuse('BAD_REQUEST', 'Choose at least one file type.');
  end if;
  select coalesce(array_agg(t), '{}') into v_types from jsonb_array_elements_text(p_request -> 'allowedTypes') t;
  if not private.is_document_type_list(v_types) then
    perform private.refuse('BAD_REQUEST', 'Choose at least one file type.');
  end if;
  -- Kept in the canonical order, whatever order they came in.
  select array_agg(t order by array_position(private.document_types(), t)) into v_types from unnest(v_types) t;
  if v_idle > v_hours * 60 then
    perform private.refuse('BAD_REQUEST',
      format('The idle timeout cannot be longer than the maximum session (%s minutes).', v_hours * 60));
  end if;
  v_reason := private.settings_reason(p_request, true);

  perform 1 from private.tenant_settings s where s.id for update;
  v_before := private.security_settings();
  if v_pcs_only and not (v_before ->> 'admin_approved_pcs_only')::boolean
     and not exists (select 1 from public.devices d where d.id = v_device and d.admin_login_allowed and d.released_at is null) then
    perform private.refuse('BAD_REQUEST', 'Approve this PC for Admin sign-in first.');
  end if;
  update private.tenant_settings s
     set lockout_threshold = v_lockout, idle_timeout_min = v_idle, session_max_hours = v_hours, allow_copy = v_copy,
         upload_max_mb = v_upload, allowed_types = v_types, admin_approved_pcs_only = v_pcs_only, updated_at = now()
   where s.id;
  v_after := private.security_settings();
  if v_after is distinct from v_before then
    perform private.record_admin_action(p_user_id, 'settings.security', null, v_reason,
    private.settings_changes(v_before, v_after), 'tenant_settings');
  end if;
  return jsonb_build_object('ok', true);
end;
$$;

-- setAdminPc {deviceId, allowed, reason}: approves a PC for Administrator
-- sign-in or removes the approval. While only approved PCs may be used, the
-- approval of the caller's own PC cannot be removed.
create or replace function private.settings_set_admin_pc(p_user_id uuid, p_session_id uuid, p_aal text, p_request jsonb)
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
  v_device text := private.settings_caller(p_user_id, p_session_id, p_aal);
  v_pc text;
  v_allowed boolean;
  v_reason text;
  v_row public.devices%rowtype;
begin
  perform private.settings_fields_known(p_request, array['deviceId', 'allowed', 'reason']);
  v_pc := private.settings_required(private.settings_text(p_request, 'deviceId'), 'deviceId');
  if v_pc !~ '^[0-9a-f]{32}$' then
    perform private.refuse('BAD_REQUEST', 'deviceId must be 32 lower-case hexadecimal characters.');
  end if;
  v_allowed := private.settings_required(private.settings_flag(p_request, 'allowed'), 'allowed');
  v_reason := private.settings_reason(p_request, true);
  select * into v_row from public.devices d where d.id = v_pc for update;
  if not found then
    perform private.refuse('NOT_FOUND', 'This PC was not found.');
  end if;
  if v_allowed and v_row.released_at is not null then
    perform private.refuse('BAD_REQUEST', 'This PC was released. Approve it once it is registered again.');
  end if;
  if not v_allowed and v_pc = v_device and private.admin_pcs_only() then
    perform private.refuse('BAD_REQUEST',
      'Admin sign-in is allowed only from approved PCs: you cannot remove the approval of the PC you are signed in on.');
  end if;
  if v_row.admin_login_allowed is distinct from v_allowed then
    update public.devices d set admin_login_allowed = v_allowed where d.id = v_pc;
    perform private.record_admin_action(p_user_id, case when v_allowed then 'settings.admin_pc_approve' else 'settings.admin_pc_unapprove' end, v_pc, v_reason,
    jsonb_build_object('before', jsonb_build_object('admin_login_allowed', v_row.admin_login_allowed),
                                   'after', jsonb_build_object('admin_login_allowed', v_allowed)), 'device');
  end if;
  return jsonb_build_object('ok', true);
end;
$$;

-- ---- Routes ------------------------------------------------------------------

create or replace function private.route_record(p_id uuid)
returns jsonb
language sql
stable
set search_path = ''
as $$
  select to_jsonb(r) - 'id' - 'created_at' from public.ai_routes r where r.id = p_id;
$$;

-- setRoute {id | scope, scopeId; providerId, model, classifierProviderId,
-- classifierModel, maxOutputTokens, temperature}: one route per scope, so a
-- route for a scope that has one replaces it. With id, the route is edited and
-- may move to another scope that has none. Answers {ok, routeId}.
create or replace function private.settings_set_route(p_user_id uuid, p_session_id uuid, p_aal text, p_request jsonb)
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
  v_id uuid;
  v_scope text;
  v_scope_id text;
  v_provider uuid;
  v_model text;
  v_classifier_provider uuid;
  v_classifier_model text;
  v_max_tokens integer;
  v_temperature numeric;
  v_existing public.ai_routes%rowtype;
  v_before jsonb;
begin
  perform private.settings_caller(p_user_id, p_session_id, p_aal);
  perform private.settings_fields_known(p_request, array['id', 'scope', 'scopeId', 'providerId', 'model',
    'classifierProviderId', 'classifierModel', 'maxOutputTokens', 'temperature']);
  v_id := private.settings_uuid(p_request, 'id');
  v_scope := private.settings_text(p_request, 'scope');
  v_scope_id := private.settings_text(p_request, 'scopeId');
  v_provider := private.settings_required(private.settings_uuid(p_request, 'providerId'), 'providerId');
  v_model := private.settings_text(p_request, 'model');
  if not private.is_settings_name(v_model, 120) then
    perform private.refuse('BAD_REQUEST', 'model must be one line of 1 to 120 characters.');
  end if;
  v_classifier_provider := private.settings_uuid(p_request, 'classifierProviderId');
  v_classifier_model := private.settings_text(p_request, 'classifierModel');
  if (v_classifier_provider is null) <> (v_classifier_model is null) then
    perform private.refuse('BAD_REQUEST', 'A classifier needs both its provider key and its model.');
  end if;
  if v_classifier_model is not null and not private.is_settings_name(v_classifier_model, 120) then
    perform private.refuse('BAD_REQUEST', 'classifierModel must be one line of 1 to 120 characters.');
  end if;
  v_max_tokens := private.settings_number(p_request, 'maxOutputTokens', 1, 64000);
  v_temperature := private.settings_number(p_request, 'temperature', 0, 2, 2);

  if v_id is not null then
    select * into v_existing from public.ai_routes r where r.id = v_id for update;
    if not found then
      perform private.refuse('NOT_FOUND', 'This route was not found.');
    end if;
    if v_scope is null then
      v_scope := v_existing.scope;
      v_scope_id := v_existing.scope_id;
    end if;
  end if;
  if v_scope is null or v_scope not in ('default', 'domain', 'user') then
    perform private.refuse('BAD_REQUEST', 'scope must be one of default, domain, user.');
  end if;
  if (v_scope = 'default') <> (v_scope_id is null) then
    perform private.refuse('BAD_REQUEST', 'scopeId names the domain or user of a route, and only of those.');
  end if;
  if v_scope = 'domain' and not exists (select 1 from public.domains d where d.id = v_scope_id) then
    perform private.refuse('NOT_FOUND', 'This domain was not found.');
  end if;
  if v_scope = 'user' and not exists (
       select 1 from public.profiles p
        where v_scope_id ~ '^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$'
          and p.id::text = v_scope_id) then
    perform private.refuse('NOT_FOUND', 'This user was not found.');
  end if;
  perform private.provider_for_change(v_provider, true);
  if v_classifier_provider is not null then
    perform private.provider_for_change(v_classifier_provider, true);
  end if;

  if v_id is null then
    select * into v_existing from public.ai_routes r
     where r.scope = v_scope and r.scope_id is not distinct from v_scope_id for update;
    v_id := v_existing.id;
  elsif exists (select 1 from public.ai_routes r
                 where r.scope = v_scope and r.scope_id is not distinct from v_scope_id and r.id <> v_id) then
    perform private.refuse('BAD_REQUEST', 'Another route already exists for this scope. Edit that route instead.');
  end if;
  v_before := private.route_record(v_id);
  if v_id is null then
    insert into public.ai_routes
      (scope, scope_id, provider_id, model, classifier_provider_id, classifier_model, max_output_tokens, temperature)
    values (v_scope, v_scope_id, v_provider, v_model, v_classifier_provider, v_classifier_model, v_max_tokens, v_temperature)
    returning id into v_id;
  else
    update public.ai_routes r
       set scope = v_scope, scope_id = v_scope_id, provider_id = v_provider, model = v_model,
           classifier_provider_id = v_classifier_provider, classifier_model = v_classifier_model,
           max_output_tokens = v_max_tokens, temperature = v_temperature, updated_at = now()
     where r.id = v_id;
  end if;
  perform private.record_admin_action(p_user_id, 'settings.route_set', v_id::text, null,
    private.settings_changes(coalesce(v_before, '{}'::jsonb), private.route_record(v_id)), 'ai_routes');
  return jsonb_build_object('ok', true, 'routeId', v_id);
end;
$$;

-- deleteRoute {routeId, reason}: the next wider route applies from the next question.
create or replace function private.settings_delete_route(p_user_id uuid, p_session_id uuid, p_aal text, p_request jsonb)
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
  v_id uuid;
  v_reason text;
  v_before jsonb;
begin
  perform private.settings_caller(p_user_id, p_session_id, p_aal);
  perform private.settings_fields_known(p_request, array['routeId', 'reason']);
  v_id := private.settings_required(private.settings_uuid(p_request, 'routeId'), 'routeId');
  v_reason := private.settings_reason(p_request, true);
  v_before := private.route_record(v_id);
  delete from public.ai_routes r where r.id = v_id;
  if not found then
    perform private.refuse('NOT_FOUND', 'This route was not found.');
  end if;
  perform private.record_admin_action(p_user_id, 'settings.route_delete', v_id::text, v_reason,
    jsonb_build_object('before', v_before), 'ai_routes');
  return jsonb_build_object('ok', true);
end;
$$;

-- ---- Prices and the exchange rate ---------------------------------------------

create or replace function private.price_record(p_id uuid)
returns jsonb
language sql
stable
set search_path = ''
as $$
  select to_jsonb(m) - 'id' - 'valid_from' from public.model_prices m where m.id = p_id;
$$;

-- setPrice {id?, provider, modelId, displayName, tier, classifier,
-- inputPerMtok, cachedInputPerMtok, outputPerMtok}: a new row, or the row of
-- id edited (it is then the company's own, no longer an example). Answers {ok, priceId}.
create or replace function private.settings_set_price(p_user_id uuid, p_session_id uuid, p_aal text, p_request jsonb)
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
  v_id uuid;
  v_provider text;
  v_model_id text;
  v_name text;
  v_tier text;
  v_classifier boolean;
  v_input numeric;
  v_cached numeric;
  v_output numeric;
  v_before jsonb;
begin
  perform private.settings_caller(p_user_id, p_session_id, p_aal);
  perform private.settings_fields_known(p_request, array['id', 'provider', 'modelId', 'displayName', 'tier',
    'classifier', 'inputPerMtok', 'cachedInputPerMtok', 'outputPerMtok']);
  v_id := private.settings_uuid(p_request, 'id');
  v_provider := private.settings_text(p_request, 'provider');
  if not coalesce(private.is_provider(v_provider), false) then
    perform private.refuse('BAD_REQUEST', 'provider must be one of anthropic, openai, google, azure_openai.');
  end if;
  v_model_id := private.settings_text(p_request, 'modelId');
  if v_model_id is not null and not private.is_settings_name(v_model_id, 120) then
    perform private.refuse('BAD_REQUEST', 'modelId must be one line of 1 to 120 characters.');
  end if;
  v_name := private.settings_text(p_request, 'displayName');
  if not private.is_settings_name(v_name, 120) then
    perform private.refuse('BAD_REQUEST', 'displayName must be one line of 1 to 120 characters.');
  end if;
  v_tier := private.settings_text(p_request, 'tier');
  if v_tier is not null and v_tier not in ('premium', 'standard', 'economy') then
    perform private.refuse('BAD_REQUEST', 'tier must be one of premium, standard, economy, or null.');
  end if;
  v_classifier := private.settings_required(private.settings_flag(p_request, 'classifier'), 'classifier');
  v_input := private.settings_number(p_request, 'inputPerMtok', 0, 99999999.9999, 4);
  v_cached := private.settings_number(p_request, 'cachedInputPerMtok', 0, 99999999.9999, 4);
  v_output := private.settings_number(p_request, 'outputPerMtok', 0, 99999999.9999, 4);

  if v_id is not null then
    v_before := private.price_record(v_id);
    if v_before is null then
      perform private.refuse('NOT_FOUND', 'This price row was not found.');
    end if;
  end if;
  if exists (select 1 from public.model_prices m
              where m.provider = v_provider and m.display_name = v_name and m.id is distinct from v_id) then
    perform private.refuse('BAD_REQUEST', 'A price row with this display name already exists for this provider.');
  end if;
  if v_id is null then
    insert into public.model_prices
      (provider, model_id, display_name, tier, classifier, input_per_mtok, cached_input_per_mtok, output_per_mtok, is_example)
    values (v_provider, v_model_id, v_name, v_tier, v_classifier, v_input, v_cached, v_output, false)
    returning id into v_id;
  else
    update public.model_prices m
       set provider = v_provider, model_id = v_model_id, display_name = v_name, tier = v_tier, classifier = v_classifier,
           input_per_mtok = v_input, cached_input_per_mtok = v_cached, output_per_mtok = v_output, is_example = false,
           updated_at = now()
     where m.id = v_id;
  end if;
  perform private.record_admin_action(p_user_id, 'settings.price_set', v_id::text, null,
    private.settings_changes(coalesce(v_before, '{}'::jsonb), private.price_record(v_id)), 'model_prices');
  return jsonb_build_object('ok', true, 'priceId', v_id);
end;
$$;

-- setUsdInrRate {rate}: rupees for one US dollar, 1 to 1 000 with at most 4 decimals.
create or replace function private.settings_set_usd_inr_rate(p_user_id uuid, p_session_id uuid, p_aal text, p_request jsonb)
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
  v_rate numeric;
  v_before numeric;
begin
  perform private.settings_caller(p_user_id, p_session_id, p_aal);
  perform private.settings_fields_known(p_request, array['rate']);
  v_rate := private.settings_required(private.settings_number(p_request, 'rate', 1, 1000, 4), 'rate');
  select s.usd_inr_rate into v_before from private.tenant_settings s where s.id for update;
  if v_before is distinct from v_rate then
    update private.tenant_settings s set usd_inr_rate = v_rate, updated_at = now() where s.id;
    perform private.record_admin_action(p_user_id, 'settings.usd_inr_rate', null, null,
    jsonb_build_object('before', jsonb_build_object('usd_inr_rate', v_before),
                         'after', jsonb_build_object('usd_inr_rate', v_rate)), 'tenant_settings');
  end if;
  return jsonb_build_object('ok', true);
end;
$$;

-- ---- Budgets -----------------------------------------------------------------

create or replace function private.budget_record(p_id uuid)
returns jsonb
language sql
stable
set search_path = ''
as $$
  select to_jsonb(b) - 'id' - 'created_at' from public.budgets b where b.id = p_id;
$$;

-- setBudget {scope, scopeId, dailyTokens, userDailyTokens, monthlyCostLimit,
-- currency, alertPcts, limitAction}: the budget of a scope, made or replaced.
-- Limits left out are none; currency, alertPcts and limitAction left out keep
-- the budget's (INR, 80 and 100, block for a new one). When the company
-- budget's limit, currency or thresholds change, this month's alerts may be
-- sent again for the new budget. Answers {ok, budgetId}.
create or replace function private.settings_set_budget(p_user_id uuid, p_session_id uuid, p_aal text, p_request jsonb)
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
  v_scope text;
  v_scope_id text;
  v_daily bigint;
  v_user_daily bigint;
  v_monthly numeric;
  v_currency text;
  v_pcts integer[];
  v_action text;
  v_existing public.budgets%rowtype;
  v_before jsonb;
  v_after jsonb;
  v_id uuid;
begin
  perform private.settings_caller(p_user_id, p_session_id, p_aal);
  perform private.settings_fields_known(p_request, array['scope', 'scopeId', 'dailyTokens', 'userDailyTokens',
    'monthlyCostLimit', 'currency', 'alertPcts', 'limitAction']);
  v_scope := private.settings_text(p_request, 'scope');
  if v_scope is null or v_scope not in ('client', 'domain', 'user') then
    perform private.refuse('BAD_REQUEST', 'scope must be one of client, domain, user.');
  end if;
  v_scope_id := private.settings_text(p_request, 'scopeId');
  if (v_scope = 'client') <> (v_scope_id is null) then
    perform private.refuse('BAD_REQUEST', 'scopeId names the domain or user of a budget, and only of those.');
  end if;
  v_daily := private.settings_number(p_request, 'dailyTokens', 1, 1000000000);
  v_user_daily := private.settings_number(p_request, 'userDailyTokens', 1, 1000000000);
  if v_user_daily is not null and v_scope <> 'domain' then
    perform private.refuse('BAD_REQUEST', 'userDailyTokens is only for domain budgets.');
  end if;
  v_monthly := private.settings_number(p_request, 'monthlyCostLimit', 0, 999999999999.99, 2);
  v_currency := private.settings_text(p_request, 'currency');
  if v_currency is not null and v_currency not in ('INR', 'USD') then
    perform private.refuse('BAD_REQUEST', 'currency must be INR or USD.');
  end if;
  if p_request ? 'alertPcts' and jsonb_typeof(p_request -> 'alertPcts') <> 'null' then
    if jsonb_typeof(p_request -> 'alertPcts') <> 'array'
       or exists (select 1 from jsonb_array_elements(p_request -> 'alertPcts') x
                   where jsonb_typeof(x) <> 'number' or (x #>> '{}')::numeric not in (50, 60, 70, 75, 80, 90, 95, 100)) then
      perform private.refuse('BAD_REQUEST', 'Choose 1 to 4 alert thresholds.');
    end if;
    select coalesce(array_agg((x #>> '{}')::numeric::integer order by o), '{}') into v_pcts
      from jsonb_array_elements(p_request -> 'alertPcts') with ordinality as a (x, o);
    if not private.is_alert_pct_list(v_pcts) then
      perform private.refuse('BAD_REQUEST', 'Choose 1 to 4 alert thresholds.');
    end if;
  end if;
  v_action := private.settings_text(p_request, 'limitAction');
  if v_action is not null and v_action not in ('block', 'notify') then
    perform private.refuse('BAD_REQUEST', 'limitAction must be block or notify.');
  end if;
  if v_scope = 'domain' and not exists (select 1 from public.domains d where d.id = v_scope_id) then
    perform private.refuse('NOT_FOUND', 'This domain was not found.');
  end if;
  if v_scope = 'user' and not exists (
       select 1 from public.profiles p
        where v_scope_id ~ '^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$'
          and p.id::text = v_scope_id) then
    perform private.refuse('NOT_FOUND', 'This user was not found.');
  end if;

  select * into v_existing from public.budgets b
   where b.scope = v_scope and b.scope_id is not distinct from v_scope_id for update;
  v_before := private.budget_record(v_existing.id);
  insert into public.budgets as b
    (scope, scope_id, daily_tokens, user_daily_tokens, monthly_cost_limit, currency, alert_pcts, action)
  values (v_scope, v_scope_id, v_daily, v_user_daily, v_monthly,
          coalesce(v_currency, v_existing.currency, 'INR'), coalesce(v_pcts, v_existing.alert_pcts, array[80, 100]),
          coalesce(v_action, v_existing.action, 'block'))
  on conflict on constraint one_budget_per_scope do update set
    daily_tokens = excluded.daily_tokens,
    user_daily_tokens = excluded.user_daily_tokens,
    monthly_cost_limit = excluded.monthly_cost_limit,
    currency = excluded.currency,
    alert_pcts = excluded.alert_pcts,
    action = excluded.action,
    updated_at = now()
  returning b.id into v_id;
  v_after := private.budget_record(v_id);
  if v_scope = 'client' and (v_before is null
      or v_before -> 'monthly_cost_limit' is distinct from v_after -> 'monthly_cost_limit'
      or v_before -> 'currency' is distinct from v_after -> 'currency'
      or v_before -> 'alert_pcts' is distinct from v_after -> 'alert_pcts') then
    delete from private.budget_alerts_sent a where a.month = private.ist_month(now());
  end if;
  perform private.record_admin_action(p_user_id, 'settings.budget_set', v_id::text, null,
    private.settings_changes(coalesce(v_before, '{}'::jsonb), v_after), 'budgets');
  return jsonb_build_object('ok', true, 'budgetId', v_id);
end;
$$;

-- deleteBudget {budgetId, reason}: a domain falls back to the catalogue's
-- default per user and no cap; the company to no budget.
create or replace function private.settings_delete_budget(p_user_id uuid, p_session_id uuid, p_aal text, p_request jsonb)
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
  v_id uuid;
  v_reason text;
  v_before jsonb;
begin
  perform private.settings_caller(p_user_id, p_session_id, p_aal);
  perform private.settings_fields_known(p_request, array['budgetId', 'reason']);
  v_id := private.settings_required(private.settings_uuid(p_request, 'budgetId'), 'budgetId');
  v_reason := private.settings_reason(p_request, true);
  v_before := private.budget_record(v_id);
  delete from public.budgets b where b.id = v_id;
  if not found then
    perform private.refuse('NOT_FOUND', 'This budget was not found.');
  end if;
  perform private.record_admin_action(p_user_id, 'settings.budget_delete', v_id::text, v_reason,
    jsonb_build_object('before', v_before), 'budgets');
  return jsonb_build_object('ok', true);
end;
$$;

revoke all on function private.settings_set_domain_enabled(uuid, uuid, text, jsonb), private.security_settings(),
  private.settings_set_security(uuid, uuid, text, jsonb), private.settings_set_admin_pc(uuid, uuid, text, jsonb),
  private.route_record(uuid), private.settings_set_route(uuid, uuid, text, jsonb),
  private.settings_delete_route(uuid, uuid, text, jsonb), private.price_record(uuid),
  private.settings_set_price(uuid, uuid, text, jsonb), private.settings_set_usd_inr_rate(uuid, uuid, text, jsonb),
  private.budget_record(uuid), private.settings_set_budget(uuid, uuid, text, jsonb),
  private.settings_delete_budget(uuid, uuid, text, jsonb)
  from public, anon, authenticated, service_role;
