-- What profiles and PCs keep beyond their identity: a user's own daily token
-- limit, the acceptance of the employee notice and of the licence terms, and
-- the names under which Admin Settings reads a PC.

-- A user's own daily token limit; null means the domain's default applies.
alter table public.profiles add column if not exists daily_token_limit bigint
  check (daily_token_limit between 1 and 1000000000);

-- When the user accepted the employee notice and the licence agreement's key
-- clauses (accept_notice). Null means sign-in asks for it (needsNotice, needsEula).
alter table public.profiles add column if not exists notice_accepted_at timestamptz;
alter table public.profiles add column if not exists eula_accepted_at timestamptz;

-- What the sign-in answer's notice flags say for a user.
create or replace function private.acceptance_needed(p_user_id uuid)
returns jsonb
language sql
stable
set search_path = ''
as $$
  select jsonb_build_object('needsNotice', p.notice_accepted_at is null, 'needsEula', p.eula_accepted_at is null)
    from public.profiles p
   where p.id = p_user_id;
$$;
revoke all on function private.acceptance_needed(uuid) from public, anon, authenticated, service_role;

-- Admin Settings lists PCs as device_id and device_name, newest last_seen first.
-- The generated columns mirror id and name so that both spellings stay one value.
alter table public.devices add column if not exists device_id text generated always as (id) stored;
alter table public.devices add column if not exists device_name text generated always as (name) stored;
alter table public.devices add column if not exists last_seen timestamptz;
create index if not exists devices_last_seen on public.devices (last_seen desc nulls last);
