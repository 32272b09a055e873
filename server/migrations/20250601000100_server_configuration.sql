-- Configuration functions called by provisioning through the SQL runner (as
-- the database owner). Values arrive as arguments and are stored as data;
-- nothing here builds SQL from them.

-- True once the set-up is final: the first Administrator exists and the
-- server no longer accepts a new configuration.
create or replace function private.setup_finished()
returns boolean
language sql
stable
set search_path = ''
as $$
  select exists (select 1 from private.config c where c.key = 'setup_finished_at');
$$;

create or replace function private.is_release_version(p_version text)
returns boolean
language sql
immutable
set search_path = ''
as $$
  select coalesce(p_version ~ '^[0-9]{1,5}\.[0-9]{1,5}\.[0-9]{1,5}([-+][A-Za-z0-9.-]{1,40})?$', false);
$$;

create or replace function private.configure_server(
  p_public_backend_url text,
  p_functions_url text,
  p_broker_base text,
  p_setup_secret_sha256 text,
  p_internal_secret text,
  p_client_slug text,
  p_server_version text
)
returns void
language plpgsql
set search_path = ''
as $$
begin
  -- One configuration at a time, and never one that races the set-up's end.
  lock table private.config in share row exclusive mode;

  if private.setup_finished() then
    raise exception using errcode = '22023', message = 'setup is finished';
  end if;

  if coalesce(p_public_backend_url !~ '^https://[^/?#@[:space:]]+$', true) then
    raise exception using errcode = '22023', message = 'invalid public backend url';
  end if;
  if coalesce(p_functions_url !~ '^https?://[^/?#@[:space:]]+$', true) then
    raise exception using errcode = '22023', message = 'invalid functions url';
  end if;
  if coalesce(p_broker_base !~ '^https://[^/?#@[:space:]]+$', true) then
    raise exception using errcode = '22023', message = 'invalid broker base';
  end if;
  if coalesce(p_setup_secret_sha256 !~ '^[0-9a-f]{64}$', true) then
    raise exception using errcode = '22023', message = 'invalid setup secret digest';
  end if;
  if coalesce(p_internal_secret !~ '^[A-Za-z0-9_-]{43}$', true) then
    raise exception using errcode = '22023', message = 'invalid internal secret';
  end if;
  if coalesce(p_client_slug !~ '^[a-z0-9][a-z0-9-]{1,39}$', true) then
    raise exception using errcode = '22023', message = 'invalid client slug';
  end if;
  if not private.is_release_version(p_server_version) then
    raise exception using errcode = '22023', message = 'invalid server version';
  end if;

  insert into private.config as c (key, value)
  values
    ('public_backend_url', p_public_backend_url),
    ('functions_url', p_functions_url),
    ('broker_base', p_broker_base),
    ('setup_secret_sha256', p_setup_secret_sha256),
    ('internal_secret', p_internal_secret),
    ('client_slug', p_client_slug),
    ('server_version', p_server_version)
  on conflict (key) do update set value = excluded.value, updated_at = now();
end;
$$;

-- Used by server updates; allowed after the set-up has finished.
create or replace function private.set_server_version(p_server_version text)
returns void
language plpgsql
set search_path = ''
as $$
begin
  if not private.is_release_version(p_server_version) then
    raise exception using errcode = '22023', message = 'invalid server version';
  end if;
  insert into private.config as c (key, value)
  values ('server_version', p_server_version)
  on conflict (key) do update set value = excluded.value, updated_at = now();
end;
$$;

revoke all on function private.setup_finished() from public, anon, authenticated, service_role;
revoke all on function private.is_release_version(text) from public, anon, authenticated, service_role;
revoke all on function private.configure_server(text, text, text, text, text, text, text)
  from public, anon, authenticated, service_role;
revoke all on function private.set_server_version(text) from public, anon, authenticated, service_role;
