// Storage on the platform, under the server bundle's own buckets and
// policies (its migrations applied as provisioning applies them): signed
// single uploads read back whole and by range, the platform's refusal of an
// oversized file, tus resumable uploads with a lost connection, signed
// download URLs, deletes, and who may read what — decided by the policies on
// storage.objects for a user, another user, an administrator, a PC that was
// released, and nobody signed in.

import assert from "node:assert/strict";
import { createHash, randomBytes, randomUUID } from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, test } from "node:test";
import type { SupabaseClient } from "@supabase/supabase-js";

import type { Platform } from "../src/platform.ts";
import { caFetch, platformClient, startTestPlatform } from "./support.ts";

const MIGRATIONS_DIR = fileURLToPath(new URL("../../../server/migrations/", import.meta.url));
const MiB = 1024 * 1024;
const PROJECT_LIMIT = 50 * MiB;
const PASSWORD = "Storage test 42 pass";

interface Person {
  id: string;
  email: string;
  token: string;
  deviceId: string;
}

let platform: Platform;
/** The platform's state folder, where the objects' bytes are kept (storage/<version>). */
let stateDir: string;
let fetchTls: typeof fetch;
let service: SupabaseClient;
let alice: Person;
let bob: Person;
let admin: Person;
let carol: Person;

/** Each migration in its own transaction, in version order, as the bundle's migrations step applies them. */
async function applyMigrations(target: Platform): Promise<void> {
  const files = fs.readdirSync(MIGRATIONS_DIR).filter((file) => /^\d{14}_[a-z0-9_]+\.sql$/.test(file)).sort();
  for (const file of files) {
    const text = fs.readFileSync(path.join(MIGRATIONS_DIR, file), "utf8").replace(/^\uFEFF/, "");
    await target.query(`begin;\n${text}\ncommit;`);
  }
}

/** A person with a profile, a registered PC and a live session on it, as sign-in leaves them. */
async function person(username: string, role: "user" | "admin"): Promise<Person> {
  const email = `${username}@users.invalid`;
  const { data, error } = await service.auth.admin.createUser({ email, password: PASSWORD, email_confirm: true });
  assert.equal(error, null);
  const id = data.user!.id;
  await platform.query("insert into public.profiles (id, username, display_name, role, domain_id) values ($1, $2, $3, $4, $5)",
    [id, username, username, role, role === "user" ? "QQV" : null]);
  const signedIn = platformClient(platform);
  const session = await signedIn.auth.signInWithPassword({ email, password: PASSWORD });
  assert.equal(session.error, null);
  const token = session.data.session!.access_token;
  const sessionId = JSON.parse(Buffer.from(token.split(".")[1]!, "base64url").toString()).session_id as string;
  const deviceId = randomBytes(16).toString("hex");
  await platform.query(
    `insert into public.devices (id, public_key, name, app_version, os_version, registered_by)
     values ($1, $2, $3, '1.1.0', 'macOS 14.5', $4)`,
    [deviceId, randomBytes(32).toString("base64url"), `${username}-mac`, id],
  );
  await platform.query("insert into private.device_sessions (session_id, user_id, device_id) values ($1, $2, $3)",
    [sessionId, id, deviceId]);
  return { id, email, token, deviceId };
}

interface CallOptions {
  method?: string;
  bearer?: string | null;
  apikey?: string;
  headers?: Record<string, string>;
  body?: BodyInit;
}

/** A request to the storage API as the interface sends it: the API key, and the user's token when given. */
function storage(pathAndQuery: string, options: CallOptions = {}): Promise<Response> {
  const headers: Record<string, string> = { apikey: options.apikey ?? platform.publishableKey, ...options.headers };
  if (options.bearer) headers.authorization = `Bearer ${options.bearer}`;
  return fetchTls(`${platform.url}/storage/v1${pathAndQuery}`, { method: options.method ?? "GET", headers, body: options.body });
}

const asService = (extra: Omit<CallOptions, "bearer" | "apikey"> = {}): CallOptions =>
  ({ ...extra, apikey: platform.secretKey, bearer: platform.secretKey });

/** A signed upload URL's token, made by the service role as the upload functions make them. */
async function signedUploadToken(bucket: string, name: string): Promise<string> {
  const { data, error } = await service.storage.from(bucket).createSignedUploadUrl(name);
  assert.equal(error, null);
  return data!.token;
}

