-- Sign-in, PC registration, sessions, the PC connection secret, recovery
-- codes and PC management: the database side of the identity functions.
-- Each function here is one action of one edge function, run in one
-- transaction as the database owner. A refusal is SQLSTATE P0001 with the
-- answer code as its message and, where the caller shows it as sent, the
-- fixed text as its hint. A refusal whose record must stay (a counted wrong
-- password, a logged failed attempt) is answered instead of raised:
-- {"refused": code}, so the transaction commits what it wrote.

-- ---- What sign-in keeps on profiles and PCs ---------------------------------

alter table public.profiles add column if not exists failed_logins integer not null default 0
  check (failed_logins >= 0);
alter table public.profiles add column if not exists locked_at timestamptz;
alter table public.profiles add column if not exists last_login_at timestamptz;

alter table public.devices add column if not exists last_seen timestamptz;
alter table public.devices add column if not exists last_user_id uuid references public.profiles (id) on delete set null;

-- ---- The PC connection secret -----------------------------------------------

-- The 32-byte secret inside the company's PC connection code: a PC proves it
-- when it registers. One row; rotated by an Administrator.
create table if not exists private.connection_secret (
  id integer primary key check (id = 1),
  secret bytea not null check (octet_length(secret) = 32),
  created_at timestamptz not null default now()
);
insert into private.connection_secret (id, secret)
values (1, extensions.gen_random_bytes(32))
on conflict (id) do nothing;
revoke all on table private.connection_secret from public, anon, authenticated, service_role;

-- ---- Recovery codes ---------------------------------------------------------

-- Stored as SHA-256 of the user id and the normalised code; each used once.
create table if not exists private.recovery_codes (
  user_id uuid not null references public.profiles (id) on delete cascade,
  code_sha256 text not null check (code_sha256 ~ '^[0-9a-f]{64}$'),
  created_at timestamptz not null default now(),
  used_at timestamptz,
  primary key (user_id, code_sha256)
);
revoke all on table private.recovery_codes from public, anon, authenticated, service_role;

create or replace function private.recovery_code_sha256(p_user_id uuid, p_code text)
returns text
language sql
immutable
set search_path = ''
as $$
  select encode(extensions.digest(p_user_id::text || ':' || p_code, 'sha256'), 'hex');
$$;

-- ---- Refusals ---------------------------------------------------------------

create or replace function private.refuse(p_code text, p_text text default null)
returns void
language plpgsql
set search_path = ''
as $$
begin
  raise exception using errcode = 'P0001', message = p_code, hint = coalesce(p_text, '');
end;
$$;

-- ---- What a signed-in person sees of their account --------------------------

-- The sign-in answer without the session: profile, notice flags. Two-step
-- state comes from the auth service.
create or replace function private.sign_in_outcome(p_user_id uuid)
returns jsonb
language plpgsql
stable
set search_path = ''
as $$
declare
  v_profile public.profiles%rowtype;
begin
  select * into v_profile from public.profiles p where p.id = p_user_id;
  if not found then
    perform private.refuse('INVALID_CREDENTIALS');
  end if;
  return jsonb_build_object(
    'profile', jsonb_build_object(
      'id', v_profile.id,
      'username', v_profile.username,
      'displayName', v_profile.display_name,
      'role', v_profile.role,
      'domainId', v_profile.domain_id)) || private.acceptance_needed(p_user_id);
end;
$$;

-- ---- Registering a PC -------------------------------------------------------

create or replace function private.base64url(p_bytes bytea)
returns text
language sql
immutable
set search_path = ''
as $$
  select rtrim(translate(replace(encode(p_bytes, 'base64'), E'\n', ''), '+/', '-_'), '=');
$$;

-- The secret for checking a registration's proof, as unpadded base64url.
create or replace function private.connection_secret_text()
returns text
language sql
stable
set search_path = ''
as $$
  select private.base64url(s.secret) from private.connection_secret s where s.id = 1;
$$;

