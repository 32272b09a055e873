-- Users & Domains and the Administrators' own recovery codes: the database
-- side of the admin-users function. Each action is called by the function as
-- the database owner with the caller's user id, session id and assurance
-- level, and runs in one transaction. The caller must be a live Administrator
-- (private.manage_caller). Refusals are SQLSTATE P0001 with the answer code as
-- the message and the text the interface shows as the hint (private.refuse).
--
-- Rules that hold for every path:
--   * only the role admin creates or changes Administrator accounts (admin,
--     backup_admin), or makes someone an Administrator;
--   * at least one active (not disabled) admin remains;
--   * nobody disables their own account;
--   * a user has an existing domain, an Administrator none;
--   * every value is checked again here, whoever calls;
--   * every change is one row of admin_actions; passwords never are.
--
-- Changes of people are serialised by one transaction-level advisory lock, so
-- two Administrators demoting each other at once cannot leave no Admin.

-- ---- Helpers ----------------------------------------------------------------

create or replace function private.admin_users_lock()
returns void
language sql
set search_path = ''
as $$
  select pg_catalog.pg_advisory_xact_lock(pg_catalog.hashtext('corvane.admin_users'));
$$;

-- The live Administrator calling an Administrators' function: {userId, role,
-- username, deviceId}. The functions reach the database as its owner, so the
-- caller's claims are set for this transaction: the records of the action
-- (private.record_admin_action, private.delete_records) name the PC it came
-- from (access.caller_device_id).
create or replace function private.admin_caller(p_user_id uuid, p_session_id uuid, p_aal text)
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
  v_caller jsonb := private.manage_caller(p_user_id, p_session_id, p_aal);
begin
  perform pg_catalog.set_config('request.jwt.claims', jsonb_build_object(
    'sub', p_user_id, 'role', 'authenticated', 'session_id', p_session_id, 'aal', coalesce(p_aal, 'aal1'))::text, true);
  return v_caller || (select jsonb_build_object('userId', p_user_id, 'role', p.role, 'username', p.username)
                        from public.profiles p where p.id = p_user_id);
end;
$$;

-- Refuses with BAD_REQUEST and the rule's text unless the value keeps it.
create or replace function private.admin_users_check(p_ok boolean, p_text text)
returns void
language plpgsql
set search_path = ''
as $$
begin
  if not coalesce(p_ok, false) then
    perform private.refuse('BAD_REQUEST', p_text);
  end if;
end;
$$;

create or replace function private.admin_users_level2_text()
returns text
language sql
immutable
set search_path = ''
as $$
  select 'The Level-2 password needs at least 10 characters with letters and numbers and must differ from the login password.';
$$;

-- Passwords: 10–72 characters, at most 72 bytes (all bcrypt reads), with an
-- ASCII letter and a digit.
create or replace function private.admin_users_password_ok(p_password text)
returns boolean
language sql
immutable
set search_path = ''
as $$
  select char_length(p_password) between 10 and 72 and octet_length(p_password) <= 72
     and p_password ~ '[A-Za-z]' and p_password ~ '[0-9]';
$$;

create or replace function private.admin_users_check_names(p_username text, p_display_name text)
returns void
language plpgsql
set search_path = ''
as $$
begin
  if p_username is not null then
    perform private.admin_users_check(p_username ~ '^[a-z0-9][a-z0-9._-]{2,31}$',
      'The username needs 3 to 32 lower-case letters, digits, dots, dashes or underscores, starting with a letter or digit.');
  end if;
  if p_display_name is not null then
    perform private.admin_users_check(
      char_length(p_display_name) between 1 and 80 and p_display_name = btrim(p_display_name)
        and private.is_one_line(p_display_name) and private.has_no_controls(p_display_name),
      'The display name must be one line of 1 to 80 characters.');
  end if;
end;
$$;

-- A user works in an existing domain; an Administrator has none.
create or replace function private.admin_users_check_placement(p_role text, p_domain_id text)
returns void
language plpgsql
set search_path = ''
as $$
begin
  perform private.admin_users_check(p_role in ('user', 'admin', 'backup_admin'),
    'The role must be user, admin or backup_admin.');
  if p_role = 'user' then
    perform private.admin_users_check(p_domain_id is not null, 'A user needs a domain.');
    if not exists (select 1 from public.domains d where d.id = p_domain_id) then
      perform private.refuse('NOT_FOUND', 'This domain was not found.');
    end if;
  else
    perform private.admin_users_check(p_domain_id is null, 'An Administrator has no domain.');
  end if;
end;
$$;

