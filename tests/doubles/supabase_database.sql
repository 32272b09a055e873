-- What a new Supabase project's database holds before anything of Corvane's
-- is installed, for the test databases of the doubles and of the server
-- bundle's tests: the API roles, the auth schema with auth.users and
-- auth.uid(), pgcrypto in the schema "extensions", and the default grants on
-- public's new objects to the API roles (which migrations must revoke where
-- they mean to). One text of plain SQL, run by libpq, psql and the Node pg
-- client alike.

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
      ('supabase_auth_admin', 'nologin noinherit createrole')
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

create table auth.users (
  id uuid primary key default gen_random_uuid(),
  email text unique,
  encrypted_password text,
  created_at timestamptz not null default now(),
  raw_app_meta_data jsonb not null default '{}'::jsonb
);
grant all on table auth.users to supabase_auth_admin;

-- The signed-in user: the "sub" claim, given alone or within the claims.
create function auth.uid()
returns uuid
language sql
stable
as $f$
  select nullif(coalesce(current_setting('request.jwt.claim.sub', true),
                         (nullif(current_setting('request.jwt.claims', true), '')::jsonb ->> 'sub')), '')::uuid;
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
