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
