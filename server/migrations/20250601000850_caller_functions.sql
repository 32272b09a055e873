-- The database functions the interface calls through the Data API
-- (POST /rest/v1/rpc/<name>) with the user's own token. Each checks the live
-- caller first (none: SQLSTATE 42501), then every argument (22023), and does
-- its work in its one transaction. Administrators' functions refuse other
-- callers with 42501; an unknown record is P0002.

create or replace function private.require_caller()
returns uuid
language plpgsql
stable
set search_path = ''
as $$
declare
  v_id uuid := access.caller_id();
begin
  if v_id is null then
    raise exception using errcode = '42501', message = 'not signed in';
  end if;
  return v_id;
end;
$$;

create or replace function private.require_administrator()
returns uuid
language plpgsql
stable
set search_path = ''
as $$
declare
  v_id uuid := private.require_caller();
begin
  if not access.caller_is_admin() then
    raise exception using errcode = '42501', message = 'administrators only';
  end if;
  return v_id;
end;
$$;

-- A file name as the PC saved it: one path component of 1 to 255 characters.
create or replace function private.is_file_name(p_name text)
returns boolean
language sql
immutable
set search_path = ''
as $$
  select char_length(p_name) between 1 and 255
     and p_name = btrim(p_name)
     and private.has_no_controls(p_name)
     and p_name !~ '[\\/:*?"<>|]';
$$;

revoke all on function private.require_caller(), private.require_administrator(), private.is_file_name(text)
  from public, anon, authenticated, service_role;

-- ---- my_usage_today ---------------------------------------------------------------
-- The caller's tokens today (IST) against the daily limit of the domain in use:
-- a user's own domain (p_domain_id null or that domain), an Administrator's
-- chosen one. {tokens_used, daily_limit, tokens_left}; the limit and what is
-- left are null without a domain.

create or replace function public.my_usage_today(p_domain_id text default null)
returns jsonb
language plpgsql
stable
security definer
set search_path = ''
as $$
declare
  v_caller uuid := private.require_caller();
  v_domain text;
  v_used bigint;
  v_limit bigint;
begin
  if p_domain_id is not null
     and not (private.is_domain_id(p_domain_id) and exists (select 1 from public.domains d where d.id = p_domain_id)) then
    raise exception using errcode = '22023', message = 'invalid domain';
  end if;

  if access.caller_is_admin() then
    v_domain := p_domain_id;
  else
    v_domain := access.caller_domain_id();
    if p_domain_id is not null and p_domain_id is distinct from v_domain then
      raise exception using errcode = '42501', message = 'not your domain';
    end if;
  end if;

  v_used := private.tokens_used_today(v_caller);
  v_limit := private.daily_token_limit(v_caller, v_domain);
  return jsonb_build_object(
    'tokens_used', v_used,
    'daily_limit', v_limit,
    'tokens_left', case when v_limit is null then null else greatest(v_limit - v_used, 0) end);
end;
$$;

-- ---- mark_notifications_read --------------------------------------------------------
-- Marks the given unread notifications read (at most 1 000 ids per call, the
-- rounds of "Mark all as read"); answers how many it marked.

create or replace function public.mark_notifications_read(p_ids uuid[])
returns integer
language plpgsql
security definer
set search_path = ''
as $$
declare
  v_caller uuid := private.require_administrator();
  v_marked integer;
begin
  if p_ids is null or cardinality(p_ids) > 1000 or array_position(p_ids, null) is not null then
    raise exception using errcode = '22023', message = 'invalid ids';
  end if;
  update public.notifications n
     set read_at = now(), read_by = v_caller
   where n.id = any (p_ids)
     and n.read_at is null;
  get diagnostics v_marked = row_count;
  return v_marked;
end;
$$;

-- ---- log_session_end -------------------------------------------------------------------
-- Sign-out (logout) or the end of an idle or maximum session (timeout): ends
-- the caller's session for good and records it with the sign-ins.

create or replace function public.log_session_end(p_event text)
returns void
language plpgsql
security definer
set search_path = ''
as $$
declare
  v_caller uuid := private.require_caller();
  v_session uuid := nullif(auth.jwt() ->> 'session_id', '')::uuid;
  v_device text;
begin
  if p_event is null or p_event not in ('logout', 'timeout') then
    raise exception using errcode = '22023', message = 'invalid event';
  end if;

  update private.device_sessions s
     set ended_at = now(), end_reason = p_event
   where s.session_id = v_session
     and s.user_id = v_caller
     and s.ended_at is null
  returning s.device_id into v_device;
  -- A concurrent call ended it first and recorded it.
  if not found then
    return;
  end if;

  perform private.record_login_event(v_caller, null, v_device, p_event, null, v_session);
end;
$$;

-- ---- accept_notice -------------------------------------------------------------------------
-- Records that the caller accepted the employee notice (notice) or the licence
-- agreement's key clauses (eula); the first acceptance's time is kept.

