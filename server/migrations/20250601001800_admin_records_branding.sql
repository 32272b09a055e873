-- Administrators' records, notifications, notices, branding and versions: the
-- database side of admin-delete and of the admin-settings actions setRetention,
-- addLegalHold, releaseLegalHold, setNotificationRule, addNotice, endNotice,
-- prepareLogoUpload, applyBranding, revertBranding and approveVersion. As in
-- 20250601001700: each action is one function run in one transaction as the
-- database owner, which checks the caller (private.manage_caller), then every
-- value again, records the change in admin_actions and refuses with SQLSTATE
-- P0001, the answer code as message and the interface's text as hint.
--
-- Also here: legal holds become a rule of the record tables themselves (a held
-- record cannot be deleted by any path, the deletion path included), the
-- nightly clean-up reports its deletions, and the clean-up jobs are scheduled
-- with pg_cron wherever this database is the one pg_cron runs in.

-- ---- Legal holds as a rule of the tables ---------------------------------------

-- Refuses the deletion of a record an active legal hold covers, whoever
-- deletes. The deletion functions skip held records, so they never meet this;
-- anything else that tries is stopped here. A question's result and stored
-- answer deleted together with their question (the cascade) were judged with
-- the question, which is gone by then.
create or replace function private.refuse_held_record()
returns trigger
language plpgsql
security definer
set search_path = ''
as $$
declare
  v_user uuid;
  v_domain text;
  v_at timestamptz;
begin
  case tg_table_name
    when 'usage_daily' then
      v_user := old.user_id;
      v_domain := old.domain_id;
      v_at := private.ist_day_start(old.day);
    when 'notifications' then
      v_at := old.created_at;
    when 'prompt_result', 'answer_store' then
      select p.user_id, p.domain_id into v_user, v_domain from public.prompt_log p where p.id = old.prompt_id;
      if not found then
        return old;
      end if;
      v_at := old.created_at;
    else
      v_user := old.user_id;
      v_domain := old.domain_id;
      v_at := old.created_at;
  end case;
  if private.is_held(tg_table_name, v_user, v_domain, v_at) then
    raise exception using errcode = '42501', message = format('a record of %s is under a legal hold', tg_table_name);
  end if;
  return old;
end;
$$;
revoke all on function private.refuse_held_record() from public, anon, authenticated, service_role;

do $$
declare
  v_table text;
begin
  foreach v_table in array private.record_tables()
  loop
    execute format('drop trigger if exists refuse_held_record on public.%I', v_table);
    execute format('create trigger refuse_held_record before delete on public.%I '
                   'for each row execute function private.refuse_held_record()', v_table);
  end loop;
end;
$$;

-- ---- Values of requests -----------------------------------------------------------

-- A date-time with its offset, or null when the field is absent or null.
create or replace function private.settings_moment(p_fields jsonb, p_name text)
returns timestamptz
language plpgsql
set search_path = ''
as $$
declare
  v_text text := private.settings_text(p_fields, p_name);
  v_at timestamptz;
begin
  if v_text is null then
    return null;
  end if;
  v_at := private.timestamp_with_offset(v_text);
  if v_at is null then
    perform private.refuse('BAD_REQUEST', p_name || ' must be a date and time with its offset.');
  end if;
  return v_at;
end;
$$;

-- An object of the request, or null when absent or null.
create or replace function private.settings_object(p_fields jsonb, p_name text)
returns jsonb
language plpgsql
set search_path = ''
as $$
begin
  if jsonb_typeof(p_fields -> p_name) = 'object' then
    return p_fields -> p_name;
  end if;
  if jsonb_typeof(p_fields -> p_name) is distinct from 'null' and p_fields ? p_name then
    perform private.refuse('BAD_REQUEST', p_name || ' must be an object.');
  end if;
  return null;
end;
$$;

-- The application name rule: 2 to 30 characters of letters (any script), digits,
-- spaces and . - & ' ( ), with a letter or digit, no space around it, and no
-- reserved device name before the first dot. private.is_app_display_name
-- holds the length, space, punctuation and device-name parts; the character
-- set is checked here for every character below U+00AA (letters above it are
-- the function's to judge with Unicode's tables, which the database's locale
-- may not have).
create or replace function private.is_app_name(p_name text)
returns boolean
language sql
immutable
set search_path = ''
as $$
  select coalesce(private.is_app_display_name(p_name)
                  and p_name !~ '[\u0000-\u001f!"#$%*+,/:;<=>?@\[\\\]^_`{|}~\u007f-\u00a9]', false);
