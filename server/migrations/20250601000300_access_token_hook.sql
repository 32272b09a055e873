-- The auth access-token hook: adds the profile's role and domain to every
-- access token and refuses tokens for disabled profiles. Auth calls it as
-- supabase_auth_admin; no API role may call it.

create or replace function public.custom_access_token_hook(event jsonb)
returns jsonb
language plpgsql
stable
set search_path = ''
as $$
declare
  v_claims jsonb := coalesce(event -> 'claims', '{}'::jsonb);
  v_user_id uuid;
  v_role text;
  v_domain text;
  v_disabled boolean;
begin
  begin
    v_user_id := (event ->> 'user_id')::uuid;
  exception when invalid_text_representation then
    v_user_id := null;
  end;

  select p.role, p.domain_id, p.disabled
    into v_role, v_domain, v_disabled
    from public.profiles p
   where p.id = v_user_id;

  if not found then
    v_claims := v_claims || jsonb_build_object('user_role', null, 'domain_id', null);
  elsif v_disabled then
    return jsonb_build_object('error', jsonb_build_object('http_code', 403, 'message', 'This account is disabled.'));
  else
    v_claims := v_claims || jsonb_build_object('user_role', v_role, 'domain_id', v_domain);
  end if;

  return jsonb_set(event, '{claims}', v_claims);
end;
$$;

revoke all on function public.custom_access_token_hook(jsonb) from public, anon, authenticated, service_role;
grant usage on schema public to supabase_auth_admin;
grant execute on function public.custom_access_token_hook(jsonb) to supabase_auth_admin;

grant select (id, role, domain_id, disabled) on table public.profiles to supabase_auth_admin;
drop policy if exists "profiles: token hook reads" on public.profiles;
create policy "profiles: token hook reads" on public.profiles
  for select to supabase_auth_admin
  using (true);
