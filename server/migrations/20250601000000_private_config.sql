-- The server's own configuration: a private schema that no API role can
-- reach, holding text settings written by provisioning.

create schema if not exists private;

revoke all on schema private from public;
revoke all on schema private from anon, authenticated, service_role;

create table if not exists private.config (
  key text primary key check (key ~ '^[a-z][a-z0-9_]{0,62}$'),
  value text not null,
  updated_at timestamptz not null default now()
);

revoke all on table private.config from public;
revoke all on table private.config from anon, authenticated, service_role;

comment on table private.config is
  'Server settings (setup_secret_sha256, public_backend_url, functions_url, broker_base, internal_secret, '
  'client_slug, server_version; setup_finished_at once the set-up is final). Written only by private functions.';
