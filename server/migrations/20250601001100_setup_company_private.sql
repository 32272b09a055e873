-- The set-up's database functions move into the schema private: the
-- setup-company function calls them over the database connection as the
-- owner, like every other function, so no API role needs to reach them. They
-- refuse as the identity functions do: SQLSTATE P0001 with the answer code as
-- the message and the text the caller sees as the hint (a value that breaks
-- its rule names the rule in the detail).

-- ---- Nonces of device-signed requests ---------------------------------------

-- True when the nonce was not seen before (and is now taken), false for a reuse.
create or replace function private.claim_request_nonce(p_nonce text)
returns boolean
language plpgsql
set search_path = ''
as $$
begin
  if coalesce(p_nonce !~ '^[A-Za-z0-9_-]{22}$', true) then
    raise exception using errcode = '22023', message = 'invalid nonce';
  end if;
  delete from private.request_nonces n where n.seen_at < now() - interval '1 hour';
  insert into private.request_nonces (nonce) values (p_nonce) on conflict (nonce) do nothing;
  return found;
end;
$$;

-- Every caller uses the private register now; the public one goes.
drop function if exists public.claim_request_nonce(text);

-- ---- Refusals of the set-up -------------------------------------------------

create or replace function private.refuse_setup_value(p_rule text)
returns void
language plpgsql
set search_path = ''
as $$
begin
  raise exception using errcode = 'P0001', message = 'BAD_REQUEST',
    hint = 'The server does not accept one of the values.', detail = p_rule;
end;
$$;

-- Refuses unless the set-up is still open and the digest is the configured
-- setup secret's. The caller holds the lock on private.config.
create or replace function private.require_open_setup(p_secret_sha256 text)
returns void
language plpgsql
stable
set search_path = ''
as $$
declare
  v_stored text;
begin
  if private.setup_finished() then
    perform private.refuse('SETUP_DONE', 'The set-up of this server is finished.');
  end if;
  select c.value into v_stored from private.config c where c.key = 'setup_secret_sha256';
  if v_stored is null or p_secret_sha256 is null or v_stored <> p_secret_sha256 then
    perform private.refuse('FORBIDDEN', 'This installation may not set up this server.');
  end if;
end;
$$;

-- Registers (or registers again) a PC for an Administrator during the set-up.
-- The set-up PC may sign in as Administrator even when only approved PCs may.
create or replace function private.register_setup_device(
  p_user_id uuid,
  p_device_id text,
  p_public_key text,
  p_name text,
  p_app_version text,
  p_os_version text
)
returns void
language plpgsql
set search_path = ''
as $$
begin
  if coalesce(p_device_id !~ '^[0-9a-f]{32}$', true) then
    perform private.refuse_setup_value('invalid device id');
  end if;
  if coalesce(p_public_key !~ '^[A-Za-z0-9_-]{43}$', true) then
    perform private.refuse_setup_value('invalid device public key');
  end if;
  if coalesce(char_length(p_name) not between 1 and 120 or not private.is_one_line(p_name), true) then
    perform private.refuse_setup_value('invalid device name');
  end if;
  if coalesce(p_app_version !~ '^[0-9]{1,9}\.[0-9]{1,9}\.[0-9]{1,9}([-+][A-Za-z0-9.-]{1,40})?$', true) then
    perform private.refuse_setup_value('invalid app version');
  end if;
  if coalesce(char_length(p_os_version) not between 1 and 128 or not private.is_one_line(p_os_version), true) then
    perform private.refuse_setup_value('invalid os version');
  end if;
  if exists (select 1 from public.devices d where d.public_key = p_public_key and d.id <> p_device_id) then
    perform private.refuse_setup_value('device key registered under another id');
  end if;

  insert into public.devices as d
    (id, public_key, name, app_version, os_version, registered_by, registered_at, released_at, admin_login_allowed)
  values
    (p_device_id, p_public_key, p_name, p_app_version, p_os_version, p_user_id, now(), null, true)
  on conflict (id) do update set
    public_key = excluded.public_key,
    name = excluded.name,
    app_version = excluded.app_version,
    os_version = excluded.os_version,
    registered_by = excluded.registered_by,
    registered_at = excluded.registered_at,
    released_at = null,
    admin_login_allowed = true;
end;
$$;

-- ---- What setup-company asks before every action ----------------------------

-- {setupFinished} once the set-up is final; otherwise whether the digest is
-- the configured setup secret's and, only then, what the set-up wizard reads.
create or replace function private.setup_company_status(p_secret_sha256 text, p_device_id text)
returns jsonb
language plpgsql
stable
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

-- The same answer for the service role: the host's provisioning tests stand
-- in for the function's status action with it.
create or replace function public.setup_company_status(p_secret_sha256 text, p_device_id text default null)
returns jsonb
language sql
stable
security definer
set search_path = ''
as $$
  select private.setup_company_status(p_secret_sha256, p_device_id);
$$;

revoke all on function public.setup_company_status(text, text) from public, anon, authenticated;
grant execute on function public.setup_company_status(text, text) to service_role;

-- ---- createAdmin ------------------------------------------------------------

