-- The one way records leave: an Administrator's deletion with a reason, and
-- the nightly clean-up of records older than the retention period. Both skip
-- every record an active legal hold covers, write deletion_log, and are the
-- only code that opens the deletion path of the record guard.

-- Every deletable record with what filters and holds look at. Daily usage
-- counts from the start of its IST day; a stored answer carries its question's
-- user and domain.
create or replace view private.deletable_records as
  select 'login_events'::text as table_name, e.id, e.user_id, e.domain_id, e.created_at from public.login_events e
  union all
  select 'prompt_log', p.id, p.user_id, p.domain_id, p.created_at from public.prompt_log p
  union all
  select 'upload_log', u.id, u.user_id, u.domain_id, u.created_at from public.upload_log u
  union all
  select 'export_log', x.id, x.user_id, x.domain_id, x.created_at from public.export_log x
  union all
  select 'usage_daily', d.id, d.user_id, d.domain_id, private.ist_day_start(d.day) from public.usage_daily d
  union all
  select 'notifications', n.id, null::uuid, null::text, n.created_at from public.notifications n
  union all
  select 'answer_store', a.prompt_id, p.user_id, p.domain_id, a.created_at
    from public.answer_store a join public.prompt_log p on p.id = a.prompt_id;
revoke all on table private.deletable_records from public, anon, authenticated, service_role;

-- The record kinds a hold must name (or leave open) to cover a record: a
-- question, its result and its stored answer are kept together.
create or replace function private.hold_kinds(p_table text)
returns text[]
language sql
immutable
set search_path = ''
as $$
  select case when p_table in ('prompt_log', 'prompt_result', 'answer_store')
              then array['prompt_log', 'prompt_result', 'answer_store']
              else array[p_table] end;
$$;

create or replace function private.is_held(p_table text, p_user_id uuid, p_domain_id text, p_at timestamptz)
returns boolean
language sql
stable
set search_path = ''
as $$
  select exists (
    select 1
      from public.legal_holds h
     where h.released_at is null
       and (not h.filter ? 'tables'
            or exists (select 1 from jsonb_array_elements_text(h.filter -> 'tables') t where t = any (private.hold_kinds(p_table))))
       and (not h.filter ? 'userId' or p_user_id = (h.filter ->> 'userId')::uuid)
       and (not h.filter ? 'domainId' or p_domain_id = h.filter ->> 'domainId')
       and (not h.filter ? 'after' or p_at >= (h.filter ->> 'after')::timestamptz)
       and (not h.filter ? 'before' or p_at < (h.filter ->> 'before')::timestamptz));
$$;

-- A deletion filter as typed values; refuses one that breaks its rules: an
-- object with at least one of before, after, userId, domainId, ids (1 to 1 000
-- UUIDs); notifications only by before, after and ids.
create or replace function private.read_deletion_filter(
  p_table text,
  p_filter jsonb,
  out before_at timestamptz,
  out after_at timestamptz,
  out user_id uuid,
  out domain_id text,
  out ids uuid[]
)
language plpgsql
stable
set search_path = ''
as $$
declare
  v_allowed text[] := case when p_table = 'notifications' then array['before', 'after', 'ids']
                           else array['before', 'after', 'userId', 'domainId', 'ids'] end;
