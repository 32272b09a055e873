-- The company's records: sign-ins, questions with their results and stored
-- answers, uploads, downloads, administrative actions, deletions, and the
-- legal holds that keep records from deletion. Rows are written by the
-- server's functions and never changed (the guard comes with the next
-- migration); Activity & Audit pages through them newest first.

-- Tables whose rows a legal hold can cover, and those of them the deletion
-- path may delete from (prompt results go with their questions).
create or replace function private.record_tables()
returns text[]
language sql
immutable
set search_path = ''
as $$
  select array['login_events', 'prompt_log', 'prompt_result', 'answer_store', 'upload_log', 'export_log',
               'usage_daily', 'notifications']::text[];
$$;

create or replace function private.deletable_tables()
returns text[]
language sql
immutable
set search_path = ''
as $$
  select array['login_events', 'prompt_log', 'upload_log', 'export_log', 'usage_daily', 'notifications',
               'answer_store']::text[];
$$;

create or replace function private.is_uuid_text(p_text text)
returns boolean
language sql
immutable
set search_path = ''
as $$
  select p_text ~ '^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$';
$$;

-- A date-time with its offset, such as 2025-06-01T00:00:00+05:30, or null.
create or replace function private.timestamp_with_offset(p_text text)
returns timestamptz
language plpgsql
immutable
set search_path = ''
as $$
begin
  if p_text !~ '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}(:[0-9]{2}(\.[0-9]{1,6})?)?(Z|[+-][0-9]{2}:[0-9]{2})$' then
    return null;
  end if;
  return p_text::timestamptz;
exception when datetime_field_overflow or invalid_datetime_format or invalid_time_zone_displacement_value then
  return null;
end;
$$;

-- A legal hold's filter: optional tables (a non-empty list of distinct record
-- tables), userId, domainId, after and before (after earlier than before).
-- An empty filter holds every record.
create or replace function private.is_hold_filter(p_filter jsonb)
returns boolean
language plpgsql
immutable
set search_path = ''
as $$
declare
  v_after timestamptz;
  v_before timestamptz;
