-- The company's settings and its branding: one row each, written only by the
-- server's functions. Signed-in callers read the settings through the view
-- public.tenant_settings (row rules, later migration), which shows the session
-- settings to everyone and the rest to Administrators only; the branding row
-- is public, since the sign-in screen shows it before anyone signs in.

-- ---- Value rules shared by the tables and functions of the schema ----------

-- No control character (C0, DEL, C1). Line feeds are control characters too;
-- texts that may hold them check lines separately.
create or replace function private.has_no_controls(p_text text)
returns boolean
language sql
immutable
set search_path = ''
as $$
  select p_text !~ '[\u0001-\u001f\u007f-\u009f]';
$$;

create or replace function private.is_sha256_hex(p_text text)
returns boolean
language sql
immutable
set search_path = ''
as $$
  select p_text ~ '^[0-9a-f]{64}$';
$$;

create or replace function private.is_domain_id(p_text text)
returns boolean
language sql
immutable
set search_path = ''
as $$
  select p_text ~ '^[A-Z][A-Z0-9_]{1,15}$';
$$;

-- The document types a company may allow for uploads, in their canonical order.
create or replace function private.document_types()
returns text[]
language sql
immutable
set search_path = ''
as $$
  select array['pdf', 'docx', 'xlsx', 'pptx', 'txt', 'csv', 'png', 'jpg']::text[];
$$;

-- One or more document types, each once.
create or replace function private.is_document_type_list(p_types text[])
returns boolean
language sql
immutable
set search_path = ''
as $$
  select cardinality(p_types) >= 1
     and p_types <@ private.document_types()
     and cardinality(p_types) = (select count(distinct t) from unnest(p_types) t)
     and array_position(p_types, null) is null;
$$;

-- The day in Indian Standard Time, the company's calendar.
create or replace function private.ist_day(p_at timestamptz)
returns date
language sql
immutable
set search_path = ''
as $$
  select (p_at at time zone 'Asia/Kolkata')::date;
$$;

create or replace function private.ist_day_start(p_day date)
returns timestamptz
language sql
immutable
set search_path = ''
as $$
  select (p_day::timestamp at time zone 'Asia/Kolkata');
$$;

revoke all on function private.has_no_controls(text), private.is_sha256_hex(text), private.is_domain_id(text),
  private.document_types(), private.is_document_type_list(text[]), private.ist_day(timestamptz),
  private.ist_day_start(date)
  from public, anon, authenticated, service_role;

-- ---- Settings ---------------------------------------------------------------

create table if not exists private.tenant_settings (
  id boolean primary key default true check (id),
  -- Sign-in and sessions. Each PC applies the session settings from its next sign-in.
  lockout_threshold integer not null default 5 check (lockout_threshold between 3 and 20),
  idle_timeout_min integer not null default 15 check (idle_timeout_min between 1 and 1440),
  session_max_hours integer not null default 12 check (session_max_hours between 1 and 72),
  allow_copy boolean not null default false,
  upload_max_mb integer not null default 50 check (upload_max_mb between 1 and 1024),
  allowed_types text[] not null default private.document_types()
    check (private.is_document_type_list(allowed_types)),
  admin_approved_pcs_only boolean not null default false,
  -- Versions and updates.
  update_policy text not null default 'admin_approved' check (update_policy in ('admin_approved', 'manual')),
  approved_version text check (approved_version is null or private.is_release_version(approved_version)),
  catalogue_version text not null default '1.0.1' check (catalogue_version ~ '^[\u0020-\u007e]{1,40}$'),
  -- Costs: rupees for one US dollar; unset means the default rate of 88.
  usd_inr_rate numeric(8, 4) check (usd_inr_rate between 1 and 1000),
  -- Retention: records, and answer texts (0 = answer texts are not stored).
  log_retention_days integer not null default 1095 check (log_retention_days between 30 and 36500),
  answer_retention_days integer not null default 0 check (answer_retention_days between 0 and 3650),
  updated_at timestamptz not null default now(),
  constraint idle_within_session check (idle_timeout_min <= session_max_hours * 60)
);

alter table private.tenant_settings enable row level security;
revoke all on table private.tenant_settings from public, anon, authenticated, service_role;

insert into private.tenant_settings (id) values (true) on conflict (id) do nothing;

-- ---- Branding -----------------------------------------------------------------

-- The application name may not be a reserved device name before its first dot
-- (CON, PRN, AUX, NUL, COM1–9, LPT1–9): it names folders and shortcuts on PCs.
create or replace function private.is_app_display_name(p_name text)
returns boolean
language sql
immutable
set search_path = ''
as $$
  select char_length(p_name) between 2 and 30
     and p_name = btrim(p_name, ' ')
     and private.has_no_controls(p_name)
     and p_name ~ '[^ .&''()-]'
     and upper(split_part(p_name, '.', 1)) !~ '^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])$';
$$;
revoke all on function private.is_app_display_name(text) from public, anon, authenticated, service_role;

create table if not exists public.branding (
  id boolean primary key default true check (id),
  company_name text not null default 'Brimwell'
    check (char_length(company_name) between 1 and 120 and private.has_no_controls(company_name)),
  app_display_name text not null default 'Corvane' check (private.is_app_display_name(app_display_name)),
  -- 0 = the built-in logo; otherwise the object logo-v<version>.png of the bucket "branding".
  logo_version integer not null default 0 check (logo_version >= 0),
  -- The branding before the last change ({companyName, appDisplayName, logoVersion}), for going back.
  previous jsonb check (previous is null or jsonb_typeof(previous) = 'object'),
  updated_at timestamptz not null default now()
);

alter table public.branding enable row level security;
revoke all on table public.branding from public, anon, authenticated, service_role;

insert into public.branding (id) values (true) on conflict (id) do nothing;

-- ---- Settings the server's own functions read ---------------------------------

create or replace function private.lockout_threshold()
returns integer
language sql
stable
set search_path = ''
as $$
  select s.lockout_threshold from private.tenant_settings s where s.id;
$$;

create or replace function private.admin_pcs_only()
returns boolean
language sql
stable
set search_path = ''
as $$
  select s.admin_approved_pcs_only from private.tenant_settings s where s.id;
$$;

revoke all on function private.lockout_threshold(), private.admin_pcs_only()
  from public, anon, authenticated, service_role;
