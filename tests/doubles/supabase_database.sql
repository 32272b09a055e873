-- What a new Supabase project's database holds before anything of Corvane's
-- is installed, for the test databases of the doubles and of the server
-- bundle's tests: the API roles, the auth schema with the auth service's
-- tables and auth.uid(), realtime's messages, Vault, the storage schema's
-- buckets and objects, pgcrypto in the schema "extensions", and the default
-- grants on public's new objects to the API roles (which migrations must
-- revoke where they mean to). One text of plain SQL, run by libpq, psql and
-- the Node pg client alike.

-- Roles belong to the whole cluster: tests running side by side may race to
-- create them, and the loser's error is expected.
do $$
declare
  v_role record;
begin
  for v_role in
    select * from (values
      ('anon', 'nologin noinherit'),
      ('authenticated', 'nologin noinherit'),
      ('service_role', 'nologin noinherit bypassrls'),
      ('supabase_auth_admin', 'nologin noinherit createrole'),
      ('supabase_storage_admin', 'nologin noinherit createrole')
    ) as r (name, options)
  loop
    if not exists (select 1 from pg_roles where rolname = v_role.name) then
      begin
        execute format('create role %I %s', v_role.name, v_role.options);
      exception when duplicate_object or unique_violation then
        null;
      end;
    end if;
  end loop;
end
$$;

create schema auth;
grant usage on schema auth to anon, authenticated, service_role;
grant all on schema auth to supabase_auth_admin;

-- The auth service's tables, with the auth service's column names. Users
-- sign in with an e-mail address and a bcrypt password hash
-- (extensions.crypt); a session holds its refresh tokens, its assurance level
-- and the ways it was authenticated; time-based one-time-password factors and
-- their challenges belong to a user.
create table auth.users (
  id uuid primary key default gen_random_uuid(),
  aud text not null default 'authenticated',
  role text not null default 'authenticated',
  email text unique,
  encrypted_password text,
  email_confirmed_at timestamptz,
  phone text unique,
  phone_confirmed_at timestamptz,
  last_sign_in_at timestamptz,
  raw_app_meta_data jsonb not null default '{}'::jsonb,
  raw_user_meta_data jsonb not null default '{}'::jsonb,
  banned_until timestamptz,
  is_anonymous boolean not null default false,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);
grant all on table auth.users to supabase_auth_admin;

create table auth.sessions (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null references auth.users (id) on delete cascade,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  factor_id uuid,
  aal text not null default 'aal1' check (aal in ('aal1', 'aal2', 'aal3')),
  not_after timestamptz,
  refreshed_at timestamptz,
  user_agent text,
  ip inet
);
create index sessions_user_id on auth.sessions (user_id);

-- A refresh token is kept only as its SHA-256 (hex): "token" and "parent"
-- never hold the value the client was given.
create table auth.refresh_tokens (
  id bigserial primary key,
  token text not null unique,
  user_id uuid not null references auth.users (id) on delete cascade,
  session_id uuid not null references auth.sessions (id) on delete cascade,
  parent text,
  revoked boolean not null default false,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);
create index refresh_tokens_session_id on auth.refresh_tokens (session_id);
create index refresh_tokens_parent on auth.refresh_tokens (parent);

create table auth.mfa_amr_claims (
  id uuid primary key default gen_random_uuid(),
  session_id uuid not null references auth.sessions (id) on delete cascade,
  authentication_method text not null,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  unique (session_id, authentication_method)
);

-- "secret" holds the factor's TOTP secret sealed by the auth service, never
-- the plain secret.
create table auth.mfa_factors (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null references auth.users (id) on delete cascade,
  friendly_name text,
  factor_type text not null check (factor_type in ('totp', 'phone', 'webauthn')),
  status text not null default 'unverified' check (status in ('unverified', 'verified')),
  secret text,
  last_challenged_at timestamptz,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);
create unique index mfa_factors_user_friendly_name on auth.mfa_factors (user_id, friendly_name)
  where friendly_name is not null and friendly_name <> '';
