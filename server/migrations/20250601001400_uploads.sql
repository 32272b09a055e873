-- The database functions of verify-level2 and register-upload.
--
-- verify-level2 proves the Level-2 password and keeps an upload token as its
-- SHA-256 for ten minutes (the function makes the token; the database never
-- sees it). register-upload's prepare takes the token once, checks the file
-- against the company's upload settings and opens the upload window; its
-- verify and confirm actions record how far the server's own fingerprint
-- check has read the stored file; confirm writes upload_log; discard drops
-- the pending upload and queues its file for removal.
--
-- Refusals follow the identity functions: SQLSTATE P0001 with the answer code
-- as the message and the caller's text as the hint; a refusal whose changes
-- must stay (a counted wrong password, a damaged upload dropped) is answered.

-- How far the fingerprint check has come: the SHA-256 state after
-- checked_bytes bytes (a multiple of 64), so the next call goes on from there.
alter table private.pending_uploads
  add column if not exists hash_state bytea check (hash_state is null or octet_length(hash_state) = 32);

-- ---- The caller ----------------------------------------------------------------

-- The live caller of an upload function: a session issued on a registered PC,
-- not ended, the PC not released, the profile neither disabled nor locked, the
-- two-step code given where the person has a factor. Answers the PC and the
-- profile's name and domain.
create or replace function private.upload_caller(p_user_id uuid, p_session_id uuid, p_aal text)
returns jsonb
language plpgsql
stable
set search_path = ''
as $$
declare
  v_device text;
  v_username text;
  v_domain text;
begin
  select s.device_id, p.username, p.domain_id into v_device, v_username, v_domain
    from private.device_sessions s
    join public.profiles p on p.id = s.user_id
    join public.devices d on d.id = s.device_id
   where s.session_id = p_session_id and s.user_id = p_user_id and s.ended_at is null
     and d.released_at is null and not p.disabled and p.locked_at is null;
  if not found or not private.assurance_met(p_user_id, p_aal) then
    perform private.refuse('BAD_SIGNATURE');
  end if;
  return jsonb_build_object('deviceId', v_device, 'username', v_username, 'domainId', v_domain);
end;
$$;

-- ---- verify-level2 ---------------------------------------------------------------

-- How long an upload token may wait for its prepare.
create or replace function private.upload_token_lifetime()
returns interval
language sql
immutable
set search_path = ''
as $$
  select interval '10 minutes';
$$;

-- Checks the Level-2 password (five wrong ones lock uploads) and, when it is
-- right, keeps the token's SHA-256. Every attempt is a sign-in event
-- (level2_ok, level2_fail, level2_locked); a right one notifies level2_used.
-- Answers {ok: true, expiresAt}, {ok: false, error: {code: LEVEL2_INVALID,
-- attemptsLeft}} or {ok: false, error: {code: LEVEL2_LOCKED | LEVEL2_MISSING}}:
-- answered, not raised, so that the count and the events are kept.
create or replace function private.upload_level2(
  p_user_id uuid,
  p_session_id uuid,
  p_aal text,
  p_password text,
  p_token_sha256 text
)
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
  v_caller jsonb := private.upload_caller(p_user_id, p_session_id, p_aal);
  v_device text := v_caller ->> 'deviceId';
  v_username text := v_caller ->> 'username';
  v_was_locked boolean;
  v_outcome text;
  v_failed integer;
  v_expires timestamptz := now() + private.upload_token_lifetime();
