// The multipart/form-data body of a standard upload, read as it streams: the
// text fields before the first file part are collected (cacheControl,
// contentType, metadata), the first file part is handed on chunk by chunk,
// and the rest of the body is read and dropped, as the storage API takes the
// first file of a form.

import { refusals } from "./errors.ts";

export interface FormFile {
  fields: Record<string, string>;
  /** The file part's content type (RFC 7578's text/plain when it names none). */
  contentType: string;
}

const MAX_FIELDS = 10;
const MAX_FIELD_BYTES = 1024 * 1024;
const MAX_HEADER_BYTES = 16 * 1024;
const CRLF = Buffer.from("\r\n");
const HEADER_END = Buffer.from("\r\n\r\n");

/** The boundary of a multipart/form-data content type, or null. */
export function formBoundary(contentType: string | undefined): string | null {
  if (!contentType || !/^multipart\/form-data\s*(;|$)/i.test(contentType)) return null;
  const match = /;\s*boundary=(?:"([^"]{1,70})"|([^\s;]{1,70}))/i.exec(contentType);
  return match ? (match[1] ?? match[2])! : null;
}

interface PartHeaders {
  name: string;
  isFile: boolean;
  contentType: string;
}

function parsePartHeaders(text: string): PartHeaders {
  let name = "";
  let isFile = false;
  let contentType = "text/plain";
  for (const line of text.split("\r\n")) {
    const colon = line.indexOf(":");
    if (colon <= 0) continue;
    const header = line.slice(0, colon).trim().toLowerCase();
    const value = line.slice(colon + 1).trim();
    if (header === "content-disposition") {
      name = /;\s*name="([^"]*)"/i.exec(value)?.[1] ?? "";
      isFile = /;\s*filename\*?=/i.test(value);
    } else if (header === "content-type" && value !== "") {
      contentType = value;
    }
  }
  return { name, isFile, contentType };
}

export interface FormFileHandlers {
  /** The file part begins (its headers read, none of its bytes yet). */
  start(file: FormFile): Promise<void>;
  chunk(bytes: Buffer): Promise<void>;
}

/**
 * Reads a form from `body`, passing the first file to `handlers`. Answers the
 * fields before the file and the file's type, or refuses a form without a
 * file or one that does not parse.
 */
export async function readFormFile(body: AsyncIterable<Buffer>, boundary: string, handlers: FormFileHandlers): Promise<FormFile> {
  const delimiter = Buffer.from(`\r\n--${boundary}`);
  // A leading CRLF lets the first boundary be found like the others.
  let buffer: Buffer = Buffer.from(CRLF);
  let state: "preamble" | "after-boundary" | "headers" | "field" | "file" | "rest" = "preamble";
  const fields: Record<string, string> = {};
  let fieldName = "";
  let fieldChunks: Buffer[] = [];
  let fieldBytes = 0;
  let file: FormFile | null = null;
  let ended = false;

  const takeField = (chunk: Buffer) => {
    fieldBytes += chunk.length;
    if (fieldBytes > MAX_FIELD_BYTES) throw refusals.entityTooLarge("field");
    fieldChunks.push(chunk);
  };

  for await (const chunk of body) {
    if (state === "rest") continue;
    buffer = buffer.length === 0 ? chunk : Buffer.concat([buffer, chunk]);
    for (;;) {
      if (state === "preamble") {
        const at = buffer.indexOf(delimiter);
        if (at < 0) {
          buffer = buffer.subarray(Math.max(0, buffer.length - delimiter.length));
          break;
        }
        buffer = buffer.subarray(at + delimiter.length);
        state = "after-boundary";
      } else if (state === "after-boundary") {
        if (buffer.length < 2) break;
        if (buffer[0] === 0x2d && buffer[1] === 0x2d) {
          ended = true;
          state = "rest";
          break;
        }
        const at = buffer.indexOf(CRLF);
        if (at < 0) {
          if (buffer.length > 1024) throw refusals.noContent("The multipart body does not parse");
          break;
        }
        buffer = buffer.subarray(at + 2);
        state = "headers";
      } else if (state === "headers") {
        const at = buffer.indexOf(HEADER_END);
        if (at < 0) {
          if (buffer.length > MAX_HEADER_BYTES) throw refusals.noContent("The multipart body does not parse");
          break;
        }
        const part = parsePartHeaders(buffer.subarray(0, at).toString("utf8"));
        buffer = buffer.subarray(at + HEADER_END.length);
        if (part.isFile) {
          file = { fields, contentType: part.contentType };
          await handlers.start(file);
          state = "file";
        } else {
          if (Object.keys(fields).length >= MAX_FIELDS) throw refusals.invalidRequest("Too many fields in the form");
          fieldName = part.name;
          fieldChunks = [];
          fieldBytes = 0;
          state = "field";
        }
      } else {
        // A field's or the file's bytes run up to the next delimiter.
        const at = buffer.indexOf(delimiter);
        const end = at < 0 ? Math.max(0, buffer.length - delimiter.length + 1) : at;
        const data = buffer.subarray(0, end);
        if (data.length > 0) {
          if (state === "file") await handlers.chunk(data);
          else takeField(data);
        }
        buffer = buffer.subarray(at < 0 ? end : at + delimiter.length);
        if (at < 0) break;
        if (state === "file") {
          state = "rest";
          break;
        }
        fields[fieldName] = Buffer.concat(fieldChunks).toString("utf8");
        state = "after-boundary";
      }
    }
  }
  if (!file) throw refusals.noContent(ended ? "No content provided" : "The multipart body does not parse");
  if (state !== "rest") throw refusals.noContent("The multipart body ended inside the file");
  return file;
}