create index mfa_factors_user_id on auth.mfa_factors (user_id);

create table auth.mfa_challenges (
  id uuid primary key default gen_random_uuid(),
  factor_id uuid not null references auth.mfa_factors (id) on delete cascade,
  created_at timestamptz not null default now(),
  verified_at timestamptz,
  ip_address inet
);

grant all on table auth.sessions, auth.refresh_tokens, auth.mfa_amr_claims, auth.mfa_factors, auth.mfa_challenges
  to supabase_auth_admin;
grant all on sequence auth.refresh_tokens_id_seq to supabase_auth_admin;

-- The signed-in user: the "sub" claim, given alone or within the claims.
create function auth.uid()
returns uuid
language sql
stable
as $f$
  select coalesce(nullif(current_setting('request.jwt.claim.sub', true), ''),
                  (nullif(current_setting('request.jwt.claims', true), '')::jsonb ->> 'sub'))::uuid;
$f$;
grant execute on function auth.uid() to anon, authenticated, service_role, supabase_auth_admin;

create schema extensions;
create extension pgcrypto with schema extensions;
grant usage on schema extensions to anon, authenticated, service_role;

grant usage on schema public to anon, authenticated, service_role;
alter default privileges in schema public grant all on tables to anon, authenticated, service_role;
alter default privileges in schema public grant all on functions to anon, authenticated, service_role;
alter default privileges in schema public grant all on sequences to anon, authenticated, service_role;

-- The signed-in caller's claims and role, as the Data API sets them.
create function auth.jwt()
returns jsonb
language sql
stable
as $f$
  select coalesce(nullif(current_setting('request.jwt.claim', true), ''),
                  nullif(current_setting('request.jwt.claims', true), ''))::jsonb;
$f$;
create function auth.role()
returns text
language sql
stable
as $f$
  select coalesce(nullif(current_setting('request.jwt.claim.role', true), ''),
                  (nullif(current_setting('request.jwt.claims', true), '')::jsonb ->> 'role'))::text;
$f$;
grant execute on function auth.jwt() to anon, authenticated, service_role, supabase_auth_admin;
grant execute on function auth.role() to anon, authenticated, service_role, supabase_auth_admin;

-- Realtime: the messages whose row rules authorise private channels, the
-- topic being joined during that check, and realtime.send() for broadcasts
-- from SQL (delivered when the sending transaction commits). The platform's
-- realtime service is told of each new message by a notification on
-- "realtime_messages" carrying the message id.
create schema realtime;
grant usage on schema realtime to anon, authenticated, service_role;

create table realtime.messages (
  id uuid not null default gen_random_uuid() primary key,
  topic text not null,
  extension text not null check (extension in ('broadcast', 'presence')),
  payload jsonb,
  event text,
  private boolean not null default false,
  updated_at timestamp not null default now(),
  inserted_at timestamp not null default now()
);
alter table realtime.messages enable row level security;
grant select, insert on table realtime.messages to anon, authenticated;
grant all on table realtime.messages to service_role;

create function realtime.topic()
returns text
language sql
stable
as $f$
  select nullif(current_setting('realtime.topic', true), '')::text;
$f$;
grant execute on function realtime.topic() to anon, authenticated, service_role;

create function realtime.send(payload jsonb, event text, topic text, private boolean default true)
returns void
language plpgsql
security definer
set search_path = ''
as $f$
begin
  insert into realtime.messages (payload, event, topic, private, extension)
  values (payload, event, topic, private, 'broadcast');
end;
$f$;
revoke all on function realtime.send(jsonb, text, text, boolean) from public;
grant execute on function realtime.send(jsonb, text, text, boolean) to service_role;

create function realtime.notify_message()
returns trigger
language plpgsql
set search_path = ''
as $f$
begin
  perform pg_notify('realtime_messages', new.id::text);
  return null;
end;
$f$;
create trigger messages_notify after insert on realtime.messages
  for each row execute function realtime.notify_message();