-- A PC whose record was checked by device-register (proof, signature, time):
-- its nonce is taken and it is registered, or registered again after a
-- release. It is never approved for Administrator sign-in here.
create or replace function private.register_device(
  p_device_id text,
  p_public_key text,
  p_name text,
  p_app_version text,
  p_os_version text,
  p_nonce text
)
returns jsonb
language plpgsql
set search_path = ''
as $$
begin
  if not private.claim_request_nonce(p_nonce) then
    perform private.refuse('REPLAY');
  end if;
  if exists (select 1 from public.devices d where d.public_key = p_public_key and d.id <> p_device_id) then
    perform private.refuse('BAD_REQUEST');
  end if;
  insert into public.devices as d (id, public_key, name, app_version, os_version, registered_at, released_at)
  values (p_device_id, p_public_key, p_name, p_app_version, p_os_version, now(), null)
  on conflict (id) do update set
    name = excluded.name,
    app_version = excluded.app_version,
    os_version = excluded.os_version,
    registered_at = case when d.released_at is null then d.registered_at else now() end,
    released_at = null;
  return jsonb_build_object('ok', true, 'deviceId', p_device_id);
end;
$$;

-- ---- Signing in -------------------------------------------------------------

-- The PC of a sign-in: its public key, before the signature is checked.
create or replace function private.sign_in_device(p_device_id text)
returns text
language plpgsql
stable
set search_path = ''
as $$
declare
  v_device public.devices%rowtype;
begin
  select * into v_device from public.devices d where d.id = p_device_id;
  if not found then
    perform private.refuse('DEVICE_NOT_REGISTERED');
  end if;
  if v_device.released_at is not null then
    perform private.refuse('DEVICE_RELEASED');
  end if;
  return v_device.public_key;
end;
$$;

-- After the signature and time were checked: takes the nonce and finds the
-- account. Answers the user id and whether this PC may be used for
-- Administrator sign-in.
create or replace function private.sign_in_subject(p_username text, p_device_id text, p_nonce text)
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
  v_profile public.profiles%rowtype;
  v_pc_allowed boolean;
begin
  if not private.claim_request_nonce(p_nonce) then
    perform private.refuse('REPLAY');
  end if;
  select * into v_profile from public.profiles p where p.username = lower(p_username);
  if not found then
    perform private.record_login_event(null, lower(p_username), p_device_id, 'fail', 'unknown_user');
    return jsonb_build_object('refused', 'INVALID_CREDENTIALS');
  end if;
  if v_profile.disabled then
    perform private.record_login_event(v_profile.id, v_profile.username, p_device_id, 'refused', 'disabled');
    return jsonb_build_object('refused', 'DISABLED');
  end if;
  if v_profile.locked_at is not null then
    perform private.record_login_event(v_profile.id, v_profile.username, p_device_id, 'refused', 'locked');
    return jsonb_build_object('refused', 'LOCKED');
  end if;
  select v_profile.role = 'user' or not private.admin_pcs_only() or d.admin_login_allowed
    into v_pc_allowed
    from public.devices d where d.id = p_device_id;
  return jsonb_build_object('userId', v_profile.id, 'adminPcAllowed', coalesce(v_pc_allowed, false));
end;
$$;

-- A wrong password: counted, and the account locked at the company's limit.
create or replace function private.sign_in_failed(p_user_id uuid, p_device_id text)
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
  v_profile public.profiles%rowtype;
  v_locked boolean;
begin
  update public.profiles p
     set failed_logins = p.failed_logins + 1
   where p.id = p_user_id
  returning * into v_profile;
  if not found then
    perform private.refuse('INVALID_CREDENTIALS');
  end if;
  v_locked := v_profile.failed_logins >= private.lockout_threshold();
  if v_locked and v_profile.locked_at is null then
    update public.profiles p set locked_at = now() where p.id = p_user_id;
    perform private.record_login_event(p_user_id, v_profile.username, p_device_id, 'locked', 'wrong_password');
    perform private.raise_notification('account_locked', 'Account locked',
      'The account ' || v_profile.username || ' was locked after ' || v_profile.failed_logins || ' wrong passwords.',
      'profiles', p_user_id::text);
  else
    perform private.record_login_event(p_user_id, v_profile.username, p_device_id, 'fail', 'wrong_password');
  end if;
  perform private.note_failed_sign_in_burst();
  return jsonb_build_object('locked', v_locked);
end;
$$;

-- A sign-in the auth service accepted: the session is bound to this PC, the
-- failure count starts again, the PC's details are kept.
create or replace function private.sign_in_succeeded(
  p_user_id uuid,
  p_device_id text,
  p_session_id uuid,
  p_device_name text,
  p_app_version text,
  p_os_version text
)
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
  v_username text;
