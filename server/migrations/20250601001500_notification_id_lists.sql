-- mark_notifications_read takes a flat list of ids. A list of lists (a JSON
-- array of arrays through the Data API) is refused as invalid ids, like every
-- other list it cannot take, instead of failing inside the function with the
-- database's "multidimensional arrays are not supported" error.

create or replace function public.mark_notifications_read(p_ids uuid[])
returns integer
language plpgsql
security definer
set search_path = ''
as $$
declare
  v_caller uuid := private.require_administrator();
  v_marked integer;
begin
  if p_ids is null or coalesce(array_ndims(p_ids), 1) <> 1 or cardinality(p_ids) > 1000
     or array_position(p_ids, null) is not null then
    raise exception using errcode = '22023', message = 'invalid ids';
  end if;
  update public.notifications n
     set read_at = now(), read_by = v_caller
   where n.id = any (p_ids)
     and n.read_at is null;
  get diagnostics v_marked = row_count;
  return v_marked;
end;
$$;

revoke all on function public.mark_notifications_read(uuid[]) from public, anon, service_role;
grant execute on function public.mark_notifications_read(uuid[]) to authenticated;