begin
  if jsonb_typeof(p_filter) is distinct from 'object' then
    return false;
  end if;
  if exists (select 1 from jsonb_object_keys(p_filter) k where k not in ('tables', 'userId', 'domainId', 'after', 'before')) then
    return false;
  end if;
  if p_filter ? 'tables' and not (
       jsonb_typeof(p_filter -> 'tables') = 'array'
       and jsonb_array_length(p_filter -> 'tables') >= 1
       and (select bool_and(jsonb_typeof(t) = 'string' and t #>> '{}' = any (private.record_tables()))
              and count(distinct t) = count(*)
              from jsonb_array_elements(p_filter -> 'tables') t)) then
    return false;
  end if;
  if p_filter ? 'userId' and not coalesce(private.is_uuid_text(p_filter ->> 'userId'), false) then
    return false;
  end if;
  if p_filter ? 'domainId' and not coalesce(private.is_domain_id(p_filter ->> 'domainId'), false) then
    return false;
  end if;
  if p_filter ? 'after' then
    v_after := private.timestamp_with_offset(p_filter ->> 'after');
    if v_after is null then return false; end if;
  end if;
  if p_filter ? 'before' then
    v_before := private.timestamp_with_offset(p_filter ->> 'before');
    if v_before is null then return false; end if;
  end if;
  return v_after is null or v_before is null or v_after < v_before;
end;
$$;

revoke all on function private.record_tables(), private.deletable_tables(), private.is_uuid_text(text),
  private.timestamp_with_offset(text), private.is_hold_filter(jsonb)
  from public, anon, authenticated, service_role;

-- The trigram index of question texts (History's search) needs pg_trgm, which
-- Supabase keeps in the schema "extensions". Without it, searches still work.
do $$
begin
  if exists (select 1 from pg_available_extensions where name = 'pg_trgm') then
    create extension if not exists pg_trgm with schema extensions;
  end if;
end;
$$;

-- ---- Sign-ins -----------------------------------------------------------------

create table if not exists public.login_events (
  id uuid primary key default gen_random_uuid(),
  created_at timestamptz not null default now(),
  user_id uuid references public.profiles (id),
  username_attempted text check (char_length(username_attempted) between 1 and 64 and private.has_no_controls(username_attempted)),
  domain_id text check (private.is_domain_id(domain_id)),
  event text not null check (event in ('success', 'fail', 'locked', 'refused', 'logout', 'timeout', 'forced_logout',
                                        'recovery_used', 'level2_ok', 'level2_fail', 'level2_locked')),
  device_id text check (device_id ~ '^[0-9a-f]{32}$'),
  device_name text check (char_length(device_name) between 1 and 120),
  app_version text check (char_length(app_version) between 1 and 60),
  session_id uuid,
  detail text check (char_length(detail) <= 500)
);
create index if not exists login_events_time on public.login_events (created_at desc, id desc);
create index if not exists login_events_user on public.login_events (user_id, created_at desc);
create index if not exists login_events_event on public.login_events (event, created_at desc);

-- ---- Questions, their results and stored answers ------------------------------

create table if not exists public.prompt_log (
  id uuid primary key default gen_random_uuid(),
  created_at timestamptz not null default now(),
  user_id uuid not null references public.profiles (id),
  role text not null check (role in ('user', 'admin', 'backup_admin')),
  domain_id text check (private.is_domain_id(domain_id)),
  device_id text check (device_id ~ '^[0-9a-f]{32}$'),
  session_id text check (session_id ~ '^[A-Za-z0-9_-]{1,64}$'),
  conversation_id text check (conversation_id ~ '^[A-Za-z0-9_-]{1,64}$'),
  mode text not null default 'chat' check (mode in ('chat', 'mail')),
  file_request boolean not null default false,
  continue_from uuid,
  prompt_text text not null check (char_length(prompt_text) between 1 and 20000),
  prompt_chars integer generated always as (char_length(prompt_text)) stored,
  decision text not null check (decision in ('allowed', 'blocked', 'clarify')),
  decision_stage text check (decision_stage in ('rate', 'limit', 'rules', 'classifier')),
  decision_reason text check (char_length(decision_reason) <= 1000)
);
create index if not exists prompt_log_user_time on public.prompt_log (user_id, created_at desc, id desc);
create index if not exists prompt_log_time on public.prompt_log (created_at desc, id desc);
create index if not exists prompt_log_decision on public.prompt_log (decision, created_at desc);

do $$
declare
  v_schema text := (select n.nspname from pg_extension e join pg_namespace n on n.oid = e.extnamespace
                     where e.extname = 'pg_trgm');
begin
  if v_schema is not null then
    execute format('create index if not exists prompt_log_text_search on public.prompt_log using gin (prompt_text %I.gin_trgm_ops)',
                   v_schema);
  end if;
end;
$$;

create table if not exists public.prompt_result (
  prompt_id uuid primary key references public.prompt_log (id) on delete cascade,
  created_at timestamptz not null default now(),
  provider text check (private.is_provider(provider)),
  model text check (char_length(model) between 1 and 120),
  status text not null check (status in ('ok', 'stopped', 'error', 'filtered')),
  input_tokens bigint not null default 0 check (input_tokens >= 0),
  output_tokens bigint not null default 0 check (output_tokens >= 0),
  cached_tokens bigint not null default 0 check (cached_tokens between 0 and input_tokens),
  est_cost numeric(18, 6) not null default 0 check (est_cost >= 0),
  answer_sha256 text check (private.is_sha256_hex(answer_sha256)),
  error_code text check (error_code ~ '^[A-Z][A-Z0-9_]{1,39}$')
);

-- Answer texts, kept only while answer_retention_days allows (0: never stored).
create table if not exists public.answer_store (
  prompt_id uuid primary key references public.prompt_log (id) on delete cascade,
  created_at timestamptz not null default now(),
  answer_text text not null check (char_length(answer_text) <= 2000000),
  answer_sha256 text not null check (private.is_sha256_hex(answer_sha256))
);
create index if not exists answer_store_time on public.answer_store (created_at);

-- ---- Uploads and downloads ----------------------------------------------------

create table if not exists public.upload_log (
  id uuid primary key,
  created_at timestamptz not null default now(),
  user_id uuid not null references public.profiles (id),
  domain_id text check (private.is_domain_id(domain_id)),
  device_id text check (device_id ~ '^[0-9a-f]{32}$'),
  file_name text not null check (char_length(file_name) between 1 and 255 and private.has_no_controls(file_name)),
  mime_type text not null check (mime_type in (
    'application/pdf',
    'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
    'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
    'application/vnd.openxmlformats-officedocument.presentationml.presentation',
    'text/plain', 'text/csv', 'image/png', 'image/jpeg')),
  size_bytes bigint not null check (size_bytes >= 1),
  sha256 text not null check (private.is_sha256_hex(sha256)),
  storage_path text not null unique check (char_length(storage_path) between 1 and 1024),
  reason text not null check (char_length(reason) between 5 and 150 and reason = btrim(reason)
                              and private.has_no_controls(reason)),
  description text not null check (char_length(description) between 1 and 200 and description = btrim(description)
                                   and private.has_no_controls(replace(description, E'\n', ''))
                                   and array_length(string_to_array(description, E'\n'), 1) <= 2)
);
create index if not exists upload_log_user_time on public.upload_log (user_id, created_at desc, id desc);
create index if not exists upload_log_time on public.upload_log (created_at desc, id desc);

create table if not exists public.export_log (
  id uuid primary key default gen_random_uuid(),
  created_at timestamptz not null default now(),
  user_id uuid not null references public.profiles (id),
  domain_id text check (private.is_domain_id(domain_id)),
  device_id text check (device_id ~ '^[0-9a-f]{32}$'),
  export_type text not null check (export_type in ('docx', 'xlsx', 'pptx', 'pdf', 'png', 'svg', 'jpg', 'eml', 'txt', 'csv')),
  file_name text not null check (char_length(file_name) between 1 and 255 and private.has_no_controls(file_name)),
  sha256 text not null check (private.is_sha256_hex(sha256)),
  prompt_id uuid
);
create index if not exists export_log_time on public.export_log (created_at desc, id desc);
create index if not exists export_log_user on public.export_log (user_id, created_at desc);

-- ---- Administrative actions and deletions (kept for ever) ---------------------

create table if not exists public.admin_actions (
  id uuid primary key default gen_random_uuid(),
  created_at timestamptz not null default now(),
  -- Null: done by the server itself ("System").
  admin_id uuid references public.profiles (id),
  action text not null check (action ~ '^[a-z][a-z0-9_]*\.[a-z0-9_.]{1,60}$'),
  target_type text check (target_type ~ '^[a-z][a-z0-9_]{0,63}$'),
  target_id text check (char_length(target_id) between 1 and 200),
  details jsonb not null default '{}'::jsonb check (jsonb_typeof(details) = 'object'),
  reason text check (char_length(reason) between 1 and 500),
  device_id text check (device_id ~ '^[0-9a-f]{32}$')
);
create index if not exists admin_actions_time on public.admin_actions (created_at desc, id desc);
create index if not exists admin_actions_action on public.admin_actions (action text_pattern_ops, created_at desc);

create table if not exists public.deletion_log (
  id uuid primary key default gen_random_uuid(),
  created_at timestamptz not null default now(),
  admin_id uuid references public.profiles (id),
  table_name text not null check (table_name = any (private.deletable_tables())),
  filter jsonb not null check (jsonb_typeof(filter) = 'object'),
  deleted_count integer not null check (deleted_count >= 0),
  held_count integer not null default 0 check (held_count >= 0),
  -- Rows of other record tables that went with them ({"prompt_result": 3, …}).
  related jsonb not null default '{}'::jsonb check (jsonb_typeof(related) = 'object'),
  reason text not null check (char_length(reason) between 3 and 200 and private.has_no_controls(reason))
);
create index if not exists deletion_log_time on public.deletion_log (created_at desc, id desc);

-- ---- Legal holds ----------------------------------------------------------------
-- A hold cannot be changed, only released (the guard enforces it).

create table if not exists public.legal_holds (
  id uuid primary key default gen_random_uuid(),
  created_at timestamptz not null default now(),
  created_by uuid references public.profiles (id),
  filter jsonb not null default '{}'::jsonb check (private.is_hold_filter(filter)),
  reason text not null check (char_length(reason) between 3 and 200 and private.has_no_controls(reason)),
  released_at timestamptz,
  released_by uuid,
  release_reason text check (char_length(release_reason) between 3 and 200 and private.has_no_controls(release_reason)),
  constraint release_complete check ((released_at is null) = (release_reason is null))
);
create index if not exists legal_holds_active on public.legal_holds (created_at) where released_at is null;

do $$
declare
  v_table text;
begin
  foreach v_table in array array['login_events', 'prompt_log', 'prompt_result', 'answer_store', 'upload_log',
                                 'export_log', 'admin_actions', 'deletion_log', 'legal_holds']
  loop
    execute format('alter table public.%I enable row level security', v_table);
    execute format('revoke all on table public.%I from public, anon, authenticated, service_role', v_table);
  end loop;
end;
$$;

-- ---- The writers the server's functions share ---------------------------------

-- A sign-in event. The domain, PC name and app version are those of the moment.
create or replace function private.record_login_event(
  p_user_id uuid,
  p_username text,
  p_device_id text,
  p_event text,
  p_detail text,
  p_session_id uuid default null
)
returns uuid
language sql
set search_path = ''
as $$
  insert into public.login_events
    (user_id, username_attempted, domain_id, event, device_id, device_name, app_version, session_id, detail)
  select p_user_id, left(p_username, 64), p.domain_id, p_event,
         case when p_device_id ~ '^[0-9a-f]{32}$' then p_device_id end, d.name, d.app_version, p_session_id, p_detail
    from (select 1) one
    left join public.profiles p on p.id = p_user_id
    left join public.devices d on d.id = p_device_id
  returning id;
$$;

-- An administrative action; a null administrator is the server itself. The
-- action names its group first (users., keys., settings., audit., delete.,
-- recovery., break_glass., purge.), which Activity & Audit filters by.
create or replace function private.record_admin_action(
  p_admin_id uuid,
  p_action text,
  p_target_id text,
  p_reason text,
  p_details jsonb default '{}'::jsonb,
  p_target_type text default null
)
returns uuid
language sql
set search_path = ''
as $$
  insert into public.admin_actions (admin_id, action, target_type, target_id, details, reason, device_id)
  values (p_admin_id, p_action, p_target_type, p_target_id, coalesce(p_details, '{}'::jsonb), nullif(btrim(p_reason), ''),
          access.caller_device_id())
  returning id;
$$;

revoke all on function private.record_login_event(uuid, text, text, text, text, uuid),
  private.record_admin_action(uuid, text, text, text, jsonb, text)
  from public, anon, authenticated, service_role;
