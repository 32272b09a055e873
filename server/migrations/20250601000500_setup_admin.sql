-- The end of the set-up: the first Administrator with a Level-2 password and
-- the PC it was set up on, the nonces of device-signed requests, and the
-- database functions the setup-company function calls for createAdmin and
-- registerAdminDevice. Every function here is for the service role only.

-- Supabase keeps pgcrypto in the schema "extensions"; the functions below call
-- extensions.crypt and extensions.gen_salt by that name.
create schema if not exists extensions;
create extension if not exists pgcrypto with schema extensions;

do $$
begin
  if (select n.nspname from pg_extension e join pg_namespace n on n.oid = e.extnamespace
       where e.extname = 'pgcrypto') is distinct from 'extensions' then
    raise exception using errcode = '55000',
      message = 'pgcrypto must be installed in the schema extensions';
  end if;
end;
$$;

-- ---- Nonces of device-signed requests ---------------------------------------
-- A nonce is accepted once. Signed requests carry a time stamp that may be at
-- most 300 seconds away from the server's clock, so a nonce older than an
-- hour can never come back with a valid request and is dropped.

create table if not exists private.request_nonces (
  nonce text primary key check (nonce ~ '^[A-Za-z0-9_-]{22}$'),
  seen_at timestamptz not null default now()
);
create index if not exists request_nonces_seen_at on private.request_nonces (seen_at);

revoke all on table private.request_nonces from public;
revoke all on table private.request_nonces from anon, authenticated, service_role;

-- True when the nonce was not seen before (and is now taken), false for a reuse.
create or replace function public.claim_request_nonce(p_nonce text)
returns boolean
language plpgsql
security definer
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

-- ---- Level-2 passwords ------------------------------------------------------
-- Only a bcrypt hash (pgcrypto crypt with a "bf" salt of cost 12) is kept. The
-- text hashed is at most 72 bytes, the most bcrypt reads. Failed attempts and
-- the lock belong to the checks of uploads and sensitive changes.

create table if not exists private.level2_passwords (
  user_id uuid primary key references public.profiles (id) on delete cascade,
  password_hash text not null check (password_hash ~ '^\$2[abxy]\$[0-9]{2}\$[./A-Za-z0-9]{53}$'),
  failed_attempts integer not null default 0 check (failed_attempts >= 0),
  locked_at timestamptz,
  updated_at timestamptz not null default now()
);

revoke all on table private.level2_passwords from public;
revoke all on table private.level2_passwords from anon, authenticated, service_role;

-- ---- What a registered PC reported ------------------------------------------

alter table public.devices add column if not exists app_version text
  check (app_version ~ '^[0-9]{1,9}\.[0-9]{1,9}\.[0-9]{1,9}([-+][A-Za-z0-9.-]{1,40})?$');
alter table public.devices add column if not exists os_version text
  check (char_length(os_version) between 1 and 128);
alter table public.devices add column if not exists admin_login_allowed boolean not null default false;

-- ---- Private helpers of the set-up ------------------------------------------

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
    raise exception using errcode = '22023', message = 'setup is finished';
  end if;
  select c.value into v_stored from private.config c where c.key = 'setup_secret_sha256';
  if v_stored is null or p_secret_sha256 is null or v_stored <> p_secret_sha256 then
    raise exception using errcode = '42501', message = 'setup secret refused';
  end if;
end;
$$;

create or replace function private.is_one_line(p_text text)
returns boolean
language sql
immutable
set search_path = ''
as $$
  select p_text !~ E'[\\n\\r\\u000b\\u000c\\u0085\\u2028\\u2029]';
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
    raise exception using errcode = '22023', message = 'invalid device id';
  end if;
  if coalesce(p_public_key !~ '^[A-Za-z0-9_-]{43}$', true) then
    raise exception using errcode = '22023', message = 'invalid device public key';
  end if;
  if coalesce(char_length(p_name) not between 1 and 120 or not private.is_one_line(p_name), true) then
    raise exception using errcode = '22023', message = 'invalid device name';
  end if;
  if coalesce(p_app_version !~ '^[0-9]{1,9}\.[0-9]{1,9}\.[0-9]{1,9}([-+][A-Za-z0-9.-]{1,40})?$', true) then
    raise exception using errcode = '22023', message = 'invalid app version';
  end if;
  if coalesce(char_length(p_os_version) not between 1 and 128 or not private.is_one_line(p_os_version), true) then
    raise exception using errcode = '22023', message = 'invalid os version';
  end if;
  if exists (select 1 from public.devices d where d.public_key = p_public_key and d.id <> p_device_id) then
    raise exception using errcode = '23505', message = 'device key registered under another id';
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

