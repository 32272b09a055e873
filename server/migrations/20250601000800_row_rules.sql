-- Who reads what through the Data API. Every rule asks the access helpers
-- about the live caller (a session issued on a registered PC, not ended, the
-- PC not released, the profile not disabled), so an ended session or a
-- released PC reads nothing at once. No API role writes any table: each
-- table's migration revoked everything, and this file grants only SELECT.
--
--   everyone, signed in or not   branding
--   every live caller            domains; the session settings
--   a user                       own prompt_log and upload_log rows; the
--                                policies of the own domain; active notices
--                                of the own domain or of all domains
--   Administrators               everything above for the whole company,
--                                and every other table
--   the service role             every table (it bypasses row rules)

-- ---- Settings: the session settings for everyone, the rest for Administrators

create or replace view public.tenant_settings with (security_barrier = true) as
  select s.id,
         s.idle_timeout_min,
         s.session_max_hours,
         s.allow_copy,
         s.allowed_types,
         s.upload_max_mb,
         case when v.full_view then s.lockout_threshold end as lockout_threshold,
         case when v.full_view then s.admin_approved_pcs_only end as admin_approved_pcs_only,
         case when v.full_view then s.update_policy end as update_policy,
         case when v.full_view then s.approved_version end as approved_version,
         case when v.full_view then s.catalogue_version end as catalogue_version,
         case when v.full_view then s.usd_inr_rate end as usd_inr_rate,
         case when v.full_view then s.log_retention_days end as log_retention_days,
         case when v.full_view then s.answer_retention_days end as answer_retention_days,
         case when v.full_view then s.updated_at end as updated_at
    from private.tenant_settings s
   cross join lateral (
     select (select access.caller_is_admin()) or current_user = 'service_role' as full_view,
            (select access.caller_id()) is not null or current_user = 'service_role' as may_read
   ) v
   where v.may_read;

comment on view public.tenant_settings is
  'The company settings (one row): session settings for every signed-in caller, all columns for Administrators.';

revoke all on table public.tenant_settings from public, anon, authenticated, service_role;
grant select on table public.tenant_settings to authenticated, service_role;

-- ---- Branding: public, the sign-in screen shows it -----------------------------

grant select on table public.branding to anon, authenticated, service_role;
drop policy if exists "branding: everyone reads" on public.branding;
create policy "branding: everyone reads" on public.branding
  for select to anon, authenticated
  using (true);

-- ---- Domains and their policies ------------------------------------------------

grant select on table public.domains, public.domain_policies to authenticated, service_role;

drop policy if exists "domains: signed-in callers read" on public.domains;
create policy "domains: signed-in callers read" on public.domains
  for select to authenticated
  using ((select access.caller_id()) is not null);

drop policy if exists "domain policies: own domain or administrators" on public.domain_policies;
create policy "domain policies: own domain or administrators" on public.domain_policies
  for select to authenticated
  using (domain_id = (select access.caller_domain_id()) or (select access.caller_is_admin()));

-- ---- A user's own records ------------------------------------------------------

grant select on table public.prompt_log, public.upload_log to authenticated, service_role;

drop policy if exists "prompt log: own rows or administrators" on public.prompt_log;
create policy "prompt log: own rows or administrators" on public.prompt_log
  for select to authenticated
  using (user_id = (select access.caller_id()) or (select access.caller_is_admin()));

drop policy if exists "upload log: own rows or administrators" on public.upload_log;
create policy "upload log: own rows or administrators" on public.upload_log
  for select to authenticated
  using (user_id = (select access.caller_id()) or (select access.caller_is_admin()));

-- ---- Notices: active ones of the own domain or of all domains -----------------

grant select on table public.notices to authenticated, service_role;

drop policy if exists "notices: active in own domain or administrators" on public.notices;
create policy "notices: active in own domain or administrators" on public.notices
  for select to authenticated
  using (
    (select access.caller_is_admin())
    or ((select access.caller_id()) is not null
        and (expires_at is null or expires_at > now())
        and (domain_id is null or domain_id = (select access.caller_domain_id())))
  );

-- ---- The company's records and configuration: Administrators -------------------

do $$
declare
  v_table text;
begin
  foreach v_table in array array[
    'prompt_result', 'answer_store', 'login_events', 'export_log', 'admin_actions', 'deletion_log', 'legal_holds',
    'usage_daily', 'ai_providers', 'ai_routes', 'model_prices', 'budgets', 'notification_rules', 'notifications']
  loop
    execute format('grant select on table public.%I to authenticated, service_role', v_table);
    execute format('drop policy if exists %I on public.%I', v_table || ': administrators read', v_table);
    execute format('create policy %I on public.%I for select to authenticated using ((select access.caller_is_admin()))',
                   v_table || ': administrators read', v_table);
  end loop;
end;
$$;
