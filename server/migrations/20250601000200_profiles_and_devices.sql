-- Staff profiles and registered PCs. Every write goes through the server's
-- functions (service role); signed-in users read only their own profile.

create table if not exists public.profiles (
  id uuid primary key references auth.users (id) on delete cascade,
  username text not null unique check (username ~ '^[a-z0-9][a-z0-9._-]{0,63}$'),
  display_name text not null check (char_length(display_name) between 1 and 100),
  role text not null default 'user' check (role in ('user', 'admin', 'backup_admin')),
  domain_id text check (domain_id ~ '^[A-Z][A-Z0-9_]{1,15}$'),
  disabled boolean not null default false,
  created_at timestamptz not null default now()
);

alter table public.profiles enable row level security;
revoke all on table public.profiles from public, anon, authenticated;
grant select on table public.profiles to authenticated;
grant all on table public.profiles to service_role;

drop policy if exists "profiles: read own" on public.profiles;
create policy "profiles: read own" on public.profiles
  for select to authenticated
  using (id = (select auth.uid()));

create table if not exists public.devices (
  id text primary key check (id ~ '^[0-9a-f]{32}$'),
  public_key text not null unique check (public_key ~ '^[A-Za-z0-9_-]{43}$'),
  name text not null check (char_length(name) between 1 and 120),
  registered_by uuid references public.profiles (id) on delete set null,
  registered_at timestamptz not null default now(),
  released_at timestamptz
);

alter table public.devices enable row level security;
revoke all on table public.devices from public, anon, authenticated;
grant all on table public.devices to service_role;