begin
  if p_password is null or char_length(p_password) not between 1 and 72
     or not coalesce(private.is_sha256_hex(p_token_sha256), false) then
    perform private.refuse('BAD_REQUEST');
  end if;
  select l.locked_at is not null into v_was_locked from private.level2_passwords l where l.user_id = p_user_id;
  v_outcome := private.check_level2(p_user_id, p_password);

  if v_outcome = 'ok' then
    insert into private.upload_tokens (token_sha256, user_id, session_id, device_id, expires_at)
    values (p_token_sha256, p_user_id, p_session_id, v_device, v_expires);
    perform private.record_login_event(p_user_id, v_username, v_device, 'level2_ok', 'upload', p_session_id);
    perform private.raise_notification('level2_used', 'Level-2 password used',
      v_username || ' entered the Level-2 password to upload a document.', 'profiles', p_user_id::text);
    return jsonb_build_object('ok', true, 'expiresAt', floor(extract(epoch from v_expires))::bigint);
  end if;

  if v_outcome = 'LEVEL2_MISSING' then
    perform private.record_login_event(p_user_id, v_username, v_device, 'level2_fail', 'no Level-2 password set',
      p_session_id);
    return jsonb_build_object('ok', false, 'error', jsonb_build_object('code', 'LEVEL2_MISSING'));
  end if;

  if v_outcome = 'LEVEL2_LOCKED' then
    if v_was_locked then
      perform private.record_login_event(p_user_id, v_username, v_device, 'level2_locked', 'refused while locked',
        p_session_id);
    else
      perform private.record_login_event(p_user_id, v_username, v_device, 'level2_fail', 'upload', p_session_id);
      perform private.record_login_event(p_user_id, v_username, v_device, 'level2_locked',
        'locked after 5 wrong Level-2 passwords', p_session_id);
    end if;
    return jsonb_build_object('ok', false, 'error', jsonb_build_object('code', 'LEVEL2_LOCKED'));
  end if;

  perform private.record_login_event(p_user_id, v_username, v_device, 'level2_fail', 'upload', p_session_id);
  select l.failed_attempts into v_failed from private.level2_passwords l where l.user_id = p_user_id;
  return jsonb_build_object('ok', false, 'error', jsonb_build_object(
    'code', 'LEVEL2_INVALID', 'attemptsLeft', greatest(1, 5 - v_failed)));
end;
$$;

-- ---- register-upload: prepare ------------------------------------------------------

-- The document type of a file name, as the interface finds it: the text after the last dot,
-- trailing dots and spaces removed, lower-cased, the dot not being the first
-- character. Null when the name has no known type.
create or replace function private.document_type_of(p_file_name text)
returns text
language sql
immutable
set search_path = ''
as $$
  select case lower((regexp_match(regexp_replace(p_file_name, '[. ]+$', ''), '^.+\.([^.]+)$'))[1])
    when 'pdf' then 'pdf' when 'docx' then 'docx' when 'xlsx' then 'xlsx' when 'pptx' then 'pptx'
    when 'txt' then 'txt' when 'csv' then 'csv' when 'png' then 'png' when 'jpg' then 'jpg' when 'jpeg' then 'jpg'
  end;
$$;

create or replace function private.document_mime_type(p_type text)
returns text
language sql
immutable
set search_path = ''
as $$
  select case p_type
    when 'pdf' then 'application/pdf'
    when 'docx' then 'application/vnd.openxmlformats-officedocument.wordprocessingml.document'
    when 'xlsx' then 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet'
    when 'pptx' then 'application/vnd.openxmlformats-officedocument.presentationml.presentation'
    when 'txt' then 'text/plain' when 'csv' then 'text/csv' when 'png' then 'image/png' when 'jpg' then 'image/jpeg'
  end;
$$;

-- A limit of megabytes as the interface writes it: "1 GB" for 1 024, else "50 MB".
create or replace function private.limit_text(p_megabytes integer)
returns text
language sql
immutable
set search_path = ''
as $$
  select case when p_megabytes >= 1024 and p_megabytes % 1024 = 0 then (p_megabytes / 1024)::text || ' GB'
              else p_megabytes::text || ' MB' end;
$$;

-- Takes the upload token (once), checks the file against the company's
-- allowed types and size limit, and opens the upload window. The function
-- chose the upload id and the storage path; the path must lie in the
-- caller's folder under that id.
create or replace function private.upload_prepare(
  p_user_id uuid,
  p_session_id uuid,
  p_aal text,
  p_token_sha256 text,
  p_upload_id uuid,
  p_storage_path text,
  p_file_name text,
  p_mime_type text,
  p_size_bytes bigint,
  p_sha256 text
)
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
  v_caller jsonb := private.upload_caller(p_user_id, p_session_id, p_aal);
  v_settings private.tenant_settings%rowtype;
  v_type text := private.document_type_of(p_file_name);
  v_window timestamptz;
