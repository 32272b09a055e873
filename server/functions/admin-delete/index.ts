// admin-delete: an Administrator's deletion of records, with a reason and the
// Administrator's own sign-in password. Bearer. `preview` counts what a
// filter matches and what legal holds keep; `delete` proves the password with
// the auth service, deletes in one database transaction (held records are
// skipped, and the tables refuse them anyway), and removes the files of
// deleted uploads from storage. A file storage does not remove now stays in
// the removal queue for a later call.

import { admin, emailOf, endIssuedSession, publicClient, requireCaller, type Caller } from "../../shared/auth.ts";
import { callPrivate } from "../../shared/db.ts";
import { internal, Refusal } from "../../shared/errors.ts";
import { endpoint, readJsonObject, reply } from "../../shared/http.ts";
import { choice } from "../../shared/validate.ts";
import { readDelete, readPreview } from "./request.ts";

const MAX_BODY_BYTES = 128 * 1024;
const BUCKET = "uploads";
/** Files removed per storage request. */
const REMOVE_BATCH = 100;
/** Files of earlier failures taken from the removal queue per deletion. */
const QUEUED_REMOVALS_PER_CALL = 20;

const wrongPassword = () => new Refusal("INVALID_CREDENTIALS", "Your password is incorrect.");

/** The caller's own sign-in password, proven by the auth service; the session it opens is ended at once. */
async function provePassword(caller: Caller, password: string): Promise<void> {
  const { username } = await callPrivate<{ username: string }>("admin_caller", caller.userId, caller.sessionId,
    caller.aal);
  const { data, error } = await publicClient().auth.signInWithPassword({ email: emailOf(username), password });
  if (error || !data.session) {
    if (error && (error.status === undefined || error.status >= 500)) throw internal("the auth service did not answer");
    if (error?.status === 429) throw new Refusal("RATE_LIMITED", "Too many attempts. Please wait a minute and try again.");
    throw wrongPassword();
  }
  await endIssuedSession(data.session.access_token);
  if (data.user?.id !== caller.userId) throw wrongPassword();
}

/**
 * Removes files of the uploads bucket and takes them off the removal queue;
 * answers how many went. A batch storage refuses stays queued.
 */
async function removeFiles(paths: string[]): Promise<number> {
  let removed = 0;
  for (let i = 0; i < paths.length; i += REMOVE_BATCH) {
    const batch = paths.slice(i, i + REMOVE_BATCH);
    try {
      const { error } = await admin().storage.from(BUCKET).remove(batch);
      if (error) throw error;
      await callPrivate<number>("file_removals_done", BUCKET, batch);
      removed += batch.length;
    } catch (error) {
      console.error(`admin-delete: files stay queued for removal (${error instanceof Error ? error.name : typeof error})`);
    }
  }
  return removed;
}

/** Files that waited in the queue from earlier failures, a few per call, after the answer. */
function removeQueuedFiles(): void {
  const work = (async () => {
    const paths = await callPrivate<string[]>("file_removals_take", BUCKET, QUEUED_REMOVALS_PER_CALL);
    if (paths.length) await removeFiles(paths);
  })().catch((error) => {
    console.error(`admin-delete: queued files stay queued (${error instanceof Error ? error.name : typeof error})`);
  });
  (globalThis as { EdgeRuntime?: { waitUntil?: (work: Promise<unknown>) => void } }).EdgeRuntime?.waitUntil?.(work);
}

Deno.serve(endpoint({
  name: "admin-delete",
  methods: ["POST"],
  async handle(request) {
    const caller = await requireCaller(request);
    const body = await readJsonObject(request, MAX_BODY_BYTES);
    const action = choice(body, "action", ["preview", "delete"] as const);
    if (action === "preview") {
      return reply(200, await callPrivate("admin_delete_preview", caller.userId, caller.sessionId, caller.aal,
        readPreview(body)));
    }
    const { fields, password } = readDelete(body);
    await provePassword(caller, password);
    const result = await callPrivate<{ table: string; deleted: number; held: number; related: Record<string, number>;
      storagePaths: string[] }>("admin_delete_records", caller.userId, caller.sessionId, caller.aal, fields);
    const paths = result.storagePaths ?? [];
    const filesRemoved = paths.length ? await removeFiles(paths) : 0;
    removeQueuedFiles();
    return reply(200, {
      ok: true,
      table: result.table,
      deleted: result.deleted,
      held: result.held,
      related: result.related,
      filesRemoved,
      filesFailed: paths.length - filesRemoved,
    });
  },
}));