/** The interface's single-request upload: a form with cacheControl and the file, PUT to the signed URL. */
function putSigned(bucket: string, name: string, token: string, bytes: Buffer, type: string, bearer: string): Promise<Response> {
  const form = new FormData();
  form.append("cacheControl", "3600");
  form.append("", new Blob([new Uint8Array(bytes)], { type }));
  return storage(`/object/upload/sign/${bucket}/${name}?token=${encodeURIComponent(token)}`, {
    method: "PUT",
    bearer,
    headers: { "x-upsert": "false" },
    body: form,
  });
}

async function storedUpload(name: string, bytes: Buffer, owner: Person, type = "application/pdf"): Promise<void> {
  const answer = await putSigned("uploads", name, await signedUploadToken("uploads", name), bytes, type, owner.token);
  assert.equal(answer.status, 200, await answer.clone().text());
}

const md5 = (bytes: Buffer) => `"${createHash("md5").update(bytes).digest("hex")}"`;

before(async () => {
  stateDir = fs.mkdtempSync(path.join(os.tmpdir(), "corvane-storage-test-"));
  platform = await startTestPlatform({ stateDir });
  fetchTls = caFetch(platform.caPem);
  service = platformClient(platform, platform.secretKey);
  await applyMigrations(platform);
  alice = await person("alice", "user");
  bob = await person("bob", "user");
  admin = await person("admin", "admin");
  carol = await person("carol", "user");
});

after(async () => {
  await platform?.close();
  fs.rmSync(stateDir, { recursive: true, force: true });
});

const bytesKept = (version: string) => fs.existsSync(path.join(stateDir, "storage", version));

describe("the bundle's buckets", () => {
  test("uploads is private up to the largest upload limit; branding is public for PNG logos up to 2 MiB", async () => {
    const buckets = await platform.query("select id, public, file_size_limit::text, allowed_mime_types from storage.buckets order by id");
    assert.deepEqual(buckets, [
      { id: "branding", public: true, file_size_limit: "2097152", allowed_mime_types: ["image/png"] },
      { id: "uploads", public: false, file_size_limit: "1073741824", allowed_mime_types: null },
    ]);
    const [bounds] = await platform.query<{ check: string }>(
      `select pg_get_constraintdef(c.oid) as check from pg_constraint c
        where c.conrelid = 'private.tenant_settings'::regclass and pg_get_constraintdef(c.oid) like '%upload_max_mb%'`);
    assert.match(bounds!.check, /upload_max_mb <= 1024/);
  });

  test("the storage migration applies again over itself", async () => {
    const file = fs.readdirSync(MIGRATIONS_DIR).find((name) => name.endsWith("_storage.sql"))!;
    await platform.query(`begin;\n${fs.readFileSync(path.join(MIGRATIONS_DIR, file), "utf8")}\ncommit;`);
    const policies = await platform.query(
      "select policyname, cmd, roles::text from pg_policies where schemaname = 'storage' order by policyname");
    assert.deepEqual(policies, [{ policyname: "uploads: read own or as administrator", cmd: "SELECT", roles: "{authenticated}" }]);
  });
});