create or replace function private.admin_users_check_limit(p_limit bigint)
returns void
language plpgsql
set search_path = ''
as $$
begin
  perform private.admin_users_check(p_limit is null or p_limit between 1 and 1000000000,
    'The daily token limit must be a whole number from 1 to 1,000,000,000, or empty.');
end;
$$;

-- A reason for the audit log: 1–200 characters on one line, not blank.
create or replace function private.admin_users_check_reason(p_reason text, p_required boolean)
returns void
language plpgsql
set search_path = ''
as $$
begin
  if p_reason is null then
    perform private.admin_users_check(not p_required, 'Please give a reason on one line (up to 200 characters).');
    return;
  end if;
  perform private.admin_users_check(
    char_length(p_reason) <= 200 and char_length(btrim(p_reason)) >= 1
      and private.is_one_line(p_reason) and private.has_no_controls(p_reason),
    'Please give a reason on one line (up to 200 characters).');
end;
$$;

-- The person an action is about, locked for the action. Administrator
-- accounts are the Admin's to manage.
create or replace function private.admin_users_target(p_caller jsonb, p_user_id uuid)
returns public.profiles
language plpgsql
set search_path = ''
as $$
declare
  v_target public.profiles%rowtype;
begin
  select * into v_target from public.profiles p where p.id = p_user_id for update;
  if not found then
    perform private.refuse('NOT_FOUND', 'This user was not found.');
  end if;
  if v_target.role <> 'user' and p_caller ->> 'role' <> 'admin' then
    perform private.refuse('FORBIDDEN', 'Only the Admin can manage Admin and Backup Admin accounts.');
  end if;
  return v_target;
end;
$$;

create or replace function private.admin_users_may_grant(p_caller jsonb, p_role text)
returns void
language plpgsql
set search_path = ''
as $$
begin
  if p_role <> 'user' and p_caller ->> 'role' <> 'admin' then
    perform private.refuse('FORBIDDEN', 'Only the Admin can manage Admin and Backup Admin accounts.');
  end if;
end;
$$;

-- Refuses when no active admin other than p_leaving would remain.
create or replace function private.admin_users_keep_an_admin(p_leaving uuid)
returns void
language plpgsql
set search_path = ''
as $$
begin
  if not exists (select 1 from public.profiles p where p.role = 'admin' and not p.disabled and p.id <> p_leaving) then
    perform private.refuse('BAD_REQUEST', 'At least one active Admin must remain.');
  end if;
end;
$$;

-- Whether a text is a user's sign-in password (the auth service keeps bcrypt hashes).
create or replace function private.admin_users_is_login_password(p_user_id uuid, p_password text)
returns boolean
language sql
stable
set search_path = ''
as $$
  select exists (
    select 1 from auth.users u
     where u.id = p_user_id
       and u.encrypted_password like '$2%'
       and u.encrypted_password = extensions.crypt(p_password, u.encrypted_password));
$$;

create or replace function private.admin_users_is_level2_password(p_user_id uuid, p_password text)
returns boolean
language sql
stable
set search_path = ''
as $$
  select exists (
    select 1 from private.level2_passwords l
     where l.user_id = p_user_id and l.password_hash = extensions.crypt(p_password, l.password_hash));
$$;

-- ---- Model overrides --------------------------------------------------------
-- A person's model override is their route of scope user (ai_routes, scope_id
-- the person's id), which ai-chat prefers to the domain's and the default
-- route. Choosing another person's user route gives this person a route with
-- the same key, model, classifier and limits; choosing none removes theirs.

create or replace function private.admin_users_route(p_route_id uuid)
returns public.ai_routes
language plpgsql
stable
set search_path = ''
as $$
declare
  v_route public.ai_routes%rowtype;
begin
  select * into v_route from public.ai_routes r where r.id = p_route_id and r.scope = 'user';
  if not found then
    perform private.refuse('NOT_FOUND', 'This route was not found.');
  end if;
  return v_route;
end;
$$;

create or replace function private.admin_users_own_route(p_user_id uuid)
returns uuid
language sql
stable
set search_path = ''
as $$
  select r.id from public.ai_routes r where r.scope = 'user' and r.scope_id = p_user_id::text;
$$;

-- Answers the person's route id after the change (null: none).
create or replace function private.admin_users_apply_route(p_user_id uuid, p_route_id uuid)
returns uuid
language plpgsql
set search_path = ''
as $$
declare
  v_route public.ai_routes%rowtype;
  v_id uuid;
