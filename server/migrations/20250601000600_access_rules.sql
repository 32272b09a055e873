-- Who is calling: the rules every row policy and channel policy builds on.
--
-- A signed-in caller counts only while the session of its token is live: the
-- session was issued by the sign-in function on a registered PC
-- (private.device_sessions), has not been ended (sign-out, forced sign-out,
-- PC released), the PC is not released, the profile is not disabled, and a
-- person with two-step sign-in has given the code (the token is aal2). An
-- access token outlives a forced sign-out by up to its lifetime; these rules
-- make it worthless at once.
--
-- The helpers live in the schema "access", which the API roles may use (a
-- row policy runs with the caller's rights) but the Data API does not expose.

create table if not exists private.device_sessions (
  session_id uuid primary key,
  user_id uuid not null references public.profiles (id) on delete cascade,
  device_id text not null references public.devices (id) on delete cascade,
  issued_at timestamptz not null default now(),
  ended_at timestamptz,
  end_reason text check (end_reason in ('logout', 'timeout', 'admin', 'disabled', 'released', 'removed', 'password_reset'))
);
create index if not exists device_sessions_user on private.device_sessions (user_id) where ended_at is null;
create index if not exists device_sessions_device on private.device_sessions (device_id) where ended_at is null;
revoke all on table private.device_sessions from public, anon, authenticated, service_role;

-- A person with a verified two-step factor counts only with a token raised
-- by the code (aal2); everyone else with any token.
create or replace function private.assurance_met(p_user_id uuid, p_aal text)
returns boolean
language sql
stable
set search_path = ''
as $$
  select coalesce(p_aal, 'aal1') = 'aal2'
      or not exists (select 1 from auth.mfa_factors f where f.user_id = p_user_id and f.status = 'verified');
$$;
revoke all on function private.assurance_met(uuid, text) from public, anon, authenticated, service_role;

create schema if not exists access;
revoke all on schema access from public;
grant usage on schema access to anon, authenticated, service_role, supabase_auth_admin;

-- The live caller's profile id, or null.
create or replace function access.caller_id()
returns uuid
language sql
stable
security definer
set search_path = ''
as $$
  select p.id
    from public.profiles p
    join private.device_sessions s on s.user_id = p.id
    join public.devices d on d.id = s.device_id
   where p.id = auth.uid()
     and not p.disabled
     and s.session_id = nullif(auth.jwt() ->> 'session_id', '')::uuid
     and s.ended_at is null
     and d.released_at is null
     and private.assurance_met(p.id, auth.jwt() ->> 'aal');
$$;

-- The PC the caller's session was issued on, or null.
create or replace function access.caller_device_id()
returns text
language sql
stable
security definer
set search_path = ''
as $$
  select s.device_id
    from private.device_sessions s
   where s.user_id = access.caller_id()
     and s.session_id = nullif(auth.jwt() ->> 'session_id', '')::uuid;
$$;

-- The live caller's role ('user', 'admin', 'backup_admin'), or null.
create or replace function access.caller_role()
returns text
language sql
stable
security definer
set search_path = ''
as $$
  select p.role from public.profiles p where p.id = access.caller_id();
$$;

create or replace function access.caller_is_admin()
returns boolean
language sql
stable
security definer
set search_path = ''
as $$
  select coalesce(access.caller_role() in ('admin', 'backup_admin'), false);
$$;

-- The live caller's domain ('QQV', …), or null (administrators have none).
create or replace function access.caller_domain_id()
returns text
language sql
stable
security definer
set search_path = ''
as $$
  select p.domain_id from public.profiles p where p.id = access.caller_id();
$$;

revoke all on function access.caller_id(), access.caller_device_id(), access.caller_role(),
  access.caller_is_admin(), access.caller_domain_id() from public;
grant execute on function access.caller_id(), access.caller_device_id(), access.caller_role(),
  access.caller_is_admin(), access.caller_domain_id() to anon, authenticated, service_role;

-- Profiles: a live caller reads its own row, administrators the company's.
drop policy if exists "profiles: read own" on public.profiles;
create policy "profiles: read own or as administrator" on public.profiles
  for select to authenticated
  using (id = (select access.caller_id()) or (select access.caller_is_admin()));

-- PCs: administrators read the company's PCs.
grant select on table public.devices to authenticated;
drop policy if exists "devices: administrators read" on public.devices;
create policy "devices: administrators read" on public.devices
  for select to authenticated
  using ((select access.caller_is_admin()));

-- Private channels. user:<profile id> and device:<PC id> carry forced
-- sign-outs to that user and that PC; tenant:branding carries branding
-- changes to everyone signed in; admin:notifications is the Administrators'
-- change feed.
drop policy if exists "channels: join own" on realtime.messages;
create policy "channels: join own" on realtime.messages
  for select to authenticated
  using (
    extension = 'broadcast'
    and (
      (select realtime.topic()) = 'user:' || (select access.caller_id())::text
      or (select realtime.topic()) = 'device:' || (select access.caller_device_id())
      or ((select realtime.topic()) = 'tenant:branding' and (select access.caller_id()) is not null)
      or ((select realtime.topic()) = 'admin:notifications' and (select access.caller_is_admin()))
    )
  );