-- After the auth user exists: the Administrator's profile, the Level-2 hash,
-- the set-up PC and the end of the set-up, all or nothing.
create or replace function private.setup_company_create_admin(
  p_secret_sha256 text,
  p_user_id uuid,
  p_username text,
  p_display_name text,
  p_level2_password text,
  p_device_id text,
  p_device_public_key text,
  p_device_name text,
  p_app_version text,
  p_os_version text
)
returns jsonb
language plpgsql
set search_path = ''
as $$
begin
  -- The same lock as private.configure_server: one set-up change at a time.
  lock table private.config in share row exclusive mode;
  perform private.require_open_setup(p_secret_sha256);

  if exists (select 1 from public.profiles p where p.role = 'admin') then
    perform private.refuse('SETUP_DONE', 'An Administrator already exists on this server.');
  end if;
  if coalesce(p_username !~ '^[a-z0-9][a-z0-9._-]{2,31}$', true) then
    perform private.refuse_setup_value('invalid username');
  end if;
  if coalesce(char_length(p_display_name) not between 1 and 80 or not private.is_one_line(p_display_name)
              or p_display_name <> btrim(p_display_name), true) then
    perform private.refuse_setup_value('invalid display name');
  end if;
  if coalesce(char_length(p_level2_password) not between 10 and 72 or octet_length(p_level2_password) > 72
              or p_level2_password !~ '[A-Za-z]' or p_level2_password !~ '[0-9]', true) then
    perform private.refuse_setup_value('invalid level-2 password');
  end if;
  if p_user_id is null or not exists (select 1 from auth.users u where u.id = p_user_id) then
    perform private.refuse_setup_value('unknown user');
  end if;
  if exists (select 1 from public.profiles p where p.username = p_username or p.id = p_user_id) then
    perform private.refuse('BAD_REQUEST', 'This username is already in use.');
  end if;

  insert into public.profiles (id, username, display_name, role, domain_id)
  values (p_user_id, p_username, p_display_name, 'admin', null);

  insert into private.level2_passwords (user_id, password_hash)
  values (p_user_id, extensions.crypt(p_level2_password, extensions.gen_salt('bf', 12)));

  perform private.register_setup_device(
    p_user_id, p_device_id, p_device_public_key, p_device_name, p_app_version, p_os_version);
  perform private.finish_setup();

  return jsonb_build_object('userId', p_user_id);
end;
$$;

-- Whether a user is an Administrator: how setup-company learns the outcome of a
-- createAdmin whose answer from the database was lost. It waits for a set-up
-- change still running, so it reads that change's outcome.
create or replace function private.setup_company_admin_exists(p_user_id uuid)
returns boolean
language plpgsql
set search_path = ''
as $$
begin
  lock table private.config in share row exclusive mode;
  return exists (select 1 from public.profiles p where p.id = p_user_id and p.role = 'admin');
end;
$$;

-- An auth user left behind by an earlier createAdmin whose database step never
-- happened: made by the set-up (app metadata corvane_origin = "setup"), with
-- the given e-mail and without a profile. Only while the set-up is open and
-- for the configured setup secret; null when there is none.
create or replace function private.setup_company_stray_user(p_secret_sha256 text, p_email text)
returns uuid
language plpgsql
stable
set search_path = ''
as $$
declare
  v_id uuid;
begin
  perform private.require_open_setup(p_secret_sha256);
  select u.id into v_id
    from auth.users u
   where lower(u.email) = lower(p_email)
     and u.raw_app_meta_data ->> 'corvane_origin' = 'setup'
     and not exists (select 1 from public.profiles p where p.id = u.id);
  return v_id;
end;
$$;

-- ---- registerAdminDevice ----------------------------------------------------

-- After the password was proven with the auth service: this PC for an
-- existing Administrator, and the end of the set-up.
create or replace function private.setup_company_register_admin_device(
  p_secret_sha256 text,
  p_user_id uuid,
  p_username text,
  p_device_id text,
  p_device_public_key text,
  p_device_name text,
  p_app_version text,
  p_os_version text
)
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
  v_profile public.profiles%rowtype;
begin
  lock table private.config in share row exclusive mode;
  perform private.require_open_setup(p_secret_sha256);

  select * into v_profile from public.profiles p where p.id = p_user_id;
  if not found or v_profile.role <> 'admin' or v_profile.username is distinct from p_username then
    perform private.refuse('FORBIDDEN', 'Only an Administrator can register this PC during the set-up.');
  end if;
  if v_profile.disabled then
    perform private.refuse('DISABLED', 'This account is disabled.');
  end if;

  perform private.register_setup_device(
    p_user_id, p_device_id, p_device_public_key, p_device_name, p_app_version, p_os_version);
  perform private.finish_setup();

  return jsonb_build_object('ok', true);
end;
$$;

-- ---- The API's functions of the set-up go ------------------------------------

drop function if exists public.setup_company_create_admin(text, uuid, text, text, text, text, text, text, text, text);
drop function if exists public.setup_company_register_admin_device(text, uuid, text, text, text, text, text, text);
drop function if exists public.setup_company_admin_exists(uuid);
drop function if exists public.setup_company_stray_user(text, text);

revoke all on function private.claim_request_nonce(text) from public, anon, authenticated, service_role;
revoke all on function private.refuse_setup_value(text) from public, anon, authenticated, service_role;
revoke all on function private.require_open_setup(text) from public, anon, authenticated, service_role;
revoke all on function private.register_setup_device(uuid, text, text, text, text, text)
  from public, anon, authenticated, service_role;
revoke all on function private.setup_company_status(text, text) from public, anon, authenticated, service_role;
revoke all on function private.setup_company_create_admin(text, uuid, text, text, text, text, text, text, text, text)
  from public, anon, authenticated, service_role;
revoke all on function private.setup_company_admin_exists(uuid) from public, anon, authenticated, service_role;
revoke all on function private.setup_company_stray_user(text, text) from public, anon, authenticated, service_role;
revoke all on function private.setup_company_register_admin_device(text, uuid, text, text, text, text, text, text)
  from public, anon, authenticated, service_role;