$$;

revoke all on function private.settings_moment(jsonb, text), private.settings_object(jsonb, text),
  private.is_app_name(text)
  from public, anon, authenticated, service_role;

-- ---- Retention -------------------------------------------------------------------

-- setRetention {logRetentionDays, answerRetentionDays, reason}: the periods the
-- nightly clean-up keeps records and answer texts for.
create or replace function private.settings_set_retention(p_user_id uuid, p_session_id uuid, p_aal text, p_request jsonb)
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
  v_log integer;
  v_answers integer;
  v_reason text;
  v_before jsonb;
  v_after jsonb;
begin
  perform private.settings_caller(p_user_id, p_session_id, p_aal);
  perform private.settings_fields_known(p_request, array['logRetentionDays', 'answerRetentionDays', 'reason']);
  v_log := private.settings_required(private.settings_number(p_request, 'logRetentionDays', 30, 36500), 'logRetentionDays');
  v_answers := private.settings_required(private.settings_number(p_request, 'answerRetentionDays', 0, 3650),
                                         'answerRetentionDays');
  v_reason := private.settings_reason(p_request, true);

  select jsonb_build_object('log_retention_days', s.log_retention_days, 'answer_retention_days', s.answer_retention_days)
    into v_before from private.tenant_settings s where s.id for update;
  update private.tenant_settings s
     set log_retention_days = v_log, answer_retention_days = v_answers, updated_at = now()
   where s.id;
  v_after := jsonb_build_object('log_retention_days', v_log, 'answer_retention_days', v_answers);
  if v_after is distinct from v_before then
    perform private.record_admin_action(p_user_id, 'settings.retention', null, v_reason,
    private.settings_changes(v_before, v_after), 'tenant_settings');
  end if;
  return jsonb_build_object('ok', true);
end;
$$;

-- ---- Legal holds -------------------------------------------------------------------

-- addLegalHold {filter, reason}: answers holdId. The filter is stored as sent
-- (after its check); an empty filter holds every record.
create or replace function private.settings_add_legal_hold(p_user_id uuid, p_session_id uuid, p_aal text, p_request jsonb)
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
  v_filter jsonb;
  v_reason text;
  v_id uuid;
begin
  perform private.settings_caller(p_user_id, p_session_id, p_aal);
  perform private.settings_fields_known(p_request, array['filter', 'reason']);
  v_filter := coalesce(private.settings_object(p_request, 'filter'), '{}'::jsonb);
  if not private.is_hold_filter(v_filter) then
    perform private.refuse('BAD_REQUEST',
      'The filter may name record tables (each once), a user, a domain, and a start before its end.');
  end if;
  if v_filter ? 'domainId' and not exists (select 1 from public.domains d where d.id = v_filter ->> 'domainId') then
    perform private.refuse('NOT_FOUND', 'This domain was not found.');
  end if;
  if v_filter ? 'userId' and not exists (select 1 from public.profiles p where p.id = (v_filter ->> 'userId')::uuid) then
    perform private.refuse('NOT_FOUND', 'This user was not found.');
  end if;
  v_reason := private.settings_reason(p_request, true);

  insert into public.legal_holds (created_by, filter, reason)
  values (p_user_id, v_filter, v_reason)
  returning id into v_id;
  perform private.record_admin_action(p_user_id, 'settings.legal_hold_add', v_id::text, v_reason,
    jsonb_build_object('filter', v_filter), 'legal_holds');
  return jsonb_build_object('ok', true, 'holdId', v_id);
end;
$$;

-- releaseLegalHold {holdId, reason}: an active hold is released, once.
create or replace function private.settings_release_legal_hold(p_user_id uuid, p_session_id uuid, p_aal text,
                                                               p_request jsonb)
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
  v_id uuid;
  v_reason text;
  v_filter jsonb;
