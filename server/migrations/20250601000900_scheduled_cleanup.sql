-- Scheduled work: every ten minutes the expired request nonces, upload tokens
-- and upload windows go; every night at 02:00 IST the records older than the
-- retention period go too (private.apply_retention, which honours legal
-- holds). pg_cron runs both where the database has it; elsewhere the jobs can
-- be run by hand or scheduled once pg_cron is there.

-- Uploads whose window ended are dropped after a grace period that covers the
-- confirmation still running at the window's end; their files are queued for
-- removal.
create or replace function private.clean_up_expired()
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
  v_nonces integer;
  v_tokens integer;
  v_uploads integer;
begin
  delete from private.request_nonces n where n.seen_at < now() - interval '1 hour';
  get diagnostics v_nonces = row_count;

  delete from private.upload_tokens t where t.expires_at < now();
  get diagnostics v_tokens = row_count;

  with gone as (
    delete from private.pending_uploads u
     where u.window_ends_at < now() - interval '10 minutes'
    returning u.storage_path
  )
  insert into private.file_removals (bucket, path)
  select 'uploads', g.storage_path from gone g
  on conflict (bucket, path) do nothing;
  get diagnostics v_uploads = row_count;

  return jsonb_build_object('nonces', v_nonces, 'uploadTokens', v_tokens, 'uploadWindows', v_uploads);
end;
$$;

create or replace function private.run_nightly_cleanup()
returns jsonb
language sql
set search_path = ''
as $$
  select jsonb_build_object('retention', private.apply_retention(), 'expired', private.clean_up_expired());
$$;

revoke all on function private.clean_up_expired(), private.run_nightly_cleanup()
  from public, anon, authenticated, service_role;

do $$
declare
  v_nightly text;
begin
  if not exists (select 1 from pg_extension where extname = 'pg_cron')
     and exists (select 1 from pg_available_extensions where name = 'pg_cron')
     and current_setting('cron.database_name', true) is not distinct from current_database() then
    begin
      create extension if not exists pg_cron;
    exception when others then
      raise warning 'pg_cron could not be enabled (%); schedule private.run_nightly_cleanup() and '
                    'private.clean_up_expired() once it is', sqlerrm;
    end;
  end if;

  if not exists (select 1 from pg_extension where extname = 'pg_cron') then
    raise notice 'pg_cron is not installed: the clean-up jobs are not scheduled';
    return;
  end if;

  -- pg_cron reads schedules in its own time zone, UTC unless set otherwise.
  v_nightly := case when current_setting('cron.timezone', true) in ('Asia/Kolkata', 'Asia/Calcutta')
                    then '0 2 * * *' else '30 20 * * *' end;
  perform cron.schedule('corvane-nightly-cleanup', v_nightly, 'select private.run_nightly_cleanup()');
  perform cron.schedule('corvane-expired-windows', '*/10 * * * *', 'select private.clean_up_expired()');
end;
$$;