describe("single uploads and downloads", () => {
  const bytes = randomBytes(300_000);
  let name: string;

  before(async () => {
    name = `${alice.id}/${randomUUID()}/report.pdf`;
    await storedUpload(name, bytes, alice);
  });

  test("a signed upload records the object with its size, type, tag and cache time", async () => {
    const [row] = await platform.query<{ metadata: Record<string, unknown>; owner: string | null; version: string }>(
      "select metadata, owner, version from storage.objects where bucket_id = 'uploads' and name = $1", [name]);
    assert.ok(row);
    assert.equal(row.owner, null, "the token was made by the service role, which has no user");
    assert.equal(row.metadata.size, bytes.length);
    assert.equal(row.metadata.contentLength, bytes.length);
    assert.equal(row.metadata.mimetype, "application/pdf");
    assert.equal(row.metadata.cacheControl, "max-age=3600");
    assert.equal(row.metadata.eTag, md5(bytes));
    assert.ok(!Number.isNaN(Date.parse(row.metadata.lastModified as string)));
  });

  test("the owner reads it back whole and by range, byte for byte", async () => {
    const whole = await storage(`/object/authenticated/uploads/${name}`, { bearer: alice.token });
    assert.equal(whole.status, 200);
    assert.equal(whole.headers.get("content-type"), "application/pdf");
    assert.equal(whole.headers.get("etag"), md5(bytes));
    assert.equal(whole.headers.get("accept-ranges"), "bytes");
    assert.ok(Buffer.from(await whole.arrayBuffer()).equals(bytes));

    const part = await storage(`/object/authenticated/uploads/${name}`, { bearer: alice.token, headers: { range: "bytes=1000-140999" } });
    assert.equal(part.status, 206);
    assert.equal(part.headers.get("content-range"), `bytes 1000-140999/${bytes.length}`);
    assert.equal(part.headers.get("content-length"), "140000");
    assert.ok(Buffer.from(await part.arrayBuffer()).equals(bytes.subarray(1000, 141000)));

    const tail = await storage(`/object/authenticated/uploads/${name}`, { bearer: alice.token, headers: { range: "bytes=-500" } });
    assert.equal(tail.status, 206);
    assert.ok(Buffer.from(await tail.arrayBuffer()).equals(bytes.subarray(bytes.length - 500)));

    const open = await storage(`/object/uploads/${name}`, { bearer: alice.token, headers: { range: `bytes=${bytes.length - 10}-` } });
    assert.equal(open.status, 206);
    assert.ok(Buffer.from(await open.arrayBuffer()).equals(bytes.subarray(bytes.length - 10)));
  });

  test("a range past the end is 416", async () => {
    const answer = await storage(`/object/authenticated/uploads/${name}`, {
      bearer: alice.token,
      headers: { range: `bytes=${bytes.length}-` },
    });
    assert.equal(answer.status, 416);
    assert.deepEqual(await answer.json(),
      { statusCode: "416", code: "InvalidRange", error: "invalid_range", message: "invalid range provided" });
  });

  test("HEAD and info describe it from its row", async () => {
    const head = await storage(`/object/authenticated/uploads/${name}`, { method: "HEAD", bearer: alice.token });
    assert.equal(head.status, 200);
    assert.equal(head.headers.get("content-length"), String(bytes.length));
    assert.equal(head.headers.get("etag"), md5(bytes));
    const anonymous = await storage(`/object/info/uploads/${name}`);
    assert.equal(anonymous.status, 400, "nobody signed in sees it");
    assert.equal((await anonymous.json()).statusCode, "404");
    const info = await storage(`/object/info/authenticated/uploads/${name}`, { bearer: alice.token });
    assert.equal(info.status, 200);
    const described = await info.json();
    assert.equal(described.size, bytes.length);
    assert.equal(described.content_type, "application/pdf");
    assert.equal(described.name, name);
  });

  test("without upsert an existing object is not replaced: no token is signed for it, and a token is used once", async () => {
    const { error } = await service.storage.from("uploads").createSignedUploadUrl(name);
    assert.equal(error?.message, "The resource already exists");
    const fresh = `${alice.id}/${randomUUID()}/once.pdf`;
    const token = await signedUploadToken("uploads", fresh);
    assert.equal((await putSigned("uploads", fresh, token, randomBytes(10), "application/pdf", alice.token)).status, 200);
    const again = await putSigned("uploads", fresh, token, randomBytes(10), "application/pdf", alice.token);
    assert.equal(again.status, 400);
    assert.deepEqual(await again.json(),
      { statusCode: "409", code: "Duplicate", error: "Duplicate", message: "The resource already exists" });
  });

  test("a token signed with upsert replaces the object, and the old bytes go", async () => {
    const replaced = `${alice.id}/${randomUUID()}/draft.pdf`;
    await storedUpload(replaced, randomBytes(100), alice);
    const [old] = await platform.query<{ version: string }>("select version from storage.objects where name = $1", [replaced]);
    const { data, error } = await service.storage.from("uploads").createSignedUploadUrl(replaced, { upsert: true });
    assert.equal(error, null);
    const newer = randomBytes(200);
    assert.equal((await putSigned("uploads", replaced, data!.token, newer, "application/pdf", alice.token)).status, 200);
    const got = await storage(`/object/authenticated/uploads/${replaced}`, { bearer: alice.token });
    assert.ok(Buffer.from(await got.arrayBuffer()).equals(newer));
    const [row] = await platform.query<{ version: string }>("select version from storage.objects where name = $1", [replaced]);
    assert.notEqual(row!.version, old!.version);
    assert.ok(bytesKept(row!.version));
    assert.ok(!bytesKept(old!.version));
  });

  test("a token is for its own object and its own action", async () => {
    const token = await signedUploadToken("uploads", `${alice.id}/elsewhere/a.pdf`);
    const other = await putSigned("uploads", `${alice.id}/other/b.pdf`, token, randomBytes(10), "application/pdf", alice.token);
    assert.equal(other.status, 400);
    assert.deepEqual(await other.json(),
      { statusCode: "400", code: "InvalidSignature", error: "InvalidSignature", message: "Invalid signature" });

    const { data } = await service.storage.from("uploads").createSignedUrl(name, 60);
    const downloadToken = new URL(data!.signedUrl).searchParams.get("token")!;
    const replay = await putSigned("uploads", name, downloadToken, randomBytes(10), "application/pdf", alice.token);
    assert.equal(replay.status, 400);
    assert.equal((await replay.json()).message, "Token is not scoped for upload");

    const forgedToken = `${token.slice(0, -4)}AAAA`;
    const forged = await putSigned("uploads", `${alice.id}/elsewhere/a.pdf`, forgedToken, randomBytes(10), "application/pdf", alice.token);
    assert.equal(forged.status, 400);
    assert.equal((await forged.json()).code, "InvalidJWT");
  });

  test("a signed download URL serves the object to whoever holds it, until it expires", async () => {
    const { data, error } = await service.storage.from("uploads").createSignedUrl(name, 60);
    assert.equal(error, null);
    const url = new URL(data!.signedUrl);
    assert.equal(url.origin, platform.url);
    assert.match(url.pathname, /^\/storage\/v1\/object\/sign\/uploads\//);
    const got = await fetchTls(url, { headers: { apikey: platform.publishableKey, range: "bytes=0-99" } });
    assert.equal(got.status, 206);
    assert.ok(got.headers.get("expires"));
    assert.ok(Buffer.from(await got.arrayBuffer()).equals(bytes.subarray(0, 100)));

    const elsewhere = await storage(`/object/sign/uploads/${alice.id}/other.pdf?token=${url.searchParams.get("token")}`);
    assert.equal(elsewhere.status, 400);
    assert.equal((await elsewhere.json()).code, "InvalidSignature");
  });
});

describe("refusals of size and type", () => {
  test("a file over its bucket's limit is refused with the platform's answer and not stored", async () => {
    const name = "logo-v1.png";
    const token = await signedUploadToken("branding", name);
    const answer = await putSigned("branding", name, token, randomBytes(2 * MiB + 1), "image/png", admin.token);
    assert.equal(answer.status, 400);
    assert.deepEqual(await answer.json(), {
      statusCode: "413",
      code: "EntityTooLarge",
      error: "Payload too large",
      message: "The object exceeded the maximum allowed size",
    });
    assert.deepEqual(await platform.query("select name from storage.objects where bucket_id = 'branding'"), []);

    const raw = await storage(`/object/upload/sign/branding/${name}?token=${token}`, {
      method: "PUT",
      headers: { "content-type": "image/png" },
      body: new Uint8Array(randomBytes(2 * MiB + 100)),
    });
    assert.equal(raw.status, 400);
    assert.equal((await raw.json()).statusCode, "413");
  });

  test("a type the bucket does not take is refused; a logo within the rules is public", async () => {
    const token = await signedUploadToken("branding", "logo-v2.png");
    const wrong = await putSigned("branding", "logo-v2.png", token, randomBytes(100), "image/jpeg", admin.token);
    assert.equal(wrong.status, 400);
    assert.equal((await wrong.json()).statusCode, "415");

    const logo = randomBytes(4096);
    assert.equal((await putSigned("branding", "logo-v2.png", token, logo, "image/png", admin.token)).status, 200);
    const fetched = await storage("/object/public/branding/logo-v2.png");
    assert.equal(fetched.status, 200);
    assert.equal(fetched.headers.get("content-type"), "image/png");
    assert.ok(Buffer.from(await fetched.arrayBuffer()).equals(logo));
    const hidden = await storage(`/object/public/uploads/${alice.id}/anything.pdf`);
    assert.equal(hidden.status, 400);
    assert.equal((await hidden.json()).statusCode, "404");
  });
});

describe("resumable uploads", () => {
  const PIECE = 6 * MiB;
  const bytes = randomBytes(PIECE + 2 * MiB + 12345);
  let name: string;
  let token: string;
  let uploadUrl: string;

  const tusHeaders = (extra: Record<string, string> = {}) => ({
    "tus-resumable": "1.0.0",
    "x-signature": token,
    apikey: platform.publishableKey,
    ...extra,
  });
  const metadata = (bucket: string, object: string, type: string) =>
    [["bucketName", bucket], ["objectName", object], ["contentType", type], ["cacheControl", "3600"]]
      .map(([key, value]) => `${key} ${Buffer.from(value!).toString("base64")}`).join(",");
  const patch = (offset: number, piece: Buffer) => fetchTls(uploadUrl, {
    method: "PATCH",
    headers: tusHeaders({ "upload-offset": String(offset), "content-type": "application/offset+octet-stream" }),
    body: new Uint8Array(piece),
  });
  const head = () => fetchTls(uploadUrl, { method: "HEAD", headers: tusHeaders() });
  /** Creates a signed upload of `object` with `signature` (at `base`, the HTTPS address unless given). */
  const create = (object: string, length: number, signature: string, base = platform.url, send = fetchTls) =>
    send(`${base}/storage/v1/upload/resumable/sign`, {
      method: "POST",
      headers: {
        ...tusHeaders({ "upload-length": String(length), "upload-metadata": metadata("uploads", object, "application/pdf") }),
        "x-signature": signature,
      },
    });

  before(async () => {
    name = `${alice.id}/${randomUUID()}/big scan.pdf`;
    token = await signedUploadToken("uploads", name);
  });

  test("OPTIONS tells the project's limit", async () => {
    const answer = await fetchTls(`${platform.url}/storage/v1/upload/resumable`, {
      method: "OPTIONS",
      headers: { "tus-resumable": "1.0.0", apikey: platform.publishableKey },
    });
    assert.equal(answer.status, 204);
    assert.equal(answer.headers.get("tus-max-size"), String(PROJECT_LIMIT));
    assert.equal(answer.headers.get("tus-version"), "1.0.0");
  });

  test("a signed upload is created at an address of the stand-in naming bucket, object and version", async () => {
    const answer = await create(name, bytes.length, token);
    assert.equal(answer.status, 201, await answer.clone().text());
    const location = new URL(answer.headers.get("location")!, `${platform.url}/storage/v1/upload/resumable/sign`);
    assert.equal(location.origin, platform.url);
    const match = /^\/storage\/v1\/upload\/resumable\/sign\/([A-Za-z0-9_-]{1,2048}={0,2})$/.exec(location.pathname);
    assert.ok(match, location.pathname);
    const [bucket, ...rest] = Buffer.from(match[1]!, "base64url").toString().split("/");
    assert.equal(bucket, "uploads");
    assert.equal(rest.slice(0, -1).join("/"), name);
    uploadUrl = location.href;
  });

  test("pieces, HEAD, a wrong offset, a lost connection and the rest make the object", async () => {
    const first = await patch(0, bytes.subarray(0, PIECE));
    assert.equal(first.status, 204, await first.clone().text());
    assert.equal(first.headers.get("upload-offset"), String(PIECE));

    const probe = await head();
    assert.equal(probe.status, 200);
    assert.equal(probe.headers.get("upload-offset"), String(PIECE));
    assert.equal(probe.headers.get("upload-length"), String(bytes.length));

    const conflict = await patch(PIECE - 10, bytes.subarray(PIECE - 10, PIECE + 100));
    assert.equal(conflict.status, 409);
    assert.equal((await head()).headers.get("upload-offset"), String(PIECE));

    const kept = 1 * MiB + 17;
    platform.storageFaults!.dropNextPatchAfter(kept);
    await assert.rejects(patch(PIECE, bytes.subarray(PIECE)));
    const resumedAt = Number((await head()).headers.get("upload-offset"));
    assert.equal(resumedAt, PIECE + kept);
    assert.deepEqual(await platform.query("select 1 from storage.objects where name = $1", [name]), [], "not an object before it is whole");

    const last = await patch(resumedAt, bytes.subarray(resumedAt));
    assert.equal(last.status, 204, await last.clone().text());
    assert.equal(last.headers.get("upload-offset"), String(bytes.length));

    const [row] = await platform.query<{ metadata: Record<string, unknown> }>(
      "select metadata from storage.objects where bucket_id = 'uploads' and name = $1", [name]);
    assert.ok(row, "the finished upload is an object");
    assert.equal(row.metadata.size, bytes.length);
    assert.equal(row.metadata.mimetype, "application/pdf");
    assert.equal(row.metadata.cacheControl, "max-age=3600");
    assert.equal(row.metadata.eTag, md5(bytes));
    assert.equal((await head()).headers.get("upload-offset"), String(bytes.length), "a finished upload still answers HEAD");

    const back = await storage(`/object/authenticated/uploads/${encodeURIComponent(name).replace(/%2F/g, "/")}`, { bearer: alice.token });
    assert.equal(back.status, 200);
    assert.ok(Buffer.from(await back.arrayBuffer()).equals(bytes));
  });

  test("a signed upload needs its token on every request, for its own object", async () => {
    const missing = await fetchTls(uploadUrl, { method: "HEAD", headers: { "tus-resumable": "1.0.0", apikey: platform.publishableKey } });
    assert.equal(missing.status, 400);
    const otherToken = await signedUploadToken("uploads", `${alice.id}/other/c.pdf`);
    const mismatched = await create(`${alice.id}/mine/d.pdf`, 10, otherToken);
    assert.equal(mismatched.status, 400);
    assert.equal(await mismatched.text(), "Invalid signature");
  });

  test("an unfinished upload the sender gives up is removed; a finished one cannot be", async () => {
    const object = `${alice.id}/${randomUUID()}/abandoned.pdf`;
    const signature = await signedUploadToken("uploads", object);
    const created = await create(object, 100, signature);
    const address = created.headers.get("location")!;
    const headers = { ...tusHeaders(), "x-signature": signature };
    const sent = await fetchTls(address, {
      method: "PATCH",
      headers: { ...headers, "upload-offset": "0", "content-type": "application/offset+octet-stream" },
      body: new Uint8Array(40),
    });
    assert.equal(sent.status, 204);
    assert.equal((await fetchTls(address, { method: "DELETE", headers })).status, 204);
    assert.equal((await fetchTls(address, { method: "HEAD", headers })).status, 404);
    assert.equal((await fetchTls(uploadUrl, { method: "DELETE", headers: tusHeaders() })).status, 400);
  });

  test("functions reach it on the internal address, and its uploads' addresses stay there", async () => {
    const object = `${alice.id}/${randomUUID()}/internal.pdf`;
    const signed = await fetch(`${platform.internalUrl}/storage/v1/object/upload/sign/uploads/${object}`, {
      method: "POST",
      headers: { apikey: platform.secretKey, authorization: `Bearer ${platform.secretKey}`, "content-type": "application/json" },
      body: "{}",
    });
    assert.equal(signed.status, 200);
    const { url, token: internalToken } = await signed.json();
    assert.equal(url, `/object/upload/sign/uploads/${object}?token=${internalToken}`);
    const created = await create(object, 5, internalToken, platform.internalUrl, fetch);
    assert.equal(created.status, 201);
    assert.ok(created.headers.get("location")!.startsWith(`${platform.internalUrl}/storage/v1/upload/resumable/sign/`));
  });

  test("an upload over the limit is refused when it is created", async () => {
    const big = `${alice.id}/${randomUUID()}/huge.pdf`;
    const answer = await create(big, PROJECT_LIMIT + 1, await signedUploadToken("uploads", big));
    assert.equal(answer.status, 413);
  });
});

describe("who may read and write", () => {
  let name: string;
  const bytes = randomBytes(5000);
  const read = (person: Person | null, object = name) =>
    storage(`/object/authenticated/uploads/${object}`, { bearer: person?.token ?? null });

  before(async () => {
    name = `${alice.id}/${randomUUID()}/minutes.pdf`;
    await storedUpload(name, bytes, alice);
  });

  test("the owner reads an upload in their folder; another user gets what a missing object gets", async () => {
    assert.equal((await read(alice)).status, 200);
    const refused = await read(bob);
    assert.equal(refused.status, 400);
    assert.deepEqual(await refused.json(), { statusCode: "404", code: "NoSuchKey", error: "not_found", message: "Object not found" });
    const signing = await storage(`/object/sign/uploads/${name}`, {
      method: "POST",
      bearer: bob.token,
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ expiresIn: 60 }),
    });
    assert.equal(signing.status, 400, "no signed URL for an object the caller cannot read");
  });

  test("an administrator reads every upload; nobody signed in reads none", async () => {
    const got = await read(admin);
    assert.equal(got.status, 200);
    assert.ok(Buffer.from(await got.arrayBuffer()).equals(bytes));
    const anonymous = await read(null);
    assert.equal(anonymous.status, 400);
    assert.equal((await anonymous.json()).statusCode, "404");
  });

  test("nobody writes uploads without a signed token, not even into their own folder", async () => {
    const own = `${alice.id}/${randomUUID()}/mine.pdf`;
    const direct = await storage(`/object/uploads/${own}`, {
      method: "POST",
      bearer: alice.token,
      headers: { "content-type": "application/pdf" },
      body: new Uint8Array(100),
    });
    assert.equal(direct.status, 400);
    assert.deepEqual(await direct.json(), {
      statusCode: "403",
      code: "AccessDenied",
      error: "Unauthorized",
      message: "new row violates row-level security policy",
    });

    const userClient = platformClient(platform);
    await userClient.auth.signInWithPassword({ email: alice.email, password: PASSWORD });
    const { error } = await userClient.storage.from("uploads").createSignedUploadUrl(own);
    assert.match(error?.message ?? "", /row-level security/);

    const resumable = await fetchTls(`${platform.url}/storage/v1/upload/resumable`, {
      method: "POST",
      headers: {
        "tus-resumable": "1.0.0",
        apikey: platform.publishableKey,
        authorization: `Bearer ${alice.token}`,
        "upload-length": "100",
        "upload-metadata": `bucketName ${Buffer.from("uploads").toString("base64")},objectName ${Buffer.from(own).toString("base64")}`,
      },
    });
    assert.equal(resumable.status, 403);
    assert.equal(await resumable.text(), "new row violates row-level security policy");
    assert.deepEqual(await platform.query("select 1 from storage.objects where name = $1", [own]), []);
  });

  test("a session on a released PC no longer reads its own uploads", async () => {
    const own = `${carol.id}/${randomUUID()}/notes.pdf`;
    await storedUpload(own, randomBytes(1000), carol);
    assert.equal((await read(carol, own)).status, 200);
    // What releasing the PC does (private.manage_device): its sessions end and the PC is marked released.
    await platform.query("select private.end_sessions(null, $1, 'released')", [carol.deviceId]);
    await platform.query("update public.devices set released_at = now() where id = $1", [carol.deviceId]);
    const refused = await read(carol, own);
    assert.equal(refused.status, 400);
    assert.equal((await refused.json()).statusCode, "404");
  });

  test("deleting is the service's: a user's delete removes nothing, the service role's removes row and bytes", async () => {
    const [before] = await platform.query<{ version: string }>("select version from storage.objects where name = $1", [name]);
    const byUser = await storage("/object/uploads", {
      method: "DELETE",
      bearer: alice.token,
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ prefixes: [name] }),
    });
    assert.equal(byUser.status, 200);
    assert.deepEqual(await byUser.json(), []);
    const { data, error } = await service.storage.from("uploads").remove([name]);
    assert.equal(error, null);
    assert.deepEqual(data!.map((row) => row.name), [name]);
    assert.deepEqual(await platform.query("select 1 from storage.objects where name = $1", [name]), []);
    assert.equal((await read(admin)).status, 400);
    assert.ok(before && !bytesKept(before.version), "the bytes went with the row");
    await assert.rejects(platform.query("delete from storage.objects where bucket_id = 'uploads'"), /Use the Storage API/);
  });

  test("listing shows what the caller may read", async () => {
    const mine = await storage("/object/list/uploads", {
      method: "POST",
      bearer: alice.token,
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ prefix: alice.id, limit: 100, offset: 0 }),
    });
    assert.equal(mine.status, 200);
    const folders = await mine.json();
    assert.ok(folders.length >= 1);
    assert.ok(folders.every((entry: { id: string | null }) => entry.id === null), "one level down are folders");
    const theirs = await storage("/object/list/uploads", {
      method: "POST",
      bearer: bob.token,
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ prefix: alice.id }),
    });
    assert.deepEqual(await theirs.json(), []);
  });
});