begin
  update public.profiles p
     set failed_logins = 0, last_login_at = now()
   where p.id = p_user_id and not p.disabled and p.locked_at is null
  returning p.username into v_username;
  if not found then
    perform private.refuse('DISABLED');
  end if;
  update public.devices d
     set last_seen = now(), last_user_id = p_user_id,
         name = p_device_name, app_version = p_app_version, os_version = p_os_version
   where d.id = p_device_id and d.released_at is null;
  if not found then
    perform private.refuse('DEVICE_RELEASED');
  end if;
  insert into private.device_sessions (session_id, user_id, device_id)
  values (p_session_id, p_user_id, p_device_id);
  perform private.record_login_event(p_user_id, v_username, p_device_id, 'success', null, p_session_id);
  return private.sign_in_outcome(p_user_id);
end;
$$;

-- An Administrator's sign-in refused because the PC is not approved.
create or replace function private.sign_in_refused_pc(p_user_id uuid, p_device_id text)
returns void
language plpgsql
set search_path = ''
as $$
begin
  perform private.record_login_event(p_user_id,
    (select p.username from public.profiles p where p.id = p_user_id), p_device_id, 'refused', 'pc_not_approved');
end;
$$;

-- ---- A stored session on its PC ---------------------------------------------

-- device-session: the session must be one the sign-in function issued on this
-- PC, not ended, on a PC that is not released, for an account that is
-- neither disabled nor locked.
create or replace function private.session_outcome(p_user_id uuid, p_session_id uuid, p_device_id text)
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
  v_session private.device_sessions%rowtype;
  v_device public.devices%rowtype;
  v_profile public.profiles%rowtype;
begin
  select * into v_device from public.devices d where d.id = p_device_id;
  if not found then
    perform private.refuse('DEVICE_NOT_REGISTERED');
  end if;
  if v_device.released_at is not null then
    perform private.refuse('DEVICE_RELEASED');
  end if;
  select * into v_session from private.device_sessions s where s.session_id = p_session_id and s.user_id = p_user_id;
  if not found or v_session.ended_at is not null then
    perform private.refuse('BAD_SIGNATURE');
  end if;
  if v_session.device_id <> p_device_id then
    perform private.refuse('DEVICE_NOT_REGISTERED');
  end if;
  select * into v_profile from public.profiles p where p.id = p_user_id;
  if not found or v_profile.disabled then
    perform private.refuse('DISABLED');
  end if;
  if v_profile.locked_at is not null then
    perform private.refuse('LOCKED');
  end if;
  update public.devices d set last_seen = now() where d.id = p_device_id;
  return private.sign_in_outcome(p_user_id);
end;
$$;

-- ---- Ending sessions --------------------------------------------------------

-- Ends the live sessions of a user or of a PC; answers how many ended.
create or replace function private.end_sessions(p_user_id uuid, p_device_id text, p_reason text)
returns integer
language plpgsql
set search_path = ''
as $$
declare
  v_count integer;
begin
  update private.device_sessions s
     set ended_at = now(), end_reason = p_reason
   where s.ended_at is null
     and (p_user_id is null or s.user_id = p_user_id)
     and (p_device_id is null or s.device_id = p_device_id)
     and (p_user_id is not null or p_device_id is not null);
  get diagnostics v_count = row_count;
  return v_count;
end;
$$;

-- ---- PC management ----------------------------------------------------------

-- The live Administrator calling the PC-management function, with the PC its
-- session is on. An Administrator with two-step sign-in needs the raised
-- (aal2) token.
create or replace function private.manage_caller(p_user_id uuid, p_session_id uuid, p_aal text)
returns jsonb
language plpgsql
stable
set search_path = ''
as $$
declare
  v_role text;
  v_device_id text;
begin
  select p.role, s.device_id into v_role, v_device_id
    from private.device_sessions s
    join public.profiles p on p.id = s.user_id
    join public.devices d on d.id = s.device_id
   where s.session_id = p_session_id and s.user_id = p_user_id and s.ended_at is null
     and d.released_at is null and not p.disabled and p.locked_at is null;
  if not found then
    perform private.refuse('BAD_SIGNATURE');
  end if;
  if v_role not in ('admin', 'backup_admin') then
    perform private.refuse('FORBIDDEN');
  end if;
  if not private.assurance_met(p_user_id, p_aal) then
    perform private.refuse('FORBIDDEN', 'Sign in again with your 6-digit code, then try again.');
  end if;
  return jsonb_build_object('deviceId', v_device_id);