begin
  if p_route_id is null then
    delete from public.ai_routes r where r.scope = 'user' and r.scope_id = p_user_id::text;
    return null;
  end if;
  v_route := private.admin_users_route(p_route_id);
  if v_route.scope_id = p_user_id::text then
    return v_route.id;
  end if;
  insert into public.ai_routes as r
    (scope, scope_id, provider_id, model, classifier_provider_id, classifier_model, max_output_tokens, temperature)
  values
    ('user', p_user_id::text, v_route.provider_id, v_route.model, v_route.classifier_provider_id,
     v_route.classifier_model, v_route.max_output_tokens, v_route.temperature)
  on conflict on constraint one_route_per_scope do update set
    provider_id = excluded.provider_id,
    model = excluded.model,
    classifier_provider_id = excluded.classifier_provider_id,
    classifier_model = excluded.classifier_model,
    max_output_tokens = excluded.max_output_tokens,
    temperature = excluded.temperature,
    updated_at = now()
  returning r.id into v_id;
  return v_id;
end;
$$;

-- ---- list -------------------------------------------------------------------

create or replace function private.admin_users_list(p_user_id uuid, p_session_id uuid, p_aal text)
returns jsonb
language plpgsql
stable
set search_path = ''
as $$
begin
  perform private.manage_caller(p_user_id, p_session_id, p_aal);
  return jsonb_build_object('ok', true, 'users', coalesce((
    select jsonb_agg(jsonb_build_object(
             'id', p.id,
             'username', p.username,
             'displayName', p.display_name,
             'role', p.role,
             'domainId', p.domain_id,
             'domainName', d.name,
             'status', case when p.disabled then 'disabled' when p.locked_at is not null then 'locked' else 'active' end,
             'failedLogins', p.failed_logins,
             'dailyTokenLimit', p.daily_token_limit,
             'routeOverrideId', r.id,
             'level2Set', l.user_id is not null,
             'level2Locked', l.locked_at is not null,
             'lastLoginAt', floor(extract(epoch from p.last_login_at))::bigint,
             'createdAt', floor(extract(epoch from p.created_at))::bigint)
           order by p.username)
      from public.profiles p
      left join public.domains d on d.id = p.domain_id
      left join public.ai_routes r on r.scope = 'user' and r.scope_id = p.id::text
      left join private.level2_passwords l on l.user_id = p.id), '[]'::jsonb));
end;
$$;

-- ---- create -----------------------------------------------------------------

-- Every rule of a new person that can be checked before the auth user exists.
create or replace function private.admin_users_check_new(
  p_caller jsonb,
  p_username text,
  p_display_name text,
  p_role text,
  p_domain_id text,
  p_daily_limit bigint,
  p_route_id uuid
)
returns void
language plpgsql
set search_path = ''
as $$
begin
  perform private.admin_users_check(p_username is not null and p_display_name is not null,
    'A new user needs a username and a display name.');
  perform private.admin_users_check_names(p_username, p_display_name);
  perform private.admin_users_check_placement(p_role, p_domain_id);
  perform private.admin_users_check_limit(p_daily_limit);
  perform private.admin_users_may_grant(p_caller, p_role);
  if exists (select 1 from public.profiles p where p.username = p_username) then
    perform private.refuse('BAD_REQUEST', 'This username is already in use.');
  end if;
  if p_route_id is not null then
    perform private.admin_users_route(p_route_id);
  end if;
end;
$$;

-- Before the auth user is made: refuses what create would refuse.
create or replace function private.admin_users_create_check(
  p_user_id uuid,
  p_session_id uuid,
  p_aal text,
  p_username text,
  p_display_name text,
  p_role text,
  p_domain_id text,
  p_daily_limit bigint,
  p_route_id uuid
)
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
  v_caller jsonb;
begin
  perform private.admin_users_lock();
  v_caller := private.admin_caller(p_user_id, p_session_id, p_aal);
  perform private.admin_users_check_new(v_caller, p_username, p_display_name, p_role, p_domain_id, p_daily_limit, p_route_id);
  return jsonb_build_object('ok', true);
end;
$$;

-- After the auth user was made (p_new_id): the profile, the Level-2 hash and
-- the model override, all or nothing.
create or replace function private.admin_users_create(
  p_user_id uuid,
  p_session_id uuid,
  p_aal text,
  p_new_id uuid,
  p_username text,
  p_display_name text,
  p_role text,
  p_domain_id text,
  p_level2_password text,
  p_daily_limit bigint,
  p_route_id uuid
)
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
  v_caller jsonb;
  v_route uuid;