create or replace function public.accept_notice(p_kind text)
returns void
language plpgsql
security definer
set search_path = ''
as $$
declare
  v_caller uuid := private.require_caller();
begin
  if p_kind is null or p_kind not in ('notice', 'eula') then
    raise exception using errcode = '22023', message = 'invalid kind';
  end if;
  update public.profiles p
     set notice_accepted_at = case when p_kind = 'notice' then coalesce(p.notice_accepted_at, now())
                                   else p.notice_accepted_at end,
         eula_accepted_at = case when p_kind = 'eula' then coalesce(p.eula_accepted_at, now())
                                 else p.eula_accepted_at end
   where p.id = v_caller;
end;
$$;

-- ---- log_export --------------------------------------------------------------------------------
-- A download of a file made from an answer (with its question's id) or of an
-- uploaded document (without), saved on the caller's PC.

create or replace function public.log_export(
  p_prompt_id uuid,
  p_export_type text,
  p_file_name text,
  p_sha256 text,
  p_device_id text
)
returns void
language plpgsql
security definer
set search_path = ''
as $$
declare
  v_caller uuid := private.require_caller();
  v_domain text := access.caller_domain_id();
begin
  if p_export_type is null
     or p_export_type not in ('docx', 'xlsx', 'pptx', 'pdf', 'png', 'svg', 'jpg', 'eml', 'txt', 'csv') then
    raise exception using errcode = '22023', message = 'invalid export type';
  end if;
  if not coalesce(private.is_file_name(p_file_name), false) then
    raise exception using errcode = '22023', message = 'invalid file name';
  end if;
  if not coalesce(private.is_sha256_hex(p_sha256), false) then
    raise exception using errcode = '22023', message = 'invalid sha256';
  end if;
  if coalesce(p_device_id !~ '^[0-9a-f]{32}$', true) then
    raise exception using errcode = '22023', message = 'invalid device id';
  end if;
  if p_device_id is distinct from access.caller_device_id() then
    raise exception using errcode = '42501', message = 'not the PC of this session';
  end if;
  if p_prompt_id is not null then
    select pl.domain_id into v_domain from public.prompt_log pl where pl.id = p_prompt_id and pl.user_id = v_caller;
    if not found then
      raise exception using errcode = '22023', message = 'unknown prompt';
    end if;
  end if;

  insert into public.export_log (user_id, domain_id, device_id, export_type, file_name, sha256, prompt_id)
  values (v_caller, v_domain, p_device_id, p_export_type, p_file_name, p_sha256, p_prompt_id);
end;
$$;

-- ---- log_upload_opened -------------------------------------------------------------------------
-- An Administrator opens an upload from Activity & Audit: recorded, and answers
-- what the preview needs.

create or replace function public.log_upload_opened(p_upload_id uuid)
returns jsonb
language plpgsql
security definer
set search_path = ''
as $$
declare
  v_caller uuid := private.require_administrator();
  v_upload public.upload_log%rowtype;
begin
  if p_upload_id is null then
    raise exception using errcode = '22023', message = 'invalid upload id';
  end if;
  select * into v_upload from public.upload_log u where u.id = p_upload_id;
  if not found then
    raise exception using errcode = 'P0002', message = 'upload not found';
  end if;

  perform private.record_admin_action(v_caller, 'audit.upload_opened', v_upload.id::text, null,
    jsonb_build_object('fileName', v_upload.file_name, 'userId', v_upload.user_id, 'sha256', v_upload.sha256),
    'upload_log');

  return jsonb_build_object(
    'fileName', v_upload.file_name,
    'mimeType', v_upload.mime_type,
    'sizeBytes', v_upload.size_bytes,
    'sha256', v_upload.sha256,
    'storagePath', v_upload.storage_path);
end;
$$;

-- ---- log_audit_export ---------------------------------------------------------------------------
-- An Administrator saved an export of an Activity & Audit tab, or the full
-- data export (tab full_export, format json, empty filter).

-- The filter of an audit export: from and to (IST days, from not after to),
-- domainId, userId, event, search; each optional.
create or replace function private.is_audit_filter(p_filter jsonb)
returns boolean
language plpgsql
immutable
set search_path = ''
as $$
declare
  v_from date;
  v_to date;
begin
  if jsonb_typeof(p_filter) is distinct from 'object'
     or exists (select 1 from jsonb_each(p_filter) e
                 where e.key not in ('from', 'to', 'domainId', 'userId', 'event', 'search')
                    or jsonb_typeof(e.value) <> 'string') then
    return false;
  end if;
  if p_filter ? 'from' then
    if p_filter ->> 'from' !~ '^[0-9]{4}-[0-9]{2}-[0-9]{2}$' then return false; end if;
    v_from := (p_filter ->> 'from')::date;
  end if;
  if p_filter ? 'to' then
    if p_filter ->> 'to' !~ '^[0-9]{4}-[0-9]{2}-[0-9]{2}$' then return false; end if;
    v_to := (p_filter ->> 'to')::date;
  end if;
  return (v_from is null or v_to is null or v_from <= v_to)
     and (not p_filter ? 'domainId' or private.is_domain_id(p_filter ->> 'domainId'))
     and (not p_filter ? 'userId' or private.is_uuid_text(p_filter ->> 'userId'))
     and (not p_filter ? 'event' or p_filter ->> 'event' ~ '^[a-z][a-z0-9_.]{0,63}$')
     and (not p_filter ? 'search' or (char_length(p_filter ->> 'search') <= 100
                                      and private.has_no_controls(p_filter ->> 'search')));
exception when datetime_field_overflow or invalid_datetime_format then
  return false;
end;
$$;
revoke all on function private.is_audit_filter(jsonb) from public, anon, authenticated, service_role;

create or replace function public.log_audit_export(
  p_tab text,
  p_format text,
  p_filter jsonb,
  p_row_count integer,
  p_file_name text,
  p_sha256 text
)
returns void
language plpgsql
security definer
set search_path = ''
as $$
declare
  v_caller uuid := private.require_administrator();
  v_max_rows integer;
begin
  if p_tab is null or p_tab not in ('logins', 'prompts', 'uploads', 'exports', 'blocked', 'admin_actions',
                                    'deletions', 'full_export') then
    raise exception using errcode = '22023', message = 'invalid tab';
  end if;
  v_max_rows := case
    when p_tab = 'full_export' and p_format = 'json' then 2147483647
    when p_tab <> 'full_export' and p_format = 'xlsx' then 50000
    when p_tab <> 'full_export' and p_format = 'pdf' then 5000
    when p_tab <> 'full_export' and p_format = 'csv' then 200000
  end;
  if v_max_rows is null then
    raise exception using errcode = '22023', message = 'invalid format';
  end if;
  if not coalesce(private.is_audit_filter(p_filter), false)
     or (p_tab = 'full_export' and p_filter <> '{}'::jsonb) then
    raise exception using errcode = '22023', message = 'invalid filter';
  end if;
  if p_row_count is null or p_row_count not between 0 and v_max_rows then
    raise exception using errcode = '22023', message = 'invalid row count';
  end if;
  if not coalesce(private.is_file_name(p_file_name), false) then
    raise exception using errcode = '22023', message = 'invalid file name';
  end if;
  if not coalesce(private.is_sha256_hex(p_sha256), false) then
    raise exception using errcode = '22023', message = 'invalid sha256';
  end if;

  perform private.record_admin_action(v_caller, 'audit.export', null, null,
    jsonb_build_object('tab', p_tab, 'format', p_format, 'filter', p_filter, 'rowCount', p_row_count,
                       'fileName', p_file_name, 'sha256', p_sha256));
end;
$$;

-- ---- log_mfa_change ------------------------------------------------------------------------------
-- An Administrator switched two-step sign-in on (enrolled) or off (removed,
-- with a reason of 3 to 200 characters) for the own account.

create or replace function public.log_mfa_change(p_event text, p_reason text default null)
returns void
language plpgsql
security definer
set search_path = ''
as $$
declare
  v_caller uuid := private.require_administrator();
  v_reason text := nullif(btrim(p_reason), '');
begin
  if p_event is null or p_event not in ('enrolled', 'removed') then
    raise exception using errcode = '22023', message = 'invalid event';
  end if;
  if (p_event = 'removed' and v_reason is null)
     or (v_reason is not null and (char_length(v_reason) not between case when p_event = 'removed' then 3 else 1 end and 200
                                   or not private.has_no_controls(v_reason))) then
    raise exception using errcode = '22023', message = 'invalid reason';
  end if;

  perform private.record_admin_action(v_caller, 'users.mfa_' || p_event, v_caller::text, v_reason, '{}'::jsonb, 'profiles');
end;
$$;

-- ---- Who may call them ------------------------------------------------------------------------------

revoke all on function public.my_usage_today(text), public.mark_notifications_read(uuid[]),
  public.log_session_end(text), public.accept_notice(text),
  public.log_export(uuid, text, text, text, text), public.log_upload_opened(uuid),
  public.log_audit_export(text, text, jsonb, integer, text, text), public.log_mfa_change(text, text)
  from public, anon, service_role;
grant execute on function public.my_usage_today(text), public.mark_notifications_read(uuid[]),
  public.log_session_end(text), public.accept_notice(text),
  public.log_export(uuid, text, text, text, text), public.log_upload_opened(uuid),
  public.log_audit_export(text, text, jsonb, integer, text, text), public.log_mfa_change(text, text)
  to authenticated;