begin
  perform private.settings_caller(p_user_id, p_session_id, p_aal);
  perform private.settings_fields_known(p_request, array['holdId', 'reason']);
  v_id := private.settings_required(private.settings_uuid(p_request, 'holdId'), 'holdId');
  v_reason := private.settings_reason(p_request, true);
  update public.legal_holds h
     set released_at = now(), released_by = p_user_id, release_reason = v_reason
   where h.id = v_id and h.released_at is null
  returning h.filter into v_filter;
  if not found then
    perform private.refuse('NOT_FOUND', 'This legal hold was not found.');
  end if;
  perform private.record_admin_action(p_user_id, 'settings.legal_hold_release', v_id::text, v_reason,
    jsonb_build_object('filter', v_filter), 'legal_holds');
  return jsonb_build_object('ok', true);
end;
$$;

-- ---- Deletion by an Administrator (admin-delete) -----------------------------------

-- The deletion path's refusal of a table or filter, as the function answers it.
create or replace function private.deletion_request(p_request jsonb, p_names text[], out table_name text, out filter jsonb)
language plpgsql
set search_path = ''
as $$
begin
  perform private.settings_fields_known(p_request, p_names);
  table_name := private.settings_text(p_request, 'table');
  if table_name is null or not (table_name = any (private.deletable_tables())) then
    perform private.refuse('BAD_REQUEST', 'table must be one of ' || array_to_string(private.deletable_tables(), ', ') || '.');
  end if;
  filter := private.settings_object(p_request, 'filter');
  begin
    perform private.read_deletion_filter(table_name, filter);
  exception when sqlstate '22023' then
    perform private.refuse('BAD_REQUEST', case
      when table_name = 'notifications' and jsonb_typeof(filter) = 'object'
           and exists (select 1 from jsonb_object_keys(filter) k where k not in ('before', 'after', 'ids'))
        then 'Notifications can be filtered by date only.'
      else 'The filter needs at least one of before, after, userId, domainId and ids (1 to 1,000 UUIDs), '
           'with after earlier than before.' end);
  end;
end;
$$;

-- preview {table, filter}: {matching, held}.
create or replace function private.admin_delete_preview(p_user_id uuid, p_session_id uuid, p_aal text, p_request jsonb)
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
  r record;
begin
  perform private.settings_caller(p_user_id, p_session_id, p_aal);
  r := private.deletion_request(p_request, array['table', 'filter']);
  return jsonb_build_object('ok', true) || private.preview_deletion(r.table_name, r.filter);
end;
$$;

-- delete {table, filter, reason} once the password is proven: deletes what no
-- hold covers, writes deletion_log, the action delete.records and the
-- deletion notification (private.delete_records). Answers {table, deleted,
-- held, related, storagePaths}: the files the function removes now.
create or replace function private.admin_delete_records(p_user_id uuid, p_session_id uuid, p_aal text, p_request jsonb)
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
  r record;
  v_reason text;
begin
  perform private.settings_caller(p_user_id, p_session_id, p_aal);
  r := private.deletion_request(p_request, array['table', 'filter', 'reason']);
  v_reason := private.settings_reason(p_request, true);
  return jsonb_build_object('ok', true) || private.delete_records(p_user_id, r.table_name, r.filter, v_reason);
end;
$$;

-- The files of deleted uploads whose removal failed stay in the queue; the
-- caller takes them off one by one as storage removes them.
create or replace function private.file_removals_done(p_bucket text, p_paths text[])
returns integer
language sql
set search_path = ''
as $$
  with gone as (delete from private.file_removals r where r.bucket = p_bucket and r.path = any (p_paths) returning 1)
  select count(*)::integer from gone;
$$;

-- ---- Notification rules --------------------------------------------------------------

-- setNotificationRule {type, enabled}: whether a type notifies; locked types
-- always do.
create or replace function private.settings_set_notification_rule(p_user_id uuid, p_session_id uuid, p_aal text,
                                                                  p_request jsonb)
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
  v_type text;
  v_enabled boolean;
  v_rule public.notification_rules%rowtype;