begin
  if p_upload_id is null or p_size_bytes is null or p_size_bytes < 1
     or not coalesce(private.is_sha256_hex(p_token_sha256), false)
     or not coalesce(private.is_sha256_hex(p_sha256), false)
     or not coalesce(private.is_file_name(p_file_name), false)
     or p_storage_path is null
     or p_storage_path !~ ('^' || p_user_id::text || '/' || p_upload_id::text || '/[A-Za-z0-9_-][A-Za-z0-9._-]{0,199}$') then
    perform private.refuse('BAD_REQUEST');
  end if;

  -- The token is good for one prepare, on the session and PC that proved the password.
  delete from private.upload_tokens t
   where t.token_sha256 = p_token_sha256 and t.user_id = p_user_id and t.session_id = p_session_id
     and t.device_id = v_caller ->> 'deviceId' and t.expires_at > now();
  if not found then
    perform private.refuse('FORBIDDEN');
  end if;

  select * into v_settings from private.tenant_settings s where s.id;
  if v_type is null or not (v_type = any (coalesce(v_settings.allowed_types, private.document_types())))
     or p_mime_type is distinct from private.document_mime_type(v_type) then
    perform private.refuse('BAD_REQUEST', 'This file type is not allowed.');
  end if;
  if p_size_bytes > coalesce(v_settings.upload_max_mb, 50)::bigint * 1048576 then
    perform private.refuse('BAD_REQUEST',
      'This file is larger than the upload limit of ' || private.limit_text(coalesce(v_settings.upload_max_mb, 50)) || '.');
  end if;

  v_window := private.upload_window_end(now(), p_size_bytes);
  insert into private.pending_uploads
    (id, user_id, device_id, token_sha256, file_name, mime_type, size_bytes, sha256, storage_path, window_ends_at)
  values
    (p_upload_id, p_user_id, v_caller ->> 'deviceId', p_token_sha256, p_file_name, p_mime_type, p_size_bytes, p_sha256,
     p_storage_path, v_window);
  return jsonb_build_object('uploadId', p_upload_id, 'path', p_storage_path,
    'windowEndsAt', floor(extract(epoch from v_window))::bigint);
end;
$$;

-- ---- register-upload: the pending upload of a later action ---------------------------

-- After its window, a confirmation still running at the window's end (the
-- interface confirms until then, by its own clock) has this much more time.
create or replace function private.upload_confirm_grace()
returns interval
language sql
immutable
set search_path = ''
as $$
  select interval '60 seconds';
$$;

-- The upload record as the interface reads it.
create or replace function private.upload_record(p_upload public.upload_log)
returns jsonb
language sql
stable
set search_path = ''
as $$
  select jsonb_build_object(
    'id', p_upload.id,
    'fileName', p_upload.file_name,
    'mimeType', p_upload.mime_type,
    'sizeBytes', p_upload.size_bytes,
    'sha256', p_upload.sha256,
    'createdAt', floor(extract(epoch from p_upload.created_at))::bigint);
$$;

-- The pending upload that verify and confirm check: the caller's, prepared
-- with this token, within its window and grace (FORBIDDEN for any other id or
-- token). An upload that is already confirmed by the caller answers
-- {confirmed: record}, so a confirmation whose answer was lost can be repeated.
create or replace function private.upload_check_target(
  p_user_id uuid,
  p_session_id uuid,
  p_aal text,
  p_token_sha256 text,
  p_upload_id uuid
)
returns jsonb
language plpgsql
stable
set search_path = ''
as $$
declare
  v_upload private.pending_uploads%rowtype;
  v_done public.upload_log%rowtype;
begin
  perform private.upload_caller(p_user_id, p_session_id, p_aal);
  select * into v_upload from private.pending_uploads u where u.id = p_upload_id;
  if not found then
    select * into v_done from public.upload_log l where l.id = p_upload_id and l.user_id = p_user_id;
    if found then
      return jsonb_build_object('confirmed', private.upload_record(v_done));
    end if;
    perform private.refuse('FORBIDDEN');
  end if;
  if v_upload.user_id <> p_user_id or v_upload.token_sha256 is distinct from p_token_sha256 then
    perform private.refuse('FORBIDDEN');
  end if;
  if now() > v_upload.window_ends_at + private.upload_confirm_grace() then
    perform private.refuse('BAD_REQUEST', 'The time for this upload has run out. Please upload the file again.');
  end if;
  return jsonb_build_object(
    'uploadId', v_upload.id,
    'path', v_upload.storage_path,
    'sizeBytes', v_upload.size_bytes,
    'checkedBytes', v_upload.checked_bytes,
    'hashState', encode(v_upload.hash_state, 'hex'),
    'verified', v_upload.verified_at is not null);
end;
$$;

