// A loopback TCP port in front of a cluster that listens only on a Unix
// socket, so that functions get a plain postgres:// URL as on the hosted
// platform. postgres.js reads no socket path from a URL, and Deno lets a
// program connect to a Unix socket only with write permission, which
// functions do not get.
//
// The port asks every client for a password (cleartext, loopback only) before
// it passes the connection on; after that it copies bytes both ways. The
// cluster behind it must accept the socket's connections without a password
// (trust or peer), as the test clusters do.

import { randomBytes } from "node:crypto";
import net from "node:net";

import { sameText } from "../keys.ts";

const SSL_REQUEST = 80877103;
const GSS_REQUEST = 80877104;
const CANCEL_REQUEST = 80877102;
const PROTOCOL_3 = 196608;
const MAX_STARTUP_BYTES = 10_000;
const AUTH_TIMEOUT_MS = 10_000;

export interface DatabaseForwarder {
  port: number;
  password: string;
  close(): Promise<void>;
}

function authenticationCleartext(): Buffer {
  const message = Buffer.alloc(9);
  message.write("R", 0, "ascii");
  message.writeInt32BE(8, 1);
  message.writeInt32BE(3, 5);
  return message;
}

function fatalError(sqlstate: string, text: string): Buffer {
  const fields = Buffer.from(`SFATAL\0VFATAL\0C${sqlstate}\0M${text}\0\0`, "utf8");
  const header = Buffer.alloc(5);
  header.write("E", 0, "ascii");
  header.writeInt32BE(fields.length + 4, 1);
  return Buffer.concat([header, fields]);
}

/** Reads length-prefixed messages from a socket's first bytes. */
class MessageReader {
  private buffered = Buffer.alloc(0);

  push(chunk: Buffer): void {
    this.buffered = Buffer.concat([this.buffered, chunk]);
  }

  get size(): number {
    return this.buffered.length;
  }

  /** A startup-phase message (no type byte), or null while incomplete. */
  takeUntyped(): Buffer | null {
    if (this.buffered.length < 4) return null;
    const length = this.buffered.readInt32BE(0);
    if (length < 8 || length > MAX_STARTUP_BYTES) throw new Error("bad startup message");
    if (this.buffered.length < length) return null;
    const message = this.buffered.subarray(0, length);
    this.buffered = this.buffered.subarray(length);
    return message;
  }

  /** A typed message, or null while incomplete. */
  takeTyped(): { type: string; body: Buffer } | null {
    if (this.buffered.length < 5) return null;
    const length = this.buffered.readInt32BE(1);
    if (length < 4 || length > MAX_STARTUP_BYTES) throw new Error("bad message");
    if (this.buffered.length < length + 1) return null;
    const type = String.fromCharCode(this.buffered[0]);
    const body = this.buffered.subarray(5, length + 1);
    this.buffered = this.buffered.subarray(length + 1);
    return { type, body };
  }

  rest(): Buffer {
    const rest = this.buffered;
    this.buffered = Buffer.alloc(0);
    return rest;
  }
}

function startupUser(startup: Buffer): string {
  const parts = startup.subarray(8).toString("utf8").split("\0");
  for (let i = 0; i + 1 < parts.length; i += 2) if (parts[i] === "user") return parts[i + 1];
  return "";
}

function handleClient(client: net.Socket, upstreamPath: string, password: string): void {
  const reader = new MessageReader();
  let phase: "startup" | "password" | "done" = "startup";
  let startup: Buffer | null = null;
  const timer = setTimeout(() => client.destroy(), AUTH_TIMEOUT_MS);
  client.on("error", () => undefined);
  client.on("close", () => clearTimeout(timer));

  const refuse = (sqlstate: string, text: string) => {
    phase = "done";
    client.end(fatalError(sqlstate, text));
  };

  const passOn = (first: Buffer, rest: Buffer) => {
    phase = "done";
    clearTimeout(timer);
    client.removeListener("data", onData);
    client.pause();
    const upstream = net.connect(upstreamPath);
    upstream.on("error", () => client.destroy());
    upstream.on("close", () => client.destroy());
    client.on("close", () => upstream.destroy());
    upstream.on("connect", () => {
      upstream.write(first);
      if (rest.length) upstream.write(rest);
      client.pipe(upstream);
      upstream.pipe(client);
      client.resume();
    });
  };

  const onData = (chunk: Buffer) => {
    reader.push(chunk);
    try {
      while (phase !== "done") {
        if (phase === "startup") {
          const message = reader.takeUntyped();
          if (!message) return;
          const code = message.readInt32BE(4);
          if (code === SSL_REQUEST || code === GSS_REQUEST) {
            client.write("N");
          } else if (code === CANCEL_REQUEST) {
            // A cancel request carries its own secret (the backend's key).
            return passOn(message, Buffer.alloc(0));
          } else if (code === PROTOCOL_3) {
            startup = message;
            phase = "password";
            client.write(authenticationCleartext());
          } else {
            return refuse("08P01", "unsupported frontend protocol");
          }
        } else {
          const message = reader.takeTyped();
          if (!message) return;
          const given = message.type === "p" ? message.body.toString("utf8").replace(/\0$/, "") : null;
          if (given === null || !sameText(given, password)) {
            return refuse("28P01", `password authentication failed for user "${startupUser(startup!)}"`);
          }
          return passOn(startup!, reader.rest());
        }
      }
    } catch {
      refuse("08P01", "invalid startup packet");
    }
  };
  client.on("data", onData);
}

/** Opens the loopback port in front of the socket at `upstreamPath`. */
export async function startDatabaseForwarder(upstreamPath: string): Promise<DatabaseForwarder> {
  const password = randomBytes(24).toString("base64url");
  const clients = new Set<net.Socket>();
  const server = net.createServer((client) => {
    clients.add(client);
    client.on("close", () => clients.delete(client));
    handleClient(client, upstreamPath, password);
  });
  await new Promise<void>((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => resolve());
  });
  const port = (server.address() as net.AddressInfo).port;
  return {
    port,
    password,
    close: () =>
      new Promise<void>((resolve) => {
        for (const client of clients) client.destroy();
        server.close(() => resolve());
      }),
  };
}
