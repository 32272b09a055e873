-- What the setup-company function reports. Only the service role (the
-- function's own key) may call it; the caller passes the SHA-256 of the setup
-- secret it was given, never the secret itself.

create or replace function public.setup_company_status(p_secret_sha256 text, p_device_id text default null)
returns jsonb
language plpgsql
stable
security definer
set search_path = ''
as $$
declare
  v_stored text;
begin
  if private.setup_finished() then
    return jsonb_build_object('setupFinished', true);
  end if;

  select c.value into v_stored from private.config c where c.key = 'setup_secret_sha256';
  if v_stored is null or p_secret_sha256 is null or v_stored <> p_secret_sha256 then
    return jsonb_build_object('setupFinished', false, 'secretOk', false);
  end if;

  return jsonb_build_object(
    'setupFinished', false,
    'secretOk', true,
    'adminCreated', exists (select 1 from public.profiles p where p.role = 'admin'),
    'serverVersion', (select c.value from private.config c where c.key = 'server_version'),
    'thisDeviceRegistered', coalesce(p_device_id is not null and exists (
      select 1 from public.devices d where d.id = p_device_id and d.released_at is null), false)
  );
end;
$$;

revoke all on function public.setup_company_status(text, text) from public, anon, authenticated;
grant execute on function public.setup_company_status(text, text) to service_role;
