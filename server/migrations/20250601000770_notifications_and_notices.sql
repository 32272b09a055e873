-- The Administrators' notifications, which event types raise them, and the
-- notices Administrators publish on the users' Home screen.

create table if not exists public.notification_rules (
  type text primary key check (type ~ '^[a-z][a-z0-9_]{1,39}$'),
  label text not null check (char_length(label) between 1 and 80),
  enabled boolean not null default true,
  -- A locked type always notifies.
  locked boolean not null default false,
  sort_order integer not null unique,
  updated_at timestamptz not null default now(),
  constraint locked_types_stay_on check (enabled or not locked)
);

alter table public.notification_rules enable row level security;
revoke all on table public.notification_rules from public, anon, authenticated, service_role;

insert into public.notification_rules (type, label, locked, sort_order)
values
  ('upload', 'New upload', true, 1),
  ('level2_used', 'Level-2 password used', true, 2),
  ('level2_locked', 'Uploads locked', false, 3),
  ('account_locked', 'Account locked', false, 4),
  ('failed_logins', 'Burst of failed sign-ins', false, 5),
  ('blocked_prompts', 'Burst of refused questions', false, 6),
  ('budget_80', 'Budget 80 %', false, 7),
  ('budget_100', 'Budget 100 %', false, 8),
  ('provider_error', 'AI provider or key errors', false, 9),
  ('new_version', 'New app version', false, 10),
  ('deletion', 'Records deleted', false, 11),
  ('recovery_used', 'Recovery code used', false, 12),
  ('admin_password_reset', 'Admin password reset', false, 13),
  ('break_glass', 'Break-glass recovery used', true, 14)
on conflict (type) do nothing;

-- ---- Notifications ------------------------------------------------------------

create table if not exists public.notifications (
  id uuid primary key default gen_random_uuid(),
  created_at timestamptz not null default now(),
  type text not null references public.notification_rules (type),
  title text not null check (char_length(title) between 1 and 200 and private.has_no_controls(title)),
  body text check (char_length(body) <= 2000),
  -- The record the notification is about, when there is one.
  ref_table text check (ref_table ~ '^[a-z][a-z0-9_]{0,63}$'),
  ref_id text check (char_length(ref_id) between 1 and 200),
  read_at timestamptz,
  read_by uuid
);
create index if not exists notifications_time on public.notifications (created_at desc, id desc);
create index if not exists notifications_unread on public.notifications (id) where read_at is null;

alter table public.notifications enable row level security;
revoke all on table public.notifications from public, anon, authenticated, service_role;

-- A notification can only be marked read, once; it leaves only through the
-- deletion path.
create or replace function private.guard_notification()
returns trigger
language plpgsql
security definer
set search_path = ''
as $$
begin
  if tg_op = 'UPDATE' then
    if old.read_at is null and new.read_at is not null
       and (to_jsonb(new) - 'read_at' - 'read_by') = (to_jsonb(old) - 'read_at' - 'read_by') then
      return new;
    end if;
    raise exception using errcode = '42501', message = 'a notification can only be marked read';
  end if;
  if not private.deletion_path_open() then
    raise exception using errcode = '42501', message = 'records of notifications leave only through the deletion function';
  end if;
  return old;
end;
$$;
revoke all on function private.guard_notification() from public, anon, authenticated, service_role;

drop trigger if exists guard_notification on public.notifications;
create trigger guard_notification before update or delete on public.notifications
  for each row execute function private.guard_notification();
drop trigger if exists refuse_truncate on public.notifications;
create trigger refuse_truncate before truncate on public.notifications
  for each statement execute function private.refuse_truncate();

-- Raises a notification of a type when its rule is on (locked types always
-- are). Answers the new notification's id, or null when the type is off.
create or replace function private.raise_notification(
  p_type text,
  p_title text,
  p_body text default null,
  p_ref_table text default null,
  p_ref_id text default null
)
returns uuid
language plpgsql
set search_path = ''
as $$
declare
  v_rule public.notification_rules%rowtype;
  v_id uuid;
begin
  select * into v_rule from public.notification_rules r where r.type = p_type;
  if not found then
    raise exception using errcode = '22023', message = 'unknown notification type';
  end if;
  if not (v_rule.enabled or v_rule.locked) then
    return null;
  end if;
  insert into public.notifications (type, title, body, ref_table, ref_id)
  values (p_type, left(p_title, 200), left(p_body, 2000), p_ref_table, p_ref_id)
  returning id into v_id;
  return v_id;
end;
$$;
revoke all on function private.raise_notification(text, text, text, text, text)
  from public, anon, authenticated, service_role;

-- A burst of wrong passwords across the company: 10 or more within 15
-- minutes notifies once per such window.
create or replace function private.note_failed_sign_in_burst()
returns uuid
language plpgsql
set search_path = ''
as $$
begin
  if (select count(*) from public.login_events e
       where e.event = 'fail' and e.created_at > now() - interval '15 minutes') < 10
     or exists (select 1 from public.notifications n
                 where n.type = 'failed_logins' and n.created_at > now() - interval '15 minutes') then
    return null;
  end if;
  return private.raise_notification('failed_logins', 'Burst of failed sign-ins',
    'There were 10 or more wrong passwords in the last 15 minutes. Check Activity & Audit, Logins.');
end;
$$;
revoke all on function private.note_failed_sign_in_burst() from public, anon, authenticated, service_role;

-- Administrators watch new notifications live (admin:notifications).
do $$
begin
  if exists (select 1 from pg_publication where pubname = 'supabase_realtime' and not puballtables)
     and not exists (select 1 from pg_publication_tables
                      where pubname = 'supabase_realtime' and schemaname = 'public' and tablename = 'notifications') then
    alter publication supabase_realtime add table public.notifications;
  end if;
end;
$$;

-- ---- Notices on Home ------------------------------------------------------------

create table if not exists public.notices (
  id uuid primary key default gen_random_uuid(),
  created_at timestamptz not null default now(),
  created_by uuid references public.profiles (id),
  title text not null check (char_length(title) between 1 and 120 and private.has_no_controls(title)),
  body text not null check (char_length(body) between 1 and 2000 and body = btrim(body, E' \t\n')
                            and private.has_no_controls(replace(replace(body, E'\n', ''), E'\t', ''))),
  -- Null: shown in every domain.
  domain_id text references public.domains (id),
  -- Null: until ended. Ending a notice sets it to the moment it ended.
  expires_at timestamptz
);
create index if not exists notices_time on public.notices (created_at desc, id desc);

alter table public.notices enable row level security;
revoke all on table public.notices from public, anon, authenticated, service_role;