-- Records one step of the server's fingerprint check: the stored file's size,
-- the bytes read up to p_to, and either the state to go on from (hex) or, at
-- the end, the SHA-256 of the whole file. A step that another call already took
-- changes nothing. A stored file of another size or fingerprint is damaged:
-- the pending upload goes and its file is queued for removal; the answer
-- {damaged: true, path} is committed, and the caller refuses.
create or replace function private.upload_check_progress(
  p_user_id uuid,
  p_token_sha256 text,
  p_upload_id uuid,
  p_stored_size bigint,
  p_from bigint,
  p_to bigint,
  p_state text,
  p_digest text
)
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
  v_upload private.pending_uploads%rowtype;
begin
  select * into v_upload from private.pending_uploads u
   where u.id = p_upload_id and u.user_id = p_user_id and u.token_sha256 = p_token_sha256
  for update;
  if not found then
    perform private.refuse('FORBIDDEN');
  end if;

  if v_upload.verified_at is null
     and (p_stored_size is distinct from v_upload.size_bytes
          or (p_digest is not null and p_digest is distinct from v_upload.sha256)) then
    delete from private.pending_uploads u where u.id = v_upload.id;
    insert into private.file_removals (bucket, path) values ('uploads', v_upload.storage_path)
    on conflict (bucket, path) do nothing;
    return jsonb_build_object('damaged', true, 'path', v_upload.storage_path);
  end if;

  if v_upload.verified_at is null and v_upload.checked_bytes = p_from then
    if p_from is null or p_to is null or p_to <= p_from or p_to > v_upload.size_bytes
       or (p_to < v_upload.size_bytes and (p_to % 64 <> 0 or p_state is null or p_state !~ '^[0-9a-f]{64}$' or p_digest is not null))
       or (p_to = v_upload.size_bytes and p_digest is null) then
      perform private.refuse('BAD_REQUEST');
    end if;
    if p_to = v_upload.size_bytes then
      update private.pending_uploads u
         set checked_bytes = u.size_bytes, hash_state = null, verified_at = now()
       where u.id = v_upload.id
      returning * into v_upload;
    else
      update private.pending_uploads u
         set checked_bytes = p_to, hash_state = decode(p_state, 'hex')
       where u.id = v_upload.id
      returning * into v_upload;
    end if;
  end if;

  return jsonb_build_object(
    'ok', true,
    'uploadId', v_upload.id,
    'checkedBytes', v_upload.checked_bytes,
    'totalBytes', v_upload.size_bytes,
    'done', v_upload.verified_at is not null);
end;
$$;

-- ---- register-upload: confirm ----------------------------------------------------------

-- Enters a checked upload into upload_log with the person's reason and
-- description, and notifies "upload". The same confirmation repeated
-- answers the same record.
create or replace function private.upload_confirm(
  p_user_id uuid,
  p_session_id uuid,
  p_aal text,
  p_token_sha256 text,
  p_upload_id uuid,
  p_reason text,
  p_description text
)
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
  v_caller jsonb := private.upload_caller(p_user_id, p_session_id, p_aal);
  v_upload private.pending_uploads%rowtype;
  v_done public.upload_log%rowtype;
begin
  if p_reason is null or char_length(p_reason) not between 5 and 150 or p_reason <> btrim(p_reason)
     or not private.has_no_controls(p_reason)
     or p_description is null or char_length(p_description) not between 1 and 200
     or p_description <> btrim(p_description, E' \n') or not private.has_no_controls(replace(p_description, E'\n', ''))
     or array_length(string_to_array(p_description, E'\n'), 1) > 2 then
    perform private.refuse('BAD_REQUEST');
  end if;

  select * into v_upload from private.pending_uploads u where u.id = p_upload_id for update;
  if not found then
    select * into v_done from public.upload_log l where l.id = p_upload_id and l.user_id = p_user_id;
    if found then
      return jsonb_build_object('ok', true, 'upload', private.upload_record(v_done));
    end if;
    perform private.refuse('FORBIDDEN');
  end if;
  if v_upload.user_id <> p_user_id or v_upload.token_sha256 is distinct from p_token_sha256 then
    perform private.refuse('FORBIDDEN');
  end if;
  if now() > v_upload.window_ends_at + private.upload_confirm_grace() then
    perform private.refuse('BAD_REQUEST', 'The time for this upload has run out. Please upload the file again.');
  end if;
  if v_upload.verified_at is null then
    perform private.refuse('BAD_REQUEST', 'Your company server is still checking the file. Please try again.');
  end if;

  insert into public.upload_log
    (id, user_id, domain_id, device_id, file_name, mime_type, size_bytes, sha256, storage_path, reason, description)
  values
    (v_upload.id, v_upload.user_id, v_caller ->> 'domainId', v_upload.device_id, v_upload.file_name, v_upload.mime_type,
     v_upload.size_bytes, v_upload.sha256, v_upload.storage_path, p_reason, p_description)
  returning * into v_done;
  delete from private.pending_uploads u where u.id = v_upload.id;

  perform private.raise_notification('upload', 'New upload',
    (v_caller ->> 'username') || ' uploaded ' || v_done.file_name || ' (' || v_done.size_bytes || ' bytes). Reason: '
      || v_done.reason,
    'upload_log', v_done.id::text);
  return jsonb_build_object('ok', true, 'upload', private.upload_record(v_done));