create or replace function private.finish_setup()
returns void
language sql
set search_path = ''
as $$
  insert into private.config (key, value)
  values ('setup_finished_at', to_char(now() at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS"Z"'))
  on conflict (key) do nothing;
$$;

-- ---- Functions of setup-company ---------------------------------------------

-- createAdmin, after the auth user exists: the Administrator's profile, the
-- Level-2 hash, the set-up PC and the end of the set-up, all or nothing.
create or replace function public.setup_company_create_admin(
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
security definer
set search_path = ''
as $$
begin
  -- The same lock as private.configure_server: one set-up change at a time.
  lock table private.config in share row exclusive mode;
  perform private.require_open_setup(p_secret_sha256);

  if exists (select 1 from public.profiles p where p.role = 'admin') then
    raise exception using errcode = '22023', message = 'an administrator exists';
  end if;
  if coalesce(p_username !~ '^[a-z0-9][a-z0-9._-]{2,31}$', true) then
    raise exception using errcode = '22023', message = 'invalid username';
  end if;
  if coalesce(char_length(p_display_name) not between 1 and 80 or not private.is_one_line(p_display_name)
              or p_display_name <> btrim(p_display_name), true) then
    raise exception using errcode = '22023', message = 'invalid display name';
  end if;
  if coalesce(char_length(p_level2_password) not between 10 and 72 or octet_length(p_level2_password) > 72
              or p_level2_password !~ '[A-Za-z]' or p_level2_password !~ '[0-9]', true) then
    raise exception using errcode = '22023', message = 'invalid level-2 password';
  end if;
  if p_user_id is null or not exists (select 1 from auth.users u where u.id = p_user_id) then
    raise exception using errcode = '22023', message = 'unknown user';
  end if;
  if exists (select 1 from public.profiles p where p.username = p_username or p.id = p_user_id) then
    raise exception using errcode = '23505', message = 'username taken';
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

-- registerAdminDevice, after the password was proven with the auth service:
-- this PC for an existing Administrator, and the end of the set-up.
create or replace function public.setup_company_register_admin_device(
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
security definer
set search_path = ''
as $$
declare
  v_profile public.profiles%rowtype;
begin
  lock table private.config in share row exclusive mode;
  perform private.require_open_setup(p_secret_sha256);

  select * into v_profile from public.profiles p where p.id = p_user_id;
  if not found or v_profile.role <> 'admin' or v_profile.username is distinct from p_username then
    raise exception using errcode = '42501', message = 'not an administrator';
  end if;
  if v_profile.disabled then
    raise exception using errcode = '42501', message = 'account disabled';
  end if;

  perform private.register_setup_device(
    p_user_id, p_device_id, p_device_public_key, p_device_name, p_app_version, p_os_version);
  perform private.finish_setup();

  return jsonb_build_object('ok', true);
end;
$$;

-- Whether a user is an Administrator: how setup-company learns the outcome of a
-- createAdmin whose answer from the database was lost. It waits for a set-up
-- change still running, so it reads that change's outcome.
create or replace function public.setup_company_admin_exists(p_user_id uuid)
returns boolean
language plpgsql
security definer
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
create or replace function public.setup_company_stray_user(p_secret_sha256 text, p_email text)
returns uuid
language plpgsql
stable
security definer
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

revoke all on function private.require_open_setup(text) from public, anon, authenticated, service_role;
revoke all on function private.is_one_line(text) from public, anon, authenticated, service_role;
revoke all on function private.register_setup_device(uuid, text, text, text, text, text)
  from public, anon, authenticated, service_role;
revoke all on function private.finish_setup() from public, anon, authenticated, service_role;

revoke all on function public.claim_request_nonce(text) from public, anon, authenticated;
revoke all on function public.setup_company_create_admin(text, uuid, text, text, text, text, text, text, text, text)
  from public, anon, authenticated;
revoke all on function public.setup_company_register_admin_device(text, uuid, text, text, text, text, text, text)
  from public, anon, authenticated;
revoke all on function public.setup_company_admin_exists(uuid) from public, anon, authenticated;
revoke all on function public.setup_company_stray_user(text, text) from public, anon, authenticated;

grant execute on function public.claim_request_nonce(text) to service_role;
grant execute on function public.setup_company_create_admin(text, uuid, text, text, text, text, text, text, text, text)
  to service_role;
grant execute on function public.setup_company_register_admin_device(text, uuid, text, text, text, text, text, text)
  to service_role;
grant execute on function public.setup_company_admin_exists(uuid) to service_role;
grant execute on function public.setup_company_stray_user(text, text) to service_role;
