// Faults a test can ask the storage service to play, so that journeys can see
// what a lost connection does to an upload. Each fault is played once. It
// also keeps the methods the resumable endpoint was asked, so a test can tell
// an upload that resumed (HEAD, then PATCH) from one that started again (POST).

import type { Socket } from "node:net";

export interface StorageFaults {
  /**
   * The next resumable PATCH stores the first `bytes` of its body (fewer if
   * the body is shorter), then its connection is cut before any answer.
   */
  dropNextPatchAfter(bytes: number): void;
  /** How many planned drops were played. */
  readonly dropsPlayed: number;
  /** The methods of the resumable requests served so far, in order. */
  readonly resumableMethods: readonly string[];
}

export class FaultPlan implements StorageFaults {
  private patchDrop: number | null = null;
  dropsPlayed = 0;
  readonly resumableMethods: string[] = [];

  dropNextPatchAfter(bytes: number): void {
    if (!Number.isSafeInteger(bytes) || bytes < 0) throw new Error("dropNextPatchAfter needs a whole number of bytes ≥ 0");
    this.patchDrop = bytes;
  }

  /** The byte count of a planned PATCH drop, taken (once) for the PATCH being served. */
  takePatchDrop(): number | null {
    const bytes = this.patchDrop;
    this.patchDrop = null;
    if (bytes !== null) this.dropsPlayed += 1;
    return bytes;
  }
}

/** Cuts a connection the way a network failure does: no answer, the socket gone. */
export function cutConnection(socket: Socket): void {
  socket.destroy();
}
