// The database, through the connection the platform hands every function.
// Each action is one call of one `private` database function, so it runs in
// one transaction with its rules beside the data. Values reach SQL only as
// parameters.
//
// A database function refuses with SQLSTATE P0001, the answer code as its
// message (for example DEVICE_RELEASED) and, where the caller should see a
// fixed text, that text as its hint.

import postgres from "npm:postgres@3.4.7";
import { Refusal, internal } from "./errors.ts";
import { databaseUrl } from "./env.ts";

const ANSWER_CODE = /^[A-Z][A-Z0-9_]{1,39}$/;

const DEFAULT_MESSAGES: Record<string, string> = {
  BAD_REQUEST: "The request is not valid.",
  FORBIDDEN: "You do not have permission for this action.",
  NOT_FOUND: "This item was not found.",
  INVALID_CREDENTIALS: "Username or password is incorrect.",
  LOCKED: "This account is locked.",
  DISABLED: "This account is disabled.",
  DEVICE_NOT_REGISTERED: "This PC is not registered.",
  DEVICE_RELEASED: "This PC was released by your Administrator.",
  ADMIN_PC_NOT_APPROVED: "Admin sign-in is allowed only from approved PCs.",
  CONNECTION_CODE_INVALID: "This PC connection code is not valid.",
  LEVEL2_INVALID: "The Level-2 password is incorrect.",
  LEVEL2_LOCKED: "The Level-2 password is locked.",
  LEVEL2_MISSING: "No Level-2 password is set.",
  REPLAY: "This request was already used.",
  BAD_SIGNATURE: "Your session has ended. Please sign in again.",
  SETUP_DONE: "This company server is already set up.",
};

type Sql = ReturnType<typeof postgres>;
let connection: Sql | null = null;

function sql(): Sql {
  if (!connection) {
    connection = postgres(databaseUrl(), {
      max: 4,
      idle_timeout: 30,
      connect_timeout: 10,
      prepare: false,
      // Notices of migrations and functions are not the caller's business.
      onnotice: () => {},
    });
  }
  return connection;
}

const FUNCTION_NAME = /^[a-z][a-z0-9_]{0,62}$/;

/**
 * Calls `private.<name>(args…)` and answers its single result. The name comes
 * from the function's code, never from a request.
 */
export async function callPrivate<T = unknown>(name: string, ...args: unknown[]): Promise<T> {
  if (!FUNCTION_NAME.test(name)) throw internal("not a database function name");
  const placeholders = args.map((_, i) => `$${i + 1}`).join(", ");
  let rows: Record<string, unknown>[];
  try {
    rows = await sql().unsafe(`select private.${name}(${placeholders}) as answer`, args as never[]);
  } catch (error) {
    throw refusalOf(error);
  }
  const answer = rows[0]?.answer;
  // A refusal whose records had to be kept comes back as an answer.
  if (answer && typeof answer === "object" && typeof (answer as { refused?: unknown }).refused === "string") {
    const code = (answer as { refused: string }).refused;
    if (!ANSWER_CODE.test(code)) throw internal("a database function refused with no code");
    throw new Refusal(code, DEFAULT_MESSAGES[code] ?? "The request was refused.");
  }
  return answer as T;
}

/** A database error as the answer the caller gets: its code, never its text. */
function refusalOf(error: unknown): Refusal {
  const e = error as { code?: unknown; message?: unknown; hint?: unknown };
  if (e && e.code === "P0001" && typeof e.message === "string" && ANSWER_CODE.test(e.message)) {
    const message = typeof e.hint === "string" && e.hint ? e.hint : DEFAULT_MESSAGES[e.message] ?? "The request was refused.";
    return new Refusal(e.message, message);
  }
  if (e && typeof e.code === "string" && /^[0-9A-Z]{5}$/.test(e.code)) {
    return internal(`database error ${e.code}`);
  }
  return internal(`database unreachable (${error instanceof Error ? error.name : typeof error})`);
}
