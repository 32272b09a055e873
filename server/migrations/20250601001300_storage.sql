-- Storage: the buckets the server keeps files in, and who may read them.
--
-- "uploads" holds the documents people attach to a question, under
-- <profile id>/…; it is private, and its size limit is the largest upload
-- limit an administrator can set (tenant_settings.upload_max_mb is at most
-- 1 024 MB); which types are allowed is checked by the upload functions
-- against the company's settings, so the bucket restricts none.
-- "branding" holds the company logo (logo-v<version>.png). It is public:
-- every PC downloads the logo before anyone signs in (get-branding answers its
-- public address), and it carries nothing confidential. Its limits are the
-- logo rule's: a PNG of at most 2 MiB.
--
-- Nobody writes either bucket directly: there is no insert, update or delete
-- policy, so a file enters only through a signed upload that a function made
-- with the service role after its own checks, and leaves only through the
-- functions. A live caller reads the uploads in its own folder; the company's
-- administrators read every upload.
--
-- The migration runs as postgres on the hosted platform, which may write
-- storage.buckets and, as a member of the storage service's role, create
-- policies on storage.objects, but may not alter the table.

insert into storage.buckets (id, name, public, file_size_limit, allowed_mime_types)
values ('uploads', 'uploads', false, 1073741824, null),
       ('branding', 'branding', true, 2097152, array['image/png'])
on conflict (id) do update
  set public = excluded.public,
      file_size_limit = excluded.file_size_limit,
      allowed_mime_types = excluded.allowed_mime_types,
      updated_at = now();

drop policy if exists "uploads: read own or as administrator" on storage.objects;
create policy "uploads: read own or as administrator" on storage.objects
  for select to authenticated
  using (
    bucket_id = 'uploads'
    and (
      (storage.foldername(name))[1] = (select access.caller_id())::text
      or (select access.caller_is_admin())
    )
  );
