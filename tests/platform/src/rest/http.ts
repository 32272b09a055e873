// HTTP plumbing of the Data API: bounded bodies and writing answers. CORS
// (preflights and the allow-origin header) is the platform gateway's.

import type { IncomingMessage, ServerResponse } from "node:http";
import { RestError, type ErrorBody } from "./errors.ts";
import type { Answer } from "./resource.ts";

/** The request body as text, refused with 413 past `maxBytes`. */
export async function readBody(request: IncomingMessage, maxBytes: number): Promise<string> {
  const tooLarge = () =>
    new RestError(413, { message: `The request body is larger than the limit of ${maxBytes} bytes` }, { Connection: "close" });
  const declared = Number(request.headers["content-length"]);
  if (Number.isFinite(declared) && declared > maxBytes) throw tooLarge();
  const chunks: Buffer[] = [];
  let size = 0;
  for await (const chunk of request as AsyncIterable<Buffer>) {
    size += chunk.length;
    if (size > maxBytes) throw tooLarge();
    chunks.push(chunk);
  }
  return Buffer.concat(chunks).toString("utf8");
}

/** Refuses a body that is not JSON (none at all is taken as JSON). */
export function checkContentType(request: IncomingMessage): void {
  const type = (request.headers["content-type"] ?? "application/json").split(";")[0]!.trim().toLowerCase();
  if (type !== "application/json") {
    throw new RestError(415, { code: "PGRST107", message: `Content-Type not acceptable: ${type}` });
  }
}

export function errorAnswer(error: RestError): Answer {
  const body: ErrorBody = error.body;
  return {
    status: error.status,
    headers: { "Content-Type": "application/json; charset=utf-8", ...error.headers },
    body: JSON.stringify({ code: body.code, details: body.details, hint: body.hint, message: body.message }),
  };
}

export function writeAnswer(request: IncomingMessage, response: ServerResponse, answer: Answer): void {
  if (response.headersSent) {
    response.destroy();
    return;
  }
  const headers = { ...answer.headers };
  const body = request.method === "HEAD" || answer.status === 204 ? null : answer.body;
  if (body !== null) headers["Content-Length"] = String(Buffer.byteLength(body));
  response.writeHead(answer.status, headers);
  response.end(body ?? undefined);
}