begin
  perform private.settings_caller(p_user_id, p_session_id, p_aal);
  perform private.settings_fields_known(p_request, array['type', 'enabled']);
  v_type := private.settings_required(private.settings_text(p_request, 'type'), 'type');
  v_enabled := private.settings_required(private.settings_flag(p_request, 'enabled'), 'enabled');
  select * into v_rule from public.notification_rules r where r.type = v_type for update;
  if not found then
    perform private.refuse('NOT_FOUND', 'This notification type was not found.');
  end if;
  if v_rule.locked and not v_enabled then
    perform private.refuse('BAD_REQUEST', 'This notification is always on.');
  end if;
  if v_rule.enabled = v_enabled then
    return jsonb_build_object('ok', true);
  end if;
  update public.notification_rules r set enabled = v_enabled, updated_at = now() where r.type = v_type;
  perform private.record_admin_action(p_user_id, 'settings.notification_rule', v_type, null,
    jsonb_build_object('before', jsonb_build_object('enabled', v_rule.enabled),
                             'after', jsonb_build_object('enabled', v_enabled)), 'notification_rules');
  return jsonb_build_object('ok', true);
end;
$$;

-- ---- Notices on Home -------------------------------------------------------------------

-- addNotice {title, body, domainId, expiresAt}: answers noticeId. The body's
-- line ends become line feeds and it is trimmed; the end, when given, must be
-- in the future.
create or replace function private.settings_add_notice(p_user_id uuid, p_session_id uuid, p_aal text, p_request jsonb)
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
  v_title text;
  v_body text;
  v_domain text;
  v_expires timestamptz;
  v_id uuid;
begin
  perform private.settings_caller(p_user_id, p_session_id, p_aal);
  perform private.settings_fields_known(p_request, array['title', 'body', 'domainId', 'expiresAt']);
  v_title := btrim(private.settings_text(p_request, 'title'));
  if not private.is_settings_name(v_title, 120) then
    perform private.refuse('BAD_REQUEST', 'Please give a title on one line (up to 120 characters).');
  end if;
  v_body := btrim(replace(replace(private.settings_text(p_request, 'body'), E'\r\n', E'\n'), E'\r', E'\n'), E' \t\n');
  if v_body is null or char_length(v_body) not between 1 and 2000
     or not private.has_no_controls(replace(replace(v_body, E'\n', ''), E'\t', '')) then
    perform private.refuse('BAD_REQUEST', 'Please write the notice (up to 2,000 characters).');
  end if;
  v_domain := private.settings_text(p_request, 'domainId');
  if v_domain is not null and not exists (select 1 from public.domains d where d.id = v_domain) then
    perform private.refuse('NOT_FOUND', 'This domain was not found.');
  end if;
  v_expires := private.settings_moment(p_request, 'expiresAt');
  if v_expires is not null and v_expires <= now() then
    perform private.refuse('BAD_REQUEST', 'The end of the notice must be in the future.');
  end if;

  insert into public.notices (created_by, title, body, domain_id, expires_at)
  values (p_user_id, v_title, v_body, v_domain, v_expires)
  returning id into v_id;
  perform private.record_admin_action(p_user_id, 'settings.notice_add', v_id::text, null,
    jsonb_build_object('title', v_title, 'domainId', v_domain, 'expiresAt', v_expires), 'notices');
  return jsonb_build_object('ok', true, 'noticeId', v_id);
end;
$$;

-- endNotice {noticeId, reason?}: an active notice ends now.
create or replace function private.settings_end_notice(p_user_id uuid, p_session_id uuid, p_aal text, p_request jsonb)
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
  v_id uuid;
  v_reason text;
  v_title text;
begin
  perform private.settings_caller(p_user_id, p_session_id, p_aal);
  perform private.settings_fields_known(p_request, array['noticeId', 'reason']);
  v_id := private.settings_required(private.settings_uuid(p_request, 'noticeId'), 'noticeId');
  v_reason := private.settings_reason(p_request, false);
  update public.notices n set expires_at = now()
   where n.id = v_id and (n.expires_at is null or n.expires_at > now())
  returning n.title into v_title;
  if not found then
    perform private.refuse('NOT_FOUND', 'This notice was not found.');
  end if;
  perform private.record_admin_action(p_user_id, 'settings.notice_end', v_id::text, v_reason,
    jsonb_build_object('title', v_title), 'notices');
  return jsonb_build_object('ok', true);
end;
$$;

-- ---- Branding -------------------------------------------------------------------------