-- Vault: secrets stored encrypted, readable in the clear only through
-- vault.decrypted_secrets, which no API role but the service role may read.
create schema vault;
revoke all on schema vault from public;
grant usage on schema vault to service_role;

create table vault.secrets (
  id uuid primary key default gen_random_uuid(),
  name text unique,
  description text not null default '',
  secret text not null,
  key_id uuid,
  nonce bytea,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);
-- The stand-in's encryption key, made once per database.
create table vault.root_key (id int primary key check (id = 1), key text not null);
insert into vault.root_key values (1, encode(extensions.gen_random_bytes(32), 'base64'));
revoke all on table vault.secrets, vault.root_key from public;

create function vault.create_secret(new_secret text, new_name text default null,
                                    new_description text default '', new_key_id uuid default null)
returns uuid
language plpgsql
security definer
set search_path = ''
as $f$
declare
  v_id uuid;
begin
  insert into vault.secrets (name, description, secret, key_id)
  values (new_name, coalesce(new_description, ''),
          encode(extensions.pgp_sym_encrypt(new_secret, (select key from vault.root_key where id = 1)), 'base64'),
          new_key_id)
  returning id into v_id;
  return v_id;
end;
$f$;

create function vault.update_secret(secret_id uuid, new_secret text default null, new_name text default null,
                                    new_description text default null, new_key_id uuid default null)
returns void
language plpgsql
security definer
set search_path = ''
as $f$
begin
  update vault.secrets
     set secret = coalesce(encode(extensions.pgp_sym_encrypt(new_secret, (select key from vault.root_key where id = 1)), 'base64'), secret),
         name = coalesce(new_name, name),
         description = coalesce(new_description, description),
         key_id = coalesce(new_key_id, key_id),
         updated_at = now()
   where id = secret_id;
end;
$f$;

create view vault.decrypted_secrets with (security_barrier) as
  select s.id, s.name, s.description, s.secret,
         extensions.pgp_sym_decrypt(decode(s.secret, 'base64'), (select key from vault.root_key where id = 1)) as decrypted_secret,
         s.key_id, s.nonce, s.created_at, s.updated_at
    from vault.secrets s;
revoke all on vault.decrypted_secrets from public;
revoke all on function vault.create_secret(text, text, text, uuid) from public;
revoke all on function vault.update_secret(uuid, text, text, text, uuid) from public;
grant select on vault.secrets, vault.decrypted_secrets to service_role;
grant execute on function vault.create_secret(text, text, text, uuid) to service_role;
grant execute on function vault.update_secret(uuid, text, text, text, uuid) to service_role;

-- Database changes reach realtime's subscribers for the tables added to this
-- publication (empty in a new project). PostgreSQL warns that wal_level is not
-- "logical" on clusters that do not replicate; the warning is kept quiet.
do $$
declare
  v_level text := current_setting('client_min_messages');
begin
  perform set_config('client_min_messages', 'error', true);
  create publication supabase_realtime;
  perform set_config('client_min_messages', v_level, true);
end
$$;

-- Storage: buckets and objects with the storage service's column names, the
-- path helpers policies use, row-level security on both tables (a new
-- project has no policies, so the API roles see nothing until migrations add
-- some), and the grants of a hosted project: the API roles hold every table
-- right and the policies alone decide; postgres may grant them on.
-- supabase_storage_admin owns the tables, and postgres is a member of it on
-- the platform, which is how a migration run as postgres may create policies
-- on storage.objects. Rows are deleted only through the storage API, which
-- sets storage.allow_delete_query for its own statements; the platform's
-- storage service keeps each object's bytes under the "version" of its row.
create schema storage;
grant usage on schema storage to anon, authenticated, service_role;
alter default privileges in schema storage grant all on tables to anon, authenticated, service_role;
alter default privileges in schema storage grant all on functions to anon, authenticated, service_role;
alter default privileges in schema storage grant all on sequences to anon, authenticated, service_role;