begin
  perform private.admin_users_lock();
  v_caller := private.admin_caller(p_user_id, p_session_id, p_aal);
  perform private.admin_users_check_new(v_caller, p_username, p_display_name, p_role, p_domain_id, p_daily_limit, p_route_id);
  perform private.admin_users_check(private.admin_users_password_ok(p_level2_password), private.admin_users_level2_text());
  if p_new_id is null or not exists (select 1 from auth.users u where u.id = p_new_id)
     or exists (select 1 from public.profiles p where p.id = p_new_id) then
    raise exception using errcode = '22023', message = 'not a new auth user';
  end if;
  perform private.admin_users_check(not private.admin_users_is_login_password(p_new_id, p_level2_password),
    private.admin_users_level2_text());

  insert into public.profiles (id, username, display_name, role, domain_id, daily_token_limit)
  values (p_new_id, p_username, p_display_name, p_role, p_domain_id, p_daily_limit);
  insert into private.level2_passwords (user_id, password_hash)
  values (p_new_id, extensions.crypt(p_level2_password, extensions.gen_salt('bf', 12)));
  if p_route_id is not null then
    v_route := private.admin_users_apply_route(p_new_id, p_route_id);
  end if;

  perform private.record_admin_action(p_user_id, 'users.create', p_new_id::text, null, jsonb_build_object(
    'username', p_username, 'displayName', p_display_name, 'role', p_role, 'domainId', p_domain_id,
    'dailyTokenLimit', p_daily_limit, 'routeOverrideId', v_route, 'routeChosen', p_route_id), 'user');
  return jsonb_build_object('ok', true, 'userId', p_new_id);
end;
$$;

-- Whether the person exists: how admin-users learns the outcome of a create
-- whose answer was lost. It waits for a change still running.
create or replace function private.admin_users_exists(p_new_id uuid)
returns boolean
language plpgsql
set search_path = ''
as $$
begin
  perform private.admin_users_lock();
  return exists (select 1 from public.profiles p where p.id = p_new_id);
end;
$$;

-- An auth user of this address that admin-users made for a create whose
-- database step never happened (no profile, made more than ten minutes ago,
-- so never one a create is still working on); null when there is none.
create or replace function private.admin_users_stray_user(p_email text)
returns uuid
language sql
stable
set search_path = ''
as $$
  select u.id
    from auth.users u
   where lower(u.email) = lower(p_email)
     and u.raw_app_meta_data ->> 'corvane_origin' = 'admin-users'
     and u.created_at < now() - interval '10 minutes'
     and not exists (select 1 from public.profiles p where p.id = u.id);
$$;

-- The username a person has now (admin-users aligns the auth address with it).
create or replace function private.admin_users_username(p_target uuid)
returns text
language sql
stable
set search_path = ''
as $$
  select p.username from public.profiles p where p.id = p_target;
$$;

-- ---- rename -----------------------------------------------------------------

-- With p_apply false only checks and answers the current username (the
-- function moves the auth address first); with true renames.
create or replace function private.admin_users_rename(
  p_user_id uuid,
  p_session_id uuid,
  p_aal text,
  p_target uuid,
  p_username text,
  p_display_name text,
  p_apply boolean
)
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
  v_caller jsonb;
  v_target public.profiles%rowtype;
  v_details jsonb := '{}'::jsonb;
begin
  perform private.admin_users_lock();
  v_caller := private.admin_caller(p_user_id, p_session_id, p_aal);
  perform private.admin_users_check(p_username is not null or p_display_name is not null,
    'Give a new username or display name.');
  perform private.admin_users_check_names(p_username, p_display_name);
  v_target := private.admin_users_target(v_caller, p_target);
  if p_username is not null and exists (select 1 from public.profiles p where p.username = p_username and p.id <> p_target) then
    perform private.refuse('BAD_REQUEST', 'This username is already in use.');
  end if;
  if not p_apply then
    return jsonb_build_object('ok', true, 'username', v_target.username);
  end if;

  update public.profiles p
     set username = coalesce(p_username, p.username), display_name = coalesce(p_display_name, p.display_name)
   where p.id = p_target;
  if p_username is not null and p_username <> v_target.username then
    v_details := v_details || jsonb_build_object('username', jsonb_build_object('from', v_target.username, 'to', p_username));
  end if;
  if p_display_name is not null and p_display_name <> v_target.display_name then
    v_details := v_details || jsonb_build_object('displayName',
      jsonb_build_object('from', v_target.display_name, 'to', p_display_name));
  end if;
  perform private.record_admin_action(p_user_id, 'users.rename', p_target::text, null, v_details, 'user');
  return jsonb_build_object('ok', true);
end;
$$;

-- ---- update -----------------------------------------------------------------

-- p_changes holds at least one of role, domainId, dailyTokenLimit,
-- routeOverrideId; a null limit or override clears it.
create or replace function private.admin_users_update(
  p_user_id uuid,
  p_session_id uuid,
  p_aal text,
  p_target uuid,
  p_changes jsonb
)
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
  v_caller jsonb;
  v_target public.profiles%rowtype;
  v_role text;
  v_domain text;
  v_limit bigint;
  v_route_id uuid;
  v_route_before uuid;
  v_route_after uuid;
  v_details jsonb := '{}'::jsonb;