-- Logo versions handed out for upload: each prepareLogoUpload takes the next
-- one, so two Administrators never write the same object.
create table if not exists private.logo_uploads (
  version integer primary key check (version >= 1),
  prepared_at timestamptz not null default now(),
  prepared_by uuid references public.profiles (id) on delete set null
);
revoke all on table private.logo_uploads from public, anon, authenticated, service_role;

create or replace function private.logo_path(p_version integer)
returns text
language sql
immutable
set search_path = ''
as $$
  select 'logo-v' || p_version || '.png';
$$;

-- prepareLogoUpload {}: the next logo version and its object's path; the
-- function adds the signed upload for it.
create or replace function private.settings_prepare_logo(p_user_id uuid, p_session_id uuid, p_aal text, p_request jsonb)
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
  v_version integer;
begin
  perform private.settings_caller(p_user_id, p_session_id, p_aal);
  perform private.settings_fields_known(p_request, array[]::text[]);
  perform 1 from public.branding b where b.id for update;
  select greatest((select max(u.version) from private.logo_uploads u), (select b.logo_version from public.branding b)) + 1
    into v_version;
  insert into private.logo_uploads (version, prepared_by) values (v_version, p_user_id);
  perform private.record_admin_action(p_user_id, 'settings.logo_prepare', v_version::text, null,
    jsonb_build_object('path', private.logo_path(v_version)), 'branding');
  return jsonb_build_object('ok', true, 'logoVersion', v_version, 'path', private.logo_path(v_version));
end;
$$;

-- The stored logo object of a version: its size, or null when it is not in storage.
create or replace function private.logo_object_size(p_version integer)
returns bigint
language sql
stable
set search_path = ''
as $$
  select coalesce((o.metadata ->> 'size')::bigint, -1)
    from storage.objects o
   where o.bucket_id = 'branding' and o.name = private.logo_path(p_version);
$$;

-- What applyBranding must check before it may use a logo version: none for the
-- built-in logo (0) and the current one; for a prepared one, its object's path.
create or replace function private.settings_logo_to_check(p_user_id uuid, p_session_id uuid, p_aal text, p_version integer)
returns jsonb
language plpgsql
stable
set search_path = ''
as $$
begin
  perform private.settings_caller(p_user_id, p_session_id, p_aal);
  if p_version = 0 or p_version = (select b.logo_version from public.branding b where b.id) then
    return jsonb_build_object('path', null);
  end if;
  if not exists (select 1 from private.logo_uploads u where u.version = p_version)
     or private.logo_object_size(p_version) is null then
    perform private.refuse('BAD_REQUEST', 'The logo must be a PNG image of at least 512 × 512 pixels and at most 2 MB.');
  end if;
  return jsonb_build_object('path', private.logo_path(p_version));
end;
$$;

create or replace function private.branding_state()
returns jsonb
language sql
stable
set search_path = ''
as $$
  select jsonb_build_object('companyName', b.company_name, 'appDisplayName', b.app_display_name,
                            'logoVersion', b.logo_version)
    from public.branding b
   where b.id;
$$;

-- Puts a branding in place, keeps the one before as `previous`, records the
-- change and tells every running app on tenant:branding.
create or replace function private.put_branding(p_user_id uuid, p_action text, p_reason text,
                                                p_next jsonb)
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
  v_before jsonb := private.branding_state();
begin
  if p_next = v_before then
    return jsonb_build_object('ok', true, 'logoVersion', (v_before ->> 'logoVersion')::integer,
                              'appDisplayName', v_before ->> 'appDisplayName');
  end if;
  update public.branding b
     set company_name = p_next ->> 'companyName', app_display_name = p_next ->> 'appDisplayName',
         logo_version = (p_next ->> 'logoVersion')::integer, previous = v_before, updated_at = now()
   where b.id;
  perform private.record_admin_action(p_user_id, p_action, null, p_reason,
    private.settings_changes(v_before, p_next), 'branding');
  perform realtime.send(jsonb_build_object('logoVersion', (p_next ->> 'logoVersion')::integer,
                                           'appDisplayName', p_next ->> 'appDisplayName'),
                        'branding_changed', 'tenant:branding', true);
  return jsonb_build_object('ok', true, 'logoVersion', (p_next ->> 'logoVersion')::integer,
                            'appDisplayName', p_next ->> 'appDisplayName');
end;
$$;

