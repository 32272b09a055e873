// A TCP port between the functions and their database that can lose a
// database call: the connection of a statement that calls a named function
// is cut either before the statement reaches the database or after the
// database has committed it and before its answer reaches the function. So
// tests produce, on the real platform, the half-failures a function must
// survive.
//
// The functions get `url` as SUPABASE_DB_URL before the platform starts;
// `connectTo` then names the platform's own database address. The port
// replaces the user, database and password the function sends with those of
// that address; otherwise it copies the PostgreSQL protocol both ways.

import net from "node:net";

export type CutPoint = "before" | "after";

export interface DatabaseFaults {
  /** The postgres:// URL to give the functions. */
  url: string;
  /** The database the connections go to (the platform's SUPABASE_DB_URL). */
  connectTo(databaseUrl: string): void;
  /** Cuts the connection of the next statement that calls `name` (once). */
  cut(name: string, point: CutPoint): void;
  /** The cuts carried out so far, as "name point". */
  done(): string[];
  close(): Promise<void>;
}

const SSL_REQUEST = 80877103;
const GSS_REQUEST = 80877104;

interface Upstream {
  host: string;
  port: number;
  user: string;
  password: string;
  database: string;
}

/** Splits a byte stream into protocol messages; `untyped` reads startup messages. */
class Frames {
  private buffered = Buffer.alloc(0);

  push(chunk: Buffer) {
    this.buffered = Buffer.concat([this.buffered, chunk]);
  }

  next(untyped: boolean): Buffer | null {
    const header = untyped ? 0 : 1;
    if (this.buffered.length < header + 4) return null;
    const size = header + this.buffered.readInt32BE(header);
    if (this.buffered.length < size) return null;
    const frame = this.buffered.subarray(0, size);
    this.buffered = this.buffered.subarray(size);
    return frame;
  }
}

function startupWith(frame: Buffer, upstream: Upstream): Buffer {
  const protocol = frame.readInt32BE(4);
  const fields = frame.subarray(8).toString("utf8").split("\0").filter((_, i, all) => i < all.length - 2);
  const parameters = new Map<string, string>();
  for (let i = 0; i + 1 < fields.length; i += 2) parameters.set(fields[i], fields[i + 1]);
  parameters.set("user", upstream.user);
  parameters.set("database", upstream.database);
  const body = Buffer.from([...parameters].map(([k, v]) => `${k}\0${v}\0`).join("") + "\0", "utf8");
  const head = Buffer.alloc(8);
  head.writeInt32BE(body.length + 8, 0);
  head.writeInt32BE(protocol, 4);
  return Buffer.concat([head, body]);
}

function passwordMessage(password: string): Buffer {
  const body = Buffer.from(`${password}\0`, "utf8");
  const head = Buffer.alloc(5);
  head.write("p", 0, "ascii");
  head.writeInt32BE(body.length + 4, 1);
  return Buffer.concat([head, body]);
}

export async function startDatabaseFaults(): Promise<DatabaseFaults> {
  let upstream: Upstream | null = null;
  const cuts: { name: string; point: CutPoint }[] = [];
  const carriedOut: string[] = [];
  const sockets = new Set<net.Socket>();

  /** The armed cut that this statement text meets, taken. */
  function takeCut(text: string): { name: string; point: CutPoint } | null {
    const index = cuts.findIndex((cut) => new RegExp(`\\b${cut.name}\\s*\\(`).test(text));
    return index < 0 ? null : cuts.splice(index, 1)[0];
  }

  const server = net.createServer((client) => {
    const target = upstream;
    if (!target) {
      client.destroy();
      return;
    }
    const database = net.connect(target.port, target.host);
    sockets.add(client);
    sockets.add(database);
    const end = () => {
      client.destroy();
      database.destroy();
    };
    for (const socket of [client, database]) {
      socket.on("error", end);
      socket.on("close", () => {
        sockets.delete(socket);
        end();
      });
    }

    // Each Sync (or simple Query) the function sends is answered by one
    // ReadyForQuery, the one after the start-up included; the database
    // commits a statement before it answers ready.
    let syncsSent = 1;
    let readiesSeen = 0;
    // The ReadyForQuery that ends the statement cut "after": nothing of its
    // answer reaches the function, and the connection ends with it.
    let cutAtReady: number | null = null;
    let cutAfter = "";

    const fromClient = new Frames();
    let phase: "startup" | "password" | "statements" = "startup";
    client.on("data", (chunk: Buffer) => {
      fromClient.push(chunk);
      for (let frame = fromClient.next(phase === "startup"); frame; frame = fromClient.next(phase === "startup")) {
        if (phase === "startup") {
          const code = frame.readInt32BE(4);
          if (code === SSL_REQUEST || code === GSS_REQUEST) {
            client.write("N");
            continue;
          }
          database.write(startupWith(frame, target));
          phase = "password";
          continue;
        }
        if (phase === "password" && frame[0] === 0x70 /* p */) {
          database.write(passwordMessage(target.password));
          phase = "statements";
          continue;
        }
        const type = String.fromCharCode(frame[0]);
        if (type === "S" || type === "Q") syncsSent += 1;
        const cut = type === "P" || type === "Q" ? takeCut(frame.subarray(5).toString("utf8")) : null;
        if (cut?.point === "before") {
          carriedOut.push(`${cut.name} before`);
          return end();
        }
        if (cut?.point === "after") {
          cutAtReady = type === "Q" ? syncsSent : syncsSent + 1;
          cutAfter = cut.name;
        }
        database.write(frame);
      }
    });

    const fromDatabase = new Frames();
    database.on("data", (chunk: Buffer) => {
      fromDatabase.push(chunk);
      for (let frame = fromDatabase.next(false); frame; frame = fromDatabase.next(false)) {
        // The statement is described first (postgres.js asks for its types and
        // waits); only what follows the Sync that runs it is held back.
        const answersCutStatement = cutAtReady !== null && syncsSent >= cutAtReady && readiesSeen >= cutAtReady - 1;
        if (frame[0] === 0x5a /* Z */) readiesSeen += 1;
        if (!answersCutStatement) {
          client.write(frame);
        } else if (frame[0] === 0x5a) {
          carriedOut.push(`${cutAfter} after`);
          return end();
        }
      }
    });
  });

  await new Promise<void>((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => resolve());
  });
  const port = (server.address() as net.AddressInfo).port;

  return {
    url: `postgresql://function:unused@127.0.0.1:${port}/unused`,
    connectTo(databaseUrl) {
      const url = new URL(databaseUrl);
      upstream = {
        host: url.hostname,
        port: Number(url.port || 5432),
        user: decodeURIComponent(url.username),
        password: decodeURIComponent(url.password),
        database: decodeURIComponent(url.pathname.slice(1)),
      };
    },
    cut(name, point) {
      if (!/^[a-z_][a-z0-9_]*$/.test(name)) throw new Error(`not a function name: ${name}`);
      cuts.push({ name, point });
    },
    done: () => [...carriedOut],
    async close() {
      for (const socket of sockets) socket.destroy();
      await new Promise<void>((resolve) => server.close(() => resolve()));
    },
  };
}
