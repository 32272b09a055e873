-- Questions a person may start in one minute: 20. The Domain Guard smoke test
-- asks its 20 questions at least four seconds apart (up to 15 a minute) as the
-- Administrator who runs it, so the limit leaves room for it and for an
-- Administrator asking beside it.
create or replace function private.questions_per_minute()
returns integer
language sql
immutable
set search_path = ''
as $$
  select 20;
$$;

revoke all on function private.questions_per_minute() from public, anon, authenticated, service_role;