-- applyBranding {appDisplayName, companyName, logoVersion, logoCheckedBytes}:
-- logoCheckedBytes is added by the function after it read and checked the
-- stored logo of a prepared version; the stored object must still have that
-- size.
create or replace function private.settings_apply_branding(p_user_id uuid, p_session_id uuid, p_aal text, p_request jsonb)
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
  v_name text;
  v_company text;
  v_version integer;
  v_checked bigint;
  v_current integer;
begin
  perform private.settings_caller(p_user_id, p_session_id, p_aal);
  perform private.settings_fields_known(p_request, array['appDisplayName', 'companyName', 'logoVersion',
                                                         'logoCheckedBytes']);
  v_name := private.settings_text(p_request, 'appDisplayName');
  if not private.is_app_name(v_name) then
    perform private.refuse('BAD_REQUEST', 'Use 2–30 letters, digits, spaces or . - & '' ( ).');
  end if;
  v_company := btrim(private.settings_text(p_request, 'companyName'));
  if not private.is_settings_name(v_company, 120) then
    perform private.refuse('BAD_REQUEST', 'Please give the company name on one line (up to 120 characters).');
  end if;
  v_version := private.settings_required(private.settings_number(p_request, 'logoVersion', 0, 2147483647), 'logoVersion');
  v_checked := private.settings_number(p_request, 'logoCheckedBytes', 1, 2097152);

  select b.logo_version into v_current from public.branding b where b.id for update;
  if v_version <> 0 and v_version <> v_current
     and (v_checked is null
          or not exists (select 1 from private.logo_uploads u where u.version = v_version)
          or private.logo_object_size(v_version) is distinct from v_checked) then
    perform private.refuse('BAD_REQUEST', 'The logo must be a PNG image of at least 512 × 512 pixels and at most 2 MB.');
  end if;
  return private.put_branding(p_user_id, 'settings.branding', null,
    jsonb_build_object('companyName', v_company, 'appDisplayName', v_name, 'logoVersion', v_version));
end;
$$;

-- revertBranding {reason}: the branding before the last change comes back
-- (and the current one becomes the earlier one).
create or replace function private.settings_revert_branding(p_user_id uuid, p_session_id uuid, p_aal text,
                                                            p_request jsonb)
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
  v_reason text;
  v_previous jsonb;
begin
  perform private.settings_caller(p_user_id, p_session_id, p_aal);
  perform private.settings_fields_known(p_request, array['reason']);
  v_reason := private.settings_reason(p_request, true);
  select b.previous into v_previous from public.branding b where b.id for update;
  if v_previous is null
     or not private.is_app_display_name(v_previous ->> 'appDisplayName')
     or not private.is_settings_name(v_previous ->> 'companyName', 120)
     or jsonb_typeof(v_previous -> 'logoVersion') is distinct from 'number' then
    perform private.refuse('BAD_REQUEST', 'There is no earlier branding to go back to.');
  end if;
  return private.put_branding(p_user_id, 'settings.branding_revert', v_reason,
    jsonb_build_object('companyName', v_previous ->> 'companyName', 'appDisplayName', v_previous ->> 'appDisplayName',
                       'logoVersion', (v_previous ->> 'logoVersion')::integer));
end;
$$;

-- ---- Versions -------------------------------------------------------------------------

-- approveVersion {version}: the application version the company's PCs may
-- install. A newly approved version notifies (new_version, when on).
create or replace function private.settings_approve_version(p_user_id uuid, p_session_id uuid, p_aal text,
                                                            p_request jsonb)
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
  v_version text;
  v_before text;
  v_username text;
begin
  perform private.settings_caller(p_user_id, p_session_id, p_aal);
  perform private.settings_fields_known(p_request, array['version']);
  v_version := private.settings_text(p_request, 'version');
  if not private.is_release_version(v_version) then
    perform private.refuse('BAD_REQUEST', 'version must be a version like 1.2.3.');
  end if;
  select s.approved_version into v_before from private.tenant_settings s where s.id for update;
  if v_before is not distinct from v_version then
    return jsonb_build_object('ok', true);
  end if;
  update private.tenant_settings s set approved_version = v_version, updated_at = now() where s.id;
  perform private.record_admin_action(p_user_id, 'settings.approve_version', null, null,
    jsonb_build_object('before', jsonb_build_object('approved_version', v_before),
                       'after', jsonb_build_object('approved_version', v_version)), 'tenant_settings');
  select p.username into v_username from public.profiles p where p.id = p_user_id;
  perform private.raise_notification('new_version', 'New app version',
    format('%s approved version %s for every PC of the company.', v_username, v_version), 'tenant_settings', v_version);
  return jsonb_build_object('ok', true);
