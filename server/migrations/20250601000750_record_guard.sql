-- Records are append-only. A trigger refuses every change and every deletion
-- of a record, whoever asks (the owner and the service role included), except
-- deletions made inside the one deletion path: private functions that honour
-- legal holds and write deletion_log open it for their own transaction by
-- putting its id into private.open_deletions, and close it again before they
-- return. No API role can write that table, and a setting or claim a caller
-- could set itself plays no part.

create table if not exists private.open_deletions (
  xact_id xid8 primary key,
  opened_at timestamptz not null default now()
);
revoke all on table private.open_deletions from public, anon, authenticated, service_role;

create or replace function private.deletion_path_open()
returns boolean
language sql
stable
security definer
set search_path = ''
as $$
  select exists (select 1 from private.open_deletions d where d.xact_id = pg_current_xact_id_if_assigned());
$$;

create or replace function private.open_deletion_path()
returns void
language sql
set search_path = ''
as $$
  insert into private.open_deletions (xact_id) values (pg_current_xact_id()) on conflict (xact_id) do nothing;
$$;

create or replace function private.close_deletion_path()
returns void
language sql
set search_path = ''
as $$
  delete from private.open_deletions d where d.xact_id = pg_current_xact_id();
$$;

-- Row trigger. Argument 'changeable': updates are allowed (usage counters,
-- notifications marked read); 'kept': never deleted (admin actions, the
-- deletion log); otherwise append-only with deletion through the path.
create or replace function private.guard_record()
returns trigger
language plpgsql
security definer
set search_path = ''
as $$
declare
  v_rule text := coalesce(tg_argv[0], 'append_only');
begin
  if tg_op = 'UPDATE' then
    if v_rule = 'changeable' then
      return new;
    end if;
    raise exception using errcode = '42501', message = format('records of %s cannot be changed', tg_table_name);
  end if;
  if v_rule = 'kept' then
    raise exception using errcode = '42501', message = format('records of %s are kept for ever', tg_table_name);
  end if;
  if not private.deletion_path_open() then
    raise exception using errcode = '42501',
      message = format('records of %s leave only through the deletion function', tg_table_name);
  end if;
  return old;
end;
$$;

create or replace function private.refuse_truncate()
returns trigger
language plpgsql
set search_path = ''
as $$
begin
  raise exception using errcode = '42501', message = format('records of %s cannot be truncated', tg_table_name);
end;
$$;

-- A legal hold may only be released, once; it is never deleted.
create or replace function private.guard_legal_hold()
returns trigger
language plpgsql
set search_path = ''
as $$
begin
  if tg_op = 'UPDATE'
     and old.released_at is null and new.released_at is not null
     and new.id = old.id and new.created_at = old.created_at
     and new.created_by is not distinct from old.created_by
     and new.filter = old.filter and new.reason = old.reason then
    return new;
  end if;
  raise exception using errcode = '42501', message = 'a legal hold can only be released';
end;
$$;

revoke all on function private.deletion_path_open(), private.open_deletion_path(), private.close_deletion_path(),
  private.guard_record(), private.refuse_truncate(), private.guard_legal_hold()
  from public, anon, authenticated, service_role;

do $$
declare
  v_guard record;
begin
  for v_guard in
    select * from (values
      ('login_events', 'append_only'), ('prompt_log', 'append_only'), ('prompt_result', 'append_only'),
      ('answer_store', 'append_only'), ('upload_log', 'append_only'), ('export_log', 'append_only'),
      ('admin_actions', 'kept'), ('deletion_log', 'kept')
    ) as g (table_name, rule)
  loop
    execute format('drop trigger if exists guard_record on public.%I', v_guard.table_name);
    execute format('create trigger guard_record before update or delete on public.%I '
                   'for each row execute function private.guard_record(%L)', v_guard.table_name, v_guard.rule);
    execute format('drop trigger if exists refuse_truncate on public.%I', v_guard.table_name);
    execute format('create trigger refuse_truncate before truncate on public.%I '
                   'for each statement execute function private.refuse_truncate()', v_guard.table_name);
  end loop;
end;
$$;

-- Daily usage is added to, so only its deletions are guarded.
drop trigger if exists guard_record on public.usage_daily;
create trigger guard_record before delete on public.usage_daily
  for each row execute function private.guard_record('changeable');
drop trigger if exists refuse_truncate on public.usage_daily;
create trigger refuse_truncate before truncate on public.usage_daily
  for each statement execute function private.refuse_truncate();

drop trigger if exists guard_legal_hold on public.legal_holds;
create trigger guard_legal_hold before update or delete on public.legal_holds
  for each row execute function private.guard_legal_hold();
drop trigger if exists refuse_truncate on public.legal_holds;
create trigger refuse_truncate before truncate on public.legal_holds
  for each statement execute function private.refuse_truncate();