end;
$$;

-- The Level-2 password of a user: answers 'ok', or the refusal LEVEL2_MISSING,
-- LEVEL2_LOCKED or LEVEL2_INVALID; five wrong passwords lock it. The caller
-- answers the refusal (not raises it), so the count is kept.
create or replace function private.check_level2(p_user_id uuid, p_password text)
returns text
language plpgsql
set search_path = ''
as $$
declare
  v_row private.level2_passwords%rowtype;
  v_username text;
begin
  select * into v_row from private.level2_passwords l where l.user_id = p_user_id for update;
  if not found then
    return 'LEVEL2_MISSING';
  end if;
  if v_row.locked_at is not null then
    return 'LEVEL2_LOCKED';
  end if;
  if v_row.password_hash = extensions.crypt(p_password, v_row.password_hash) then
    update private.level2_passwords l set failed_attempts = 0, updated_at = now() where l.user_id = p_user_id;
    return 'ok';
  end if;
  update private.level2_passwords l
     set failed_attempts = l.failed_attempts + 1,
         locked_at = case when l.failed_attempts + 1 >= 5 then now() end,
         updated_at = now()
   where l.user_id = p_user_id
  returning * into v_row;
  if v_row.locked_at is not null then
    select p.username into v_username from public.profiles p where p.id = p_user_id;
    perform private.raise_notification('level2_locked', 'Uploads locked',
      'The Level-2 password of ' || coalesce(v_username, 'a user') || ' was locked after 5 wrong attempts.',
      'profiles', p_user_id::text);
    return 'LEVEL2_LOCKED';
  end if;
  return 'LEVEL2_INVALID';
end;
$$;

-- Shows (or rotates and shows) the PC connection secret to an Administrator
-- who proved the Level-2 password. Recorded in the admin audit log.
create or replace function private.connection_code_secret(
  p_user_id uuid,
  p_session_id uuid,
  p_aal text,
  p_level2_password text,
  p_rotate boolean
)
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
  v_secret private.connection_secret%rowtype;
  v_level2 text;
begin
  perform private.manage_caller(p_user_id, p_session_id, p_aal);
  v_level2 := private.check_level2(p_user_id, p_level2_password);
  if v_level2 <> 'ok' then
    return jsonb_build_object('refused', v_level2);
  end if;
  if p_rotate then
    update private.connection_secret s
       set secret = extensions.gen_random_bytes(32), created_at = now()
     where s.id = 1;
  end if;
  select * into v_secret from private.connection_secret s where s.id = 1;
  perform private.record_admin_action(p_user_id,
    case when p_rotate then 'settings.connection_code_rotate' else 'settings.connection_code_show' end,
    null, null, '{}'::jsonb, 'connection_code');
  return jsonb_build_object(
    'ok', true,
    'secret', private.base64url(v_secret.secret),
    'createdAt', extract(epoch from v_secret.created_at)::bigint);
end;
$$;

-- Releases or removes a PC: its sessions end and the PC's channel is told.
create or replace function private.release_device(
  p_user_id uuid,
  p_session_id uuid,
  p_aal text,
  p_device_id text,
  p_reason text,
  p_remove boolean
)
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
  v_caller jsonb;
begin
  v_caller := private.manage_caller(p_user_id, p_session_id, p_aal);
  if not exists (select 1 from public.devices d where d.id = p_device_id) then
    perform private.refuse('NOT_FOUND', 'This PC was not found.');
  end if;
  if v_caller ->> 'deviceId' = p_device_id then
    perform private.refuse('BAD_REQUEST', case when p_remove
      then 'You cannot remove the PC you are signed in on.'
      else 'You cannot release the PC you are signed in on.' end);
  end if;
  perform private.end_sessions(null, p_device_id, case when p_remove then 'removed' else 'released' end);
  perform realtime.send(jsonb_build_object('reason', 'released'), 'force_logout', 'device:' || p_device_id, true);
  if p_remove then
    delete from public.devices d where d.id = p_device_id;
  else
    update public.devices d set released_at = now(), admin_login_allowed = false where d.id = p_device_id;
  end if;
  perform private.record_admin_action(p_user_id, case when p_remove then 'settings.pc_remove' else 'settings.pc_release' end,
    p_device_id, p_reason, '{}'::jsonb, 'device');
  return jsonb_build_object('ok', true);