end;
$$;

revoke all on function private.settings_set_retention(uuid, uuid, text, jsonb),
  private.settings_add_legal_hold(uuid, uuid, text, jsonb), private.settings_release_legal_hold(uuid, uuid, text, jsonb),
  private.deletion_request(jsonb, text[]), private.admin_delete_preview(uuid, uuid, text, jsonb),
  private.admin_delete_records(uuid, uuid, text, jsonb),

  private.file_removals_done(text, text[]),
  private.settings_set_notification_rule(uuid, uuid, text, jsonb), private.settings_add_notice(uuid, uuid, text, jsonb),
  private.settings_end_notice(uuid, uuid, text, jsonb), private.logo_path(integer),
  private.settings_prepare_logo(uuid, uuid, text, jsonb), private.logo_object_size(integer),
  private.settings_logo_to_check(uuid, uuid, text, integer), private.branding_state(),
  private.put_branding(uuid, text, text, jsonb), private.settings_apply_branding(uuid, uuid, text, jsonb),
  private.settings_revert_branding(uuid, uuid, text, jsonb), private.settings_approve_version(uuid, uuid, text, jsonb)
  from public, anon, authenticated, service_role;

-- ---- The nightly clean-up --------------------------------------------------------------

-- Records past their retention period, then expired windows; one deletion
-- notification (when on) for the night's deletions.
create or replace function private.run_nightly_cleanup()
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
  v_retention jsonb := private.apply_retention();
  v_deleted integer;
begin
  select coalesce(sum((t.value ->> 'deleted')::integer), 0) into v_deleted from jsonb_each(v_retention) t;
  if v_deleted > 0 then
    perform private.raise_notification('deletion', 'Records deleted',
      format('The nightly clean-up deleted %s record(s) older than the retention period.', v_deleted));
  end if;
  return jsonb_build_object('retention', v_retention, 'expired', private.clean_up_expired());
end;
$$;
revoke all on function private.run_nightly_cleanup() from public, anon, authenticated, service_role;

-- ---- Scheduling -------------------------------------------------------------------------
-- pg_cron runs jobs in one database of the cluster (cron.database_name; the
-- project's own database on Supabase). There the clean-up jobs are scheduled
-- (again: cron.schedule replaces a job of the same name), nightly at 02:00 IST
-- and every ten minutes. In any other database pg_cron cannot be created and
-- nothing is scheduled.

create or replace function private.schedule_cleanup_jobs()
returns boolean
language plpgsql
set search_path = ''
as $$
declare
  v_nightly text;
begin
  if not exists (select 1 from pg_extension where extname = 'pg_cron')
     and exists (select 1 from pg_available_extensions where name = 'pg_cron')
     and current_setting('cron.database_name', true) is not distinct from current_database() then
    begin
      create extension if not exists pg_cron;
    exception when others then
      raise warning 'pg_cron could not be enabled (%); the clean-up jobs are not scheduled', sqlerrm;
    end;
  end if;
  if not exists (select 1 from pg_extension where extname = 'pg_cron') then
    raise notice 'pg_cron is not installed in this database: the clean-up jobs are not scheduled';
    return false;
  end if;
  -- pg_cron reads schedules in its own time zone: UTC unless cron.timezone says otherwise.
  v_nightly := case when current_setting('cron.timezone', true) in ('Asia/Kolkata', 'Asia/Calcutta')
                    then '0 2 * * *' else '30 20 * * *' end;
  execute 'select cron.schedule($1, $2, $3)'
    using 'corvane-nightly-cleanup', v_nightly, 'select private.run_nightly_cleanup()';
  execute 'select cron.schedule($1, $2, $3)'
    using 'corvane-expired-windows', '*/10 * * * *', 'select private.clean_up_expired()';
  return true;
end;
$$;
revoke all on function private.schedule_cleanup_jobs() from public, anon, authenticated, service_role;

select private.schedule_cleanup_jobs();