begin
  perform private.admin_users_lock();
  v_caller := private.admin_caller(p_user_id, p_session_id, p_aal);
  perform private.admin_users_check(
    jsonb_typeof(p_changes) = 'object'
      and exists (select 1 from jsonb_object_keys(p_changes))
      and not exists (select 1 from jsonb_object_keys(p_changes) k
                       where k not in ('role', 'domainId', 'dailyTokenLimit', 'routeOverrideId')),
    'Give at least one of role, domain, daily token limit and model override.');
  perform private.admin_users_check(
    (not (p_changes ? 'role') or jsonb_typeof(p_changes -> 'role') = 'string')
      and (not (p_changes ? 'domainId') or jsonb_typeof(p_changes -> 'domainId') in ('string', 'null'))
      and (not (p_changes ? 'dailyTokenLimit') or jsonb_typeof(p_changes -> 'dailyTokenLimit') = 'null'
           or (p_changes ->> 'dailyTokenLimit') ~ '^[0-9]{1,10}$')
      and (not (p_changes ? 'routeOverrideId') or jsonb_typeof(p_changes -> 'routeOverrideId') = 'null'
           or coalesce(private.is_uuid_text(p_changes ->> 'routeOverrideId'), false)),
    'The server did not accept these values.');

  v_target := private.admin_users_target(v_caller, p_target);
  v_role := case when p_changes ? 'role' then p_changes ->> 'role' else v_target.role end;
  v_domain := case when p_changes ? 'domainId' then p_changes ->> 'domainId' else v_target.domain_id end;
  v_limit := case when p_changes ? 'dailyTokenLimit' then (p_changes ->> 'dailyTokenLimit')::bigint
                  else v_target.daily_token_limit end;
  if p_changes ? 'role' or p_changes ? 'domainId' then
    perform private.admin_users_check_placement(v_role, v_domain);
  end if;
  perform private.admin_users_check_limit(v_limit);
  perform private.admin_users_may_grant(v_caller, v_role);
  if v_target.role = 'admin' and v_role <> 'admin' then
    perform private.admin_users_keep_an_admin(p_target);
  end if;

  update public.profiles p
     set role = v_role, domain_id = v_domain, daily_token_limit = v_limit
   where p.id = p_target;
  if v_role is distinct from v_target.role then
    v_details := v_details || jsonb_build_object('role', jsonb_build_object('from', v_target.role, 'to', v_role));
  end if;
  if v_domain is distinct from v_target.domain_id then
    v_details := v_details || jsonb_build_object('domainId', jsonb_build_object('from', v_target.domain_id, 'to', v_domain));
  end if;
  if v_limit is distinct from v_target.daily_token_limit then
    v_details := v_details || jsonb_build_object('dailyTokenLimit',
      jsonb_build_object('from', v_target.daily_token_limit, 'to', v_limit));
  end if;
  if p_changes ? 'routeOverrideId' then
    v_route_id := (p_changes ->> 'routeOverrideId')::uuid;
    v_route_before := private.admin_users_own_route(p_target);
    v_route_after := private.admin_users_apply_route(p_target, v_route_id);
    if v_route_after is distinct from v_route_before or v_route_id is distinct from v_route_after then
      v_details := v_details || jsonb_build_object('routeOverrideId',
        jsonb_build_object('from', v_route_before, 'to', v_route_after, 'chosen', v_route_id));
    end if;
  end if;
  perform private.record_admin_action(p_user_id, 'users.update', p_target::text, null, v_details, 'user');
  return jsonb_build_object('ok', true);
end;
$$;

-- ---- setPassword --------------------------------------------------------------

-- Before the auth service sets the password: the rules, and the password is
-- not the person's Level-2 password. Answers the username.
create or replace function private.admin_users_password_check(
  p_user_id uuid,
  p_session_id uuid,
  p_aal text,
  p_target uuid,
  p_password text,
  p_reason text
)
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
  v_caller jsonb;
  v_target public.profiles%rowtype;
begin
  perform private.admin_users_lock();
  v_caller := private.admin_caller(p_user_id, p_session_id, p_aal);
  perform private.admin_users_check_reason(p_reason, true);
  perform private.admin_users_check(private.admin_users_password_ok(p_password),
    'The password needs 10 to 72 characters with letters and numbers.');
  v_target := private.admin_users_target(v_caller, p_target);
  perform private.admin_users_check(not private.admin_users_is_level2_password(p_target, p_password),
    'The new password must be different from the Level-2 password.');
  return jsonb_build_object('ok', true, 'username', v_target.username);
end;
$$;