begin
  if p_table is null or not (p_table = any (private.deletable_tables())) then
    raise exception using errcode = '22023', message = 'invalid table';
  end if;
  if jsonb_typeof(p_filter) is distinct from 'object' or p_filter = '{}'::jsonb
     or exists (select 1 from jsonb_object_keys(p_filter) k where not (k = any (v_allowed))) then
    raise exception using errcode = '22023', message = 'invalid filter';
  end if;
  if p_filter ? 'before' then
    before_at := private.timestamp_with_offset(p_filter ->> 'before');
    if before_at is null then raise exception using errcode = '22023', message = 'invalid filter'; end if;
  end if;
  if p_filter ? 'after' then
    after_at := private.timestamp_with_offset(p_filter ->> 'after');
    if after_at is null or after_at >= before_at then
      raise exception using errcode = '22023', message = 'invalid filter';
    end if;
  end if;
  if p_filter ? 'userId' then
    if not coalesce(private.is_uuid_text(p_filter ->> 'userId'), false) then
      raise exception using errcode = '22023', message = 'invalid filter';
    end if;
    user_id := (p_filter ->> 'userId')::uuid;
  end if;
  if p_filter ? 'domainId' then
    if not coalesce(private.is_domain_id(p_filter ->> 'domainId'), false) then
      raise exception using errcode = '22023', message = 'invalid filter';
    end if;
    domain_id := p_filter ->> 'domainId';
  end if;
  if p_filter ? 'ids' then
    if jsonb_typeof(p_filter -> 'ids') <> 'array'
       or jsonb_array_length(p_filter -> 'ids') not between 1 and 1000
       or exists (select 1 from jsonb_array_elements(p_filter -> 'ids') i
                   where jsonb_typeof(i) <> 'string' or not private.is_uuid_text(i #>> '{}')) then
      raise exception using errcode = '22023', message = 'invalid filter';
    end if;
    ids := array(select (i #>> '{}')::uuid from jsonb_array_elements(p_filter -> 'ids') i);
  end if;
end;
$$;

-- The records of a table matching typed filter values (null: no condition),
-- each with whether a hold covers it.
create or replace function private.matching_records(
  p_table text,
  p_before timestamptz,
  p_after timestamptz,
  p_user_id uuid,
  p_domain_id text,
  p_ids uuid[]
)
returns table (id uuid, held boolean, user_id uuid, domain_id text, created_at timestamptz)
language sql
stable
set search_path = ''
as $$
  select r.id, private.is_held(r.table_name, r.user_id, r.domain_id, r.created_at), r.user_id, r.domain_id, r.created_at
    from private.deletable_records r
   where r.table_name = p_table
     and (p_before is null or r.created_at < p_before)
     and (p_after is null or r.created_at >= p_after)
     and (p_user_id is null or r.user_id = p_user_id)
     and (p_domain_id is null or r.domain_id = p_domain_id)
     and (p_ids is null or r.id = any (p_ids));
$$;

-- Deletes the matching records that no hold covers, with what goes with them,
-- and queues the files of deleted uploads for removal. The caller writes the
-- deletion log. Answers {deleted, held, related, storagePaths}.
create or replace function private.delete_matching(
  p_table text,
  p_before timestamptz,
  p_after timestamptz,
  p_user_id uuid,
  p_domain_id text,
  p_ids uuid[]
)
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
  v_ids uuid[];
  v_held integer;
  v_related jsonb := '{}'::jsonb;
  v_paths text[] := '{}';
begin
  select coalesce(array_agg(m.id) filter (where not m.held), '{}'), count(*) filter (where m.held)
    into v_ids, v_held
    from private.matching_records(p_table, p_before, p_after, p_user_id, p_domain_id, p_ids) m;

  perform private.open_deletion_path();
  case p_table
    when 'login_events' then
      delete from public.login_events t where t.id = any (v_ids);
    when 'prompt_log' then
      v_related := jsonb_build_object(
        'prompt_result', (select count(*) from public.prompt_result r where r.prompt_id = any (v_ids)),
        'answer_store', (select count(*) from public.answer_store a where a.prompt_id = any (v_ids)));
      delete from public.prompt_log t where t.id = any (v_ids);
    when 'upload_log' then
      with gone as (delete from public.upload_log t where t.id = any (v_ids) returning t.storage_path)
      select coalesce(array_agg(g.storage_path), '{}') into v_paths from gone g;
      insert into private.file_removals (bucket, path)
      select 'uploads', p from unnest(v_paths) p
      on conflict (bucket, path) do nothing;
    when 'export_log' then
      delete from public.export_log t where t.id = any (v_ids);
    when 'usage_daily' then
      delete from public.usage_daily t where t.id = any (v_ids);
    when 'notifications' then
      delete from public.notifications t where t.id = any (v_ids);
    when 'answer_store' then
      delete from public.answer_store t where t.prompt_id = any (v_ids);
  end case;
  perform private.close_deletion_path();

  return jsonb_build_object('deleted', cardinality(v_ids), 'held', v_held, 'related', v_related,
                            'storagePaths', to_jsonb(v_paths));
end;
$$;

-- What an Administrator's deletion would do: {matching, held}.
create or replace function private.preview_deletion(p_table text, p_filter jsonb)
returns jsonb
language plpgsql
stable
set search_path = ''
as $$
declare
  f record;
  v_matching integer;
  v_held integer;
begin
  f := private.read_deletion_filter(p_table, p_filter);
  select count(*), count(*) filter (where m.held)
    into v_matching, v_held
    from private.matching_records(p_table, f.before_at, f.after_at, f.user_id, f.domain_id, f.ids) m;
  return jsonb_build_object('matching', v_matching, 'held', v_held);
end;
$$;

-- An Administrator's deletion with a reason: deletes, logs the deletion and
-- the action, and notifies. Answers {table, deleted, held, related, storagePaths}.
create or replace function private.delete_records(p_admin_id uuid, p_table text, p_filter jsonb, p_reason text)
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
  f record;
  v_result jsonb;
  v_log_id uuid;
begin
  if not exists (select 1 from public.profiles p
                  where p.id = p_admin_id and p.role in ('admin', 'backup_admin') and not p.disabled) then
    raise exception using errcode = '42501', message = 'not an administrator';
  end if;
  f := private.read_deletion_filter(p_table, p_filter);
  if coalesce(char_length(btrim(p_reason)) not between 3 and 200 or not private.has_no_controls(p_reason), true) then
    raise exception using errcode = '22023', message = 'invalid reason';
  end if;

  v_result := private.delete_matching(p_table, f.before_at, f.after_at, f.user_id, f.domain_id, f.ids);

  insert into public.deletion_log (admin_id, table_name, filter, deleted_count, held_count, related, reason)
  values (p_admin_id, p_table, p_filter, (v_result ->> 'deleted')::integer, (v_result ->> 'held')::integer,
          v_result -> 'related', btrim(p_reason))
  returning id into v_log_id;

  perform private.record_admin_action(p_admin_id, 'delete.records', v_log_id::text, p_reason,
    jsonb_build_object('table', p_table, 'filter', p_filter, 'deleted', v_result -> 'deleted',
                       'held', v_result -> 'held', 'related', v_result -> 'related'),
    'deletion_log');

  if (v_result ->> 'deleted')::integer > 0 then
    perform private.raise_notification(
      'deletion', 'Records deleted',
      format('%s record(s) of %s were deleted. Reason: %s', v_result ->> 'deleted', p_table, btrim(p_reason)),
      'deletion_log', v_log_id::text);
  end if;

  return jsonb_build_object('table', p_table) || v_result;
end;
$$;

-- The nightly clean-up's deletions: records older than the retention period
-- (answer texts by their own period), skipping held ones. One deletion-log
-- row per table that lost records, and one "purge.retention" action.
create or replace function private.apply_retention()
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
  v_settings private.tenant_settings%rowtype;
  v_table text;
  v_days integer;
  v_before timestamptz;
  v_result jsonb;
  v_summary jsonb := '{}'::jsonb;
  v_total integer := 0;
begin
  select * into v_settings from private.tenant_settings s where s.id;
  foreach v_table in array array['login_events', 'prompt_log', 'upload_log', 'export_log', 'usage_daily',
                                 'notifications', 'answer_store']
  loop
    v_days := case when v_table = 'answer_store' then v_settings.answer_retention_days
                   else v_settings.log_retention_days end;
    v_before := now() - make_interval(days => v_days);
    v_result := private.delete_matching(v_table, v_before, null, null, null, null);
    if (v_result ->> 'deleted')::integer > 0 then
      insert into public.deletion_log (admin_id, table_name, filter, deleted_count, held_count, related, reason)
      values (null, v_table, jsonb_build_object('before', to_char(v_before at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS"Z"')),
              (v_result ->> 'deleted')::integer, (v_result ->> 'held')::integer, v_result -> 'related',
              format('Nightly clean-up: older than %s days', v_days));
      v_total := v_total + (v_result ->> 'deleted')::integer;
    end if;
    v_summary := v_summary || jsonb_build_object(v_table, v_result - 'storagePaths');
  end loop;

  if v_total > 0 then
    perform private.record_admin_action(null, 'purge.retention', null, 'Nightly clean-up', v_summary);
  end if;
  return v_summary;
end;
$$;

revoke all on function private.hold_kinds(text), private.is_held(text, uuid, text, timestamptz),
  private.read_deletion_filter(text, jsonb), private.matching_records(text, timestamptz, timestamptz, uuid, text, uuid[]),
  private.delete_matching(text, timestamptz, timestamptz, uuid, text, uuid[]), private.preview_deletion(text, jsonb),
  private.delete_records(uuid, text, jsonb, text), private.apply_retention()
  from public, anon, authenticated, service_role;