create table storage.buckets (
  id text not null primary key,
  name text not null,
  owner uuid,
  owner_id text,
  created_at timestamptz default now(),
  updated_at timestamptz default now(),
  public boolean default false,
  avif_autodetection boolean default false,
  file_size_limit bigint,
  allowed_mime_types text[]
);
create unique index bname on storage.buckets using btree (name);
comment on column storage.buckets.owner is 'Field is deprecated, use owner_id instead';

create table storage.objects (
  id uuid not null default gen_random_uuid() primary key,
  bucket_id text references storage.buckets (id),
  name text,
  owner uuid,
  owner_id text,
  created_at timestamptz default now(),
  updated_at timestamptz default now(),
  last_accessed_at timestamptz default now(),
  metadata jsonb,
  path_tokens text[] generated always as (string_to_array(name, '/')) stored,
  version text,
  user_metadata jsonb
);
create unique index bucketid_objname on storage.objects using btree (bucket_id, name);
create index name_prefix_search on storage.objects (name text_pattern_ops);
comment on column storage.objects.owner is 'Field is deprecated, use owner_id instead';

alter table storage.buckets enable row level security;
alter table storage.objects enable row level security;
grant all on table storage.buckets, storage.objects to anon, authenticated, service_role;

-- The folders of an object's name ('a/b/c.pdf' gives {a,b}), its file name
-- and its extension, as policies use them.
create function storage.foldername(name text)
returns text[]
language plpgsql
immutable
as $f$
declare
  _parts text[];
begin
  select string_to_array(name, '/') into _parts;
  return _parts[1 : array_length(_parts, 1) - 1];
end
$f$;

create function storage.filename(name text)
returns text
language plpgsql
immutable
as $f$
declare
  _parts text[];
begin
  select string_to_array(name, '/') into _parts;
  return _parts[array_length(_parts, 1)];
end
$f$;

create function storage.extension(name text)
returns text
language plpgsql
immutable
as $f$
declare
  _parts text[];
  _filename text;
begin
  select string_to_array(name, '/') into _parts;
  select _parts[array_length(_parts, 1)] into _filename;
  return reverse(split_part(reverse(_filename), '.', 1));
end
$f$;

-- The storage API's name for the request being served ('storage.object.get_authenticated', …).
create function storage.operation()
returns text
language plpgsql
stable
as $f$
begin
  return current_setting('storage.operation', true);
end;
$f$;

create function storage.update_updated_at_column()
returns trigger
language plpgsql
as $f$
begin
  new.updated_at = now();
  return new;
end;
$f$;
create trigger update_objects_updated_at before update on storage.objects
  for each row execute function storage.update_updated_at_column();

create function storage.protect_delete()
returns trigger
language plpgsql
as $f$
begin
  if coalesce(current_setting('storage.allow_delete_query', true), 'false') != 'true' then
    raise exception 'Direct deletion from storage tables is not allowed. Use the Storage API instead.'
      using hint = 'This prevents accidental data loss from orphaned objects.', errcode = '42501';
  end if;
  return null;
end;
$f$;
create trigger protect_buckets_delete before delete on storage.buckets
  for each statement execute function storage.protect_delete();
create trigger protect_objects_delete before delete on storage.objects
  for each statement execute function storage.protect_delete();

grant execute on function storage.foldername(text), storage.filename(text), storage.extension(text),
  storage.operation() to anon, authenticated, service_role;

alter table storage.buckets owner to supabase_storage_admin;
alter table storage.objects owner to supabase_storage_admin;
alter function storage.foldername(text) owner to supabase_storage_admin;
alter function storage.filename(text) owner to supabase_storage_admin;
alter function storage.extension(text) owner to supabase_storage_admin;
alter function storage.operation() owner to supabase_storage_admin;
grant all on schema storage to supabase_storage_admin;
do $$
begin
  if exists (select from pg_roles where rolname = 'postgres') then
    grant usage on schema storage to postgres;
    grant all on table storage.buckets, storage.objects to postgres with grant option;
  end if;
end
$$;
