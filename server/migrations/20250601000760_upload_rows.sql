-- The rows behind an upload before it enters upload_log: the upload tokens
-- that a Level-2 password check issues, the uploads that were prepared and
-- are being sent or checked, and the storage files that must be removed.
-- All private: the upload functions write and read them, no API role can.

-- Only the SHA-256 of an upload token is kept; the token itself goes to the PC.
create table if not exists private.upload_tokens (
  token_sha256 text primary key check (private.is_sha256_hex(token_sha256)),
  user_id uuid not null references public.profiles (id) on delete cascade,
  session_id uuid not null,
  device_id text not null check (device_id ~ '^[0-9a-f]{32}$'),
  issued_at timestamptz not null default now(),
  expires_at timestamptz not null,
  constraint expires_after_issue check (expires_at > issued_at)
);
create index if not exists upload_tokens_expiry on private.upload_tokens (expires_at);
revoke all on table private.upload_tokens from public, anon, authenticated, service_role;

-- The time by which a prepared upload must be confirmed: min(6 600, 300 +
-- 6 s per MiB) seconds after it was prepared.
create or replace function private.upload_window_end(p_prepared_at timestamptz, p_size_bytes bigint)
returns timestamptz
language sql
immutable
set search_path = ''
as $$
  select p_prepared_at + make_interval(secs => least(6600, 300 + p_size_bytes * 6 / 1048576.0));
$$;
revoke all on function private.upload_window_end(timestamptz, bigint) from public, anon, authenticated, service_role;

create table if not exists private.pending_uploads (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null references public.profiles (id) on delete cascade,
  device_id text not null check (device_id ~ '^[0-9a-f]{32}$'),
  token_sha256 text not null check (private.is_sha256_hex(token_sha256)),
  file_name text not null check (char_length(file_name) between 1 and 255 and private.has_no_controls(file_name)),
  mime_type text not null check (char_length(mime_type) between 1 and 120),
  size_bytes bigint not null check (size_bytes >= 1),
  sha256 text not null check (private.is_sha256_hex(sha256)),
  storage_path text not null unique check (char_length(storage_path) between 1 and 1024),
  prepared_at timestamptz not null default now(),
  window_ends_at timestamptz not null,
  -- How far the server's own fingerprint check has read the stored file.
  checked_bytes bigint not null default 0,
  verified_at timestamptz,
  constraint checked_within_size check (checked_bytes between 0 and size_bytes)
);
create index if not exists pending_uploads_window on private.pending_uploads (window_ends_at);
create index if not exists pending_uploads_user on private.pending_uploads (user_id);
revoke all on table private.pending_uploads from public, anon, authenticated, service_role;

-- Storage objects to remove (the functions that reach the storage API take
-- them from here): files of uploads never confirmed, of deleted upload
-- records, of replaced logos.
create table if not exists private.file_removals (
  bucket text not null check (bucket in ('uploads', 'branding')),
  path text not null check (char_length(path) between 1 and 1024),
  queued_at timestamptz not null default now(),
  attempts integer not null default 0 check (attempts >= 0),
  primary key (bucket, path)
);
revoke all on table private.file_removals from public, anon, authenticated, service_role;