-- After the auth service set the password: the sign-in lock goes, every
-- session of the person ends at once, the person's channel is told, and an
-- Administrator's reset notifies the Administrators.
create or replace function private.admin_users_password_done(
  p_user_id uuid,
  p_session_id uuid,
  p_aal text,
  p_target uuid,
  p_reason text
)
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
  v_caller jsonb;
  v_target public.profiles%rowtype;
  v_ended integer;
begin
  perform private.admin_users_lock();
  v_caller := private.admin_caller(p_user_id, p_session_id, p_aal);
  perform private.admin_users_check_reason(p_reason, true);
  v_target := private.admin_users_target(v_caller, p_target);
  update public.profiles p set failed_logins = 0, locked_at = null where p.id = p_target;
  v_ended := private.end_sessions(p_target, null, 'password_reset');
  perform realtime.send(jsonb_build_object('reason', 'admin'), 'force_logout', 'user:' || p_target::text, true);
  if v_ended > 0 then
    perform private.record_login_event(p_target, v_target.username, null, 'forced_logout', 'password_reset');
  end if;
  perform private.record_admin_action(p_user_id, 'users.password_reset', p_target::text, p_reason,
    jsonb_build_object('username', v_target.username, 'sessionsEnded', v_ended,
                       'unlocked', v_target.locked_at is not null), 'user');
  if v_target.role <> 'user' then
    perform private.raise_notification('admin_password_reset', 'Admin password reset',
      (select p.username from public.profiles p where p.id = p_user_id) || ' reset the password of ' || v_target.username || '.',
      'profiles', p_target::text);
  end if;
  return jsonb_build_object('ok', true);
end;
$$;

-- ---- setLevel2 ----------------------------------------------------------------

-- A new Level-2 password (not the sign-in password); its lock and count go.
create or replace function private.admin_users_set_level2(
  p_user_id uuid,
  p_session_id uuid,
  p_aal text,
  p_target uuid,
  p_level2_password text,
  p_reason text
)
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
  v_caller jsonb;
  v_target public.profiles%rowtype;
  v_was_locked boolean;
begin
  perform private.admin_users_lock();
  v_caller := private.admin_caller(p_user_id, p_session_id, p_aal);
  perform private.admin_users_check_reason(p_reason, true);
  perform private.admin_users_check(private.admin_users_password_ok(p_level2_password), private.admin_users_level2_text());
  v_target := private.admin_users_target(v_caller, p_target);
  perform private.admin_users_check(not private.admin_users_is_login_password(p_target, p_level2_password),
    private.admin_users_level2_text());
  select l.locked_at is not null into v_was_locked from private.level2_passwords l where l.user_id = p_target;
  insert into private.level2_passwords as l (user_id, password_hash)
  values (p_target, extensions.crypt(p_level2_password, extensions.gen_salt('bf', 12)))
  on conflict (user_id) do update set
    password_hash = excluded.password_hash, failed_attempts = 0, locked_at = null, updated_at = now();
  perform private.record_admin_action(p_user_id, 'users.level2_reset', p_target::text, p_reason,
    jsonb_build_object('username', v_target.username, 'unlocked', coalesce(v_was_locked, false)), 'user');
  return jsonb_build_object('ok', true);
end;
$$;

-- ---- unlock -------------------------------------------------------------------

create or replace function private.admin_users_unlock(p_user_id uuid, p_session_id uuid, p_aal text, p_target uuid)
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
  v_caller jsonb;
  v_target public.profiles%rowtype;
  v_level2_locked boolean;
begin
  perform private.admin_users_lock();
  v_caller := private.admin_caller(p_user_id, p_session_id, p_aal);
  v_target := private.admin_users_target(v_caller, p_target);
  select l.locked_at is not null into v_level2_locked from private.level2_passwords l where l.user_id = p_target;
  update public.profiles p set failed_logins = 0, locked_at = null where p.id = p_target;
  update private.level2_passwords l set failed_attempts = 0, locked_at = null, updated_at = now() where l.user_id = p_target;
  perform private.record_admin_action(p_user_id, 'users.unlock', p_target::text, null, jsonb_build_object(
    'username', v_target.username, 'signInLocked', v_target.locked_at is not null,
    'failedLogins', v_target.failed_logins, 'level2Locked', coalesce(v_level2_locked, false)), 'user');
  return jsonb_build_object('ok', true);
end;
$$;

-- ---- disable, enable, forceLogout -----------------------------------------------

-- Disabling ends every session of the person at once and tells the person's
-- channel; the account cannot sign in or refresh a token until enabled.
create or replace function private.admin_users_set_disabled(
  p_user_id uuid,
  p_session_id uuid,
  p_aal text,
  p_target uuid,
  p_disabled boolean,
  p_reason text
)
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
  v_caller jsonb;
  v_target public.profiles%rowtype;
  v_ended integer := 0;