end;
$$;

-- ---- Recovery with a recovery code ------------------------------------------

-- Takes one unused recovery code of the user (normalised by the function) for
-- a new password, unless the new password is the user's Level-2 password.
-- Answers the user id and the codes left; private.recovery_release gives the
-- code back when the password could not be set.
create or replace function private.recovery_take(p_username text, p_code text, p_new_password text)
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
  v_profile public.profiles%rowtype;
  v_hash text;
  v_level2 text;
begin
  select * into v_profile from public.profiles p where p.username = lower(btrim(p_username));
  if not found or v_profile.disabled then
    perform private.refuse('INVALID_CREDENTIALS');
  end if;
  v_hash := private.recovery_code_sha256(v_profile.id, p_code);
  perform 1 from private.recovery_codes r
   where r.user_id = v_profile.id and r.code_sha256 = v_hash and r.used_at is null
   for update;
  if not found then
    perform private.record_login_event(v_profile.id, v_profile.username, null, 'fail', 'recovery_code');
    return jsonb_build_object('refused', 'INVALID_CREDENTIALS');
  end if;
  select l.password_hash into v_level2 from private.level2_passwords l where l.user_id = v_profile.id;
  if v_level2 is not null and v_level2 = extensions.crypt(p_new_password, v_level2) then
    perform private.refuse('BAD_REQUEST', 'The new password must be different from the Level-2 password.');
  end if;
  update private.recovery_codes r set used_at = now()
   where r.user_id = v_profile.id and r.code_sha256 = v_hash;
  return jsonb_build_object(
    'userId', v_profile.id,
    'codesLeft', (select count(*) from private.recovery_codes r where r.user_id = v_profile.id and r.used_at is null));
end;
$$;

create or replace function private.recovery_release(p_user_id uuid, p_code text)
returns void
language sql
set search_path = ''
as $$
  update private.recovery_codes r set used_at = null
   where r.user_id = p_user_id and r.code_sha256 = private.recovery_code_sha256(p_user_id, p_code);
$$;

-- The new password is set: the account is unlocked, every session ends, and
-- the Administrators are told.
create or replace function private.recovery_finished(p_user_id uuid)
returns void
language plpgsql
set search_path = ''
as $$
declare
  v_username text;
begin
  update public.profiles p set failed_logins = 0, locked_at = null where p.id = p_user_id
  returning p.username into v_username;
  perform private.end_sessions(p_user_id, null, 'password_reset');
  perform realtime.send(jsonb_build_object('reason', 'admin'), 'force_logout', 'user:' || p_user_id::text, true);
  perform private.record_login_event(p_user_id, v_username, null, 'recovery_used', null);
  perform private.raise_notification('recovery_used', 'Recovery code used',
    v_username || ' reset the password with a recovery code.',
    'profiles', p_user_id::text);
end;
$$;

-- ---- Branding for every PC --------------------------------------------------

create or replace function private.setting(p_key text)
returns text
language sql
stable
set search_path = ''
as $$
  select c.value from private.config c where c.key = p_key;
$$;

-- What get-branding answers, before the function adds the time: the names,
-- the logo's version and object path in the "branding" bucket (none for the
-- built-in logo), the server's public address, and the versions.
create or replace function private.branding_answer()
returns jsonb
language sql
stable
set search_path = ''
as $$
  select jsonb_build_object(
    'companyName', b.company_name,
    'appDisplayName', b.app_display_name,
    'logoVersion', b.logo_version,
    'logoPath', case when b.logo_version > 0 then 'logo-v' || b.logo_version || '.png' end,
    'publicUrl', private.setting('public_backend_url'),
    'serverVersion', private.setting('server_version'),
    'approvedVersion', (select t.approved_version from private.tenant_settings t))
    from public.branding b;
$$;

-- Everything is owner-only: the functions call these as the database owner.
do $$
declare
  v_function regprocedure;
begin
  for v_function in
    select p.oid::regprocedure
      from pg_proc p join pg_namespace n on n.oid = p.pronamespace
     where n.nspname = 'private'
  loop
    execute format('revoke all on function %s from public, anon, authenticated, service_role', v_function);
  end loop;
end
$$;