end;
$$;

-- ---- register-upload: discard ------------------------------------------------------------

-- Drops the caller's pending upload and queues its file for removal; the
-- function removes it at once and takes it off the queue
-- (private.file_removal_done). Discarding an upload that is gone already
-- answers the same; a confirmed upload stays (its record keeps the file).
create or replace function private.upload_discard(
  p_user_id uuid,
  p_session_id uuid,
  p_aal text,
  p_token_sha256 text,
  p_upload_id uuid
)
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
  v_upload private.pending_uploads%rowtype;
  v_owner uuid;
begin
  perform private.upload_caller(p_user_id, p_session_id, p_aal);
  select * into v_upload from private.pending_uploads u where u.id = p_upload_id for update;
  if not found then
    select l.user_id into v_owner from public.upload_log l where l.id = p_upload_id;
    if v_owner is null then
      return jsonb_build_object('ok', true, 'uploadId', p_upload_id, 'path', null);
    end if;
    if v_owner <> p_user_id then
      perform private.refuse('FORBIDDEN');
    end if;
    perform private.refuse('BAD_REQUEST', 'This upload is confirmed and cannot be discarded.');
  end if;
  if v_upload.user_id <> p_user_id or v_upload.token_sha256 is distinct from p_token_sha256 then
    perform private.refuse('FORBIDDEN');
  end if;
  delete from private.pending_uploads u where u.id = v_upload.id;
  insert into private.file_removals (bucket, path) values ('uploads', v_upload.storage_path)
  on conflict (bucket, path) do nothing;
  return jsonb_build_object('ok', true, 'uploadId', v_upload.id, 'path', v_upload.storage_path);
end;
$$;

-- A queued file that a function has removed from storage.
create or replace function private.file_removal_done(p_bucket text, p_path text)
returns boolean
language sql
set search_path = ''
as $$
  with gone as (delete from private.file_removals r where r.bucket = p_bucket and r.path = p_path returning 1)
  select exists (select 1 from gone);
$$;

-- Queued files of a bucket for a function to remove: those queued more than
-- a minute ago (a discard removes its own file at once), fewest attempts
-- first, each attempt counted. Answers their paths.
create or replace function private.file_removals_take(p_bucket text, p_limit integer)
returns text[]
language sql
set search_path = ''
as $$
  with taken as (
    select r.bucket, r.path from private.file_removals r
     where r.bucket = p_bucket and r.queued_at < now() - interval '1 minute'
     order by r.attempts, r.queued_at
     limit least(greatest(coalesce(p_limit, 0), 0), 100)
     for update skip locked
  ), counted as (
    update private.file_removals r set attempts = r.attempts + 1
      from taken t
     where r.bucket = t.bucket and r.path = t.path
    returning r.path
  )
  select coalesce(array_agg(c.path), '{}') from counted c;
$$;

revoke all on function private.upload_caller(uuid, uuid, text), private.upload_token_lifetime(),
  private.upload_level2(uuid, uuid, text, text, text), private.document_type_of(text), private.document_mime_type(text),
  private.limit_text(integer),
  private.upload_prepare(uuid, uuid, text, text, uuid, text, text, text, bigint, text),
  private.upload_confirm_grace(), private.upload_record(public.upload_log),
  private.upload_check_target(uuid, uuid, text, text, uuid),
  private.upload_check_progress(uuid, text, uuid, bigint, bigint, bigint, text, text),
  private.upload_confirm(uuid, uuid, text, text, uuid, text, text),
  private.upload_discard(uuid, uuid, text, text, uuid), private.file_removal_done(text, text),
  private.file_removals_take(text, integer)
  from public, anon, authenticated, service_role;