begin
  perform private.admin_users_lock();
  v_caller := private.admin_caller(p_user_id, p_session_id, p_aal);
  perform private.admin_users_check(p_disabled is not null, 'The server did not accept these values.');
  perform private.admin_users_check_reason(p_reason, p_disabled);
  if p_disabled and p_target = p_user_id then
    perform private.refuse('BAD_REQUEST', 'You cannot disable your own account.');
  end if;
  v_target := private.admin_users_target(v_caller, p_target);
  if p_disabled and v_target.role = 'admin' then
    perform private.admin_users_keep_an_admin(p_target);
  end if;

  update public.profiles p set disabled = p_disabled where p.id = p_target;
  if p_disabled then
    v_ended := private.end_sessions(p_target, null, 'disabled');
    perform realtime.send(jsonb_build_object('reason', 'disabled'), 'force_logout', 'user:' || p_target::text, true);
    perform private.record_login_event(p_target, v_target.username, null, 'forced_logout', 'disabled');
  end if;
  perform private.record_admin_action(p_user_id, case when p_disabled then 'users.disable' else 'users.enable' end,
    p_target::text, p_reason,
    jsonb_build_object('username', v_target.username, 'wasDisabled', v_target.disabled, 'sessionsEnded', v_ended), 'user');
  return jsonb_build_object('ok', true);
end;
$$;

create or replace function private.admin_users_force_logout(
  p_user_id uuid,
  p_session_id uuid,
  p_aal text,
  p_target uuid,
  p_reason text
)
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
  v_caller jsonb;
  v_target public.profiles%rowtype;
  v_ended integer;
begin
  perform private.admin_users_lock();
  v_caller := private.admin_caller(p_user_id, p_session_id, p_aal);
  perform private.admin_users_check_reason(p_reason, true);
  v_target := private.admin_users_target(v_caller, p_target);
  v_ended := private.end_sessions(p_target, null, 'admin');
  perform realtime.send(jsonb_build_object('reason', 'admin'), 'force_logout', 'user:' || p_target::text, true);
  perform private.record_login_event(p_target, v_target.username, null, 'forced_logout', 'admin');
  perform private.record_admin_action(p_user_id, 'users.force_logout', p_target::text, p_reason,
    jsonb_build_object('username', v_target.username, 'sessionsEnded', v_ended), 'user');
  return jsonb_build_object('ok', true, 'sessionsEnded', v_ended);
end;
$$;

-- ---- Recovery codes of the caller's own account ---------------------------------
-- Ten codes per generation: 16 characters of 0–9 and A–Z without I, L, O and
-- U (5 bits each, 80 bits a code), shown once in four groups of four. Only
-- private.recovery_code_sha256 of the user id and the 16 characters is kept,
-- which is what private.recovery_take compares.

create or replace function private.recovery_code_new()
returns text
language plpgsql
volatile
set search_path = ''
as $$
declare
  v_alphabet constant text := '0123456789ABCDEFGHJKMNPQRSTVWXYZ';
  v_bytes bytea := extensions.gen_random_bytes(16);
  v_code text := '';
begin
  for i in 0..15 loop
    v_code := v_code || substr(v_alphabet, (get_byte(v_bytes, i) & 31) + 1, 1);
  end loop;
  return v_code;
end;
$$;

create or replace function private.admin_users_recovery_status(p_user_id uuid, p_session_id uuid, p_aal text)
returns jsonb
language plpgsql
stable
set search_path = ''
as $$
begin
  perform private.manage_caller(p_user_id, p_session_id, p_aal);
  return (
    select jsonb_build_object(
             'ok', true,
             'total', count(*),
             'unused', count(*) filter (where r.used_at is null),
             'createdAt', floor(extract(epoch from max(r.created_at)))::bigint)
      from private.recovery_codes r
     where r.user_id = p_user_id);
end;
$$;

-- A new generation for the caller, with the Level-2 password (counted, locked
-- after five wrong ones: a refusal is answered, so the count is kept).
-- Replacing codes that are still unused needs a reason. Every earlier code
-- stops working.
create or replace function private.admin_users_recovery_generate(
  p_user_id uuid,
  p_session_id uuid,
  p_aal text,
  p_level2_password text,
  p_reason text
)
returns jsonb
language plpgsql
set search_path = ''
as $$
declare
  v_caller jsonb;
  v_device text;
  v_username text;
  v_unused integer;
  v_was_locked boolean;
  v_outcome text;
  v_codes text[] := '{}';
  v_code text;
  v_now timestamptz := now();
