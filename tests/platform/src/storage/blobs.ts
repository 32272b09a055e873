// The bytes of objects, on disk. Each stored object is one file named by the
// version of its row (a UUID the service chose), so no object name ever
// becomes a path. Single uploads are written beside, under a temporary name,
// and renamed into place once complete; resumable uploads are written by tus
// in place (their .json record beside them until the object is removed).

import { createHash, randomUUID } from "node:crypto";
import fs from "node:fs";
import fsp from "node:fs/promises";
import os from "node:os";
import path from "node:path";

import { refusals } from "./errors.ts";

const VERSION = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

export interface StoredBytes {
  size: number;
  /** The S3-style entity tag: the MD5 of the bytes in quotes. */
  eTag: string;
}

export class BlobStore {
  private constructor(
    readonly directory: string,
    private readonly temporary: boolean,
  ) {}

  /** The store in `directory`, or in a new temporary folder removed by close(). */
  static open(directory?: string): BlobStore {
    const dir = directory ?? fs.mkdtempSync(path.join(os.tmpdir(), "corvane-storage-"));
    fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
    return new BlobStore(dir, directory === undefined);
  }

  static newVersion(): string {
    return randomUUID();
  }

  pathOf(version: string): string {
    if (!VERSION.test(version)) throw refusals.missingBytes();
    return path.join(this.directory, version);
  }

  /** Takes bytes for a new version; nothing is visible until commit(). */
  writer(maxBytes: number): BlobWriter {
    const version = BlobStore.newVersion();
    return new BlobWriter(version, this.pathOf(version), `${this.pathOf(version)}.part`, maxBytes);
  }

  async stat(version: string): Promise<fs.Stats | null> {
    try {
      return await fsp.stat(this.pathOf(version));
    } catch {
      return null;
    }
  }

  read(version: string, range?: { start: number; end: number }): fs.ReadStream {
    return fs.createReadStream(this.pathOf(version), range);
  }

  async describe(version: string): Promise<StoredBytes> {
    const hash = createHash("md5");
    let size = 0;
    for await (const chunk of fs.createReadStream(this.pathOf(version))) {
      hash.update(chunk as Buffer);
      size += (chunk as Buffer).length;
    }
    return { size, eTag: `"${hash.digest("hex")}"` };
  }

  /** Removes a version's bytes and any resumable-upload record of it. */
  async remove(version: string | null): Promise<void> {
    if (!version || !VERSION.test(version)) return;
    await fsp.rm(this.pathOf(version), { force: true });
    await fsp.rm(`${this.pathOf(version)}.json`, { force: true });
  }

  async close(): Promise<void> {
    if (this.temporary) await fsp.rm(this.directory, { recursive: true, force: true });
  }
}

/** One new version being written: counts, hashes and stops storing past its limit. */
export class BlobWriter {
  private readonly hash = createHash("md5");
  private readonly file: fs.WriteStream;
  private bytes = 0;
  truncated = false;

  constructor(
    readonly version: string,
    private readonly finalPath: string,
    private readonly partPath: string,
    private readonly maxBytes: number,
  ) {
    this.file = fs.createWriteStream(partPath, { mode: 0o600 });
  }

  get size(): number {
    return this.bytes;
  }

  /** Stores a chunk (waiting while the disk catches up); past the limit the chunk is only counted. */
  async write(chunk: Buffer): Promise<void> {
    this.bytes += chunk.length;
    if (this.bytes > this.maxBytes) this.truncated = true;
    if (this.truncated) return;
    this.hash.update(chunk);
    if (!this.file.write(chunk)) {
      await new Promise<void>((resolve, reject) => {
        const done = () => {
          this.file.off("error", fail);
          resolve();
        };
        const fail = (error: Error) => {
          this.file.off("drain", done);
          reject(error);
        };
        this.file.once("drain", done).once("error", fail);
      });
    }
  }

  /** Makes the bytes the version's; answers their size and entity tag. */
  async commit(): Promise<StoredBytes> {
    await this.finish();
    await fsp.rename(this.partPath, this.finalPath);
    return { size: this.bytes, eTag: `"${this.hash.digest("hex")}"` };
  }

  async discard(): Promise<void> {
    await this.finish().catch(() => undefined);
    await fsp.rm(this.partPath, { force: true });
  }

  private finish(): Promise<void> {
    if (this.file.closed) return Promise.resolve();
    return new Promise((resolve, reject) => {
      this.file.once("error", reject);
      this.file.end(() => resolve());
    });
  }
}