begin
  v_caller := private.admin_caller(p_user_id, p_session_id, p_aal);
  v_device := v_caller ->> 'deviceId';
  -- One generation at a time per person: a second waits, then replaces this one's codes.
  select p.username into v_username from public.profiles p where p.id = p_user_id for update;
  perform private.admin_users_check(char_length(p_level2_password) between 1 and 72,
    'Enter your Level-2 password.');
  perform private.admin_users_check_reason(p_reason, false);
  select count(*) into v_unused from private.recovery_codes r where r.user_id = p_user_id and r.used_at is null;
  if v_unused > 0 and p_reason is null then
    perform private.refuse('BAD_REQUEST', 'Please give a reason: your earlier codes stop working.');
  end if;

  select l.locked_at is not null into v_was_locked from private.level2_passwords l where l.user_id = p_user_id;
  v_outcome := private.check_level2(p_user_id, p_level2_password);
  if v_outcome <> 'ok' then
    if v_outcome = 'LEVEL2_LOCKED' and not coalesce(v_was_locked, false) then
      perform private.record_login_event(p_user_id, v_username, v_device, 'level2_fail', 'recovery_codes', p_session_id);
    end if;
    perform private.record_login_event(p_user_id, v_username, v_device,
      case v_outcome when 'LEVEL2_LOCKED' then 'level2_locked' else 'level2_fail' end, 'recovery_codes', p_session_id);
    return jsonb_build_object('refused', v_outcome);
  end if;
  perform private.record_login_event(p_user_id, v_username, v_device, 'level2_ok', 'recovery_codes', p_session_id);

  delete from private.recovery_codes r where r.user_id = p_user_id;
  while cardinality(v_codes) < 10 loop
    v_code := private.recovery_code_new();
    insert into private.recovery_codes (user_id, code_sha256, created_at)
    values (p_user_id, private.recovery_code_sha256(p_user_id, v_code), v_now)
    on conflict do nothing;
    if found then
      v_codes := v_codes || (substr(v_code, 1, 4) || '-' || substr(v_code, 5, 4) || '-' ||
                             substr(v_code, 9, 4) || '-' || substr(v_code, 13, 4));
    end if;
  end loop;

  perform private.record_admin_action(p_user_id, 'recovery.codes_generated', p_user_id::text, p_reason,
    jsonb_build_object('count', 10, 'unusedReplaced', v_unused), 'user');
  return jsonb_build_object('ok', true, 'codes', to_jsonb(v_codes), 'createdAt', floor(extract(epoch from v_now))::bigint);
end;
$$;

-- Everything here is owner-only: admin-users calls it as the database owner.
revoke all on function
  private.admin_users_lock(),
  private.admin_caller(uuid, uuid, text),
  private.admin_users_check(boolean, text),
  private.admin_users_level2_text(),
  private.admin_users_password_ok(text),
  private.admin_users_check_names(text, text),
  private.admin_users_check_placement(text, text),
  private.admin_users_check_limit(bigint),
  private.admin_users_check_reason(text, boolean),
  private.admin_users_target(jsonb, uuid),
  private.admin_users_may_grant(jsonb, text),
  private.admin_users_keep_an_admin(uuid),
  private.admin_users_is_login_password(uuid, text),
  private.admin_users_is_level2_password(uuid, text),
  private.admin_users_route(uuid),
  private.admin_users_own_route(uuid),
  private.admin_users_apply_route(uuid, uuid),
  private.admin_users_list(uuid, uuid, text),
  private.admin_users_check_new(jsonb, text, text, text, text, bigint, uuid),
  private.admin_users_create_check(uuid, uuid, text, text, text, text, text, bigint, uuid),
  private.admin_users_create(uuid, uuid, text, uuid, text, text, text, text, text, bigint, uuid),
  private.admin_users_exists(uuid),
  private.admin_users_stray_user(text),
  private.admin_users_username(uuid),
  private.admin_users_rename(uuid, uuid, text, uuid, text, text, boolean),
  private.admin_users_update(uuid, uuid, text, uuid, jsonb),
  private.admin_users_password_check(uuid, uuid, text, uuid, text, text),
  private.admin_users_password_done(uuid, uuid, text, uuid, text),
  private.admin_users_set_level2(uuid, uuid, text, uuid, text, text),
  private.admin_users_unlock(uuid, uuid, text, uuid),
  private.admin_users_set_disabled(uuid, uuid, text, uuid, boolean, text),
  private.admin_users_force_logout(uuid, uuid, text, uuid, text),
  private.recovery_code_new(),
  private.admin_users_recovery_status(uuid, uuid, text),
  private.admin_users_recovery_generate(uuid, uuid, text, text, text)
  from public, anon, authenticated, service_role;
