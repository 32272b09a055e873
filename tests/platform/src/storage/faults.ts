// Faults a test can ask the storage service to play, so that journeys can see
// what a lost connection does to an upload. Each fault is played once.

import type { Socket } from "node:net";

export interface StorageFaults {
  /**
   * The next resumable PATCH stores the first `bytes` of its body (fewer if
   * the body is shorter), then its connection is cut before any answer.
   */
  dropNextPatchAfter(bytes: number): void;
}

export class FaultPlan implements StorageFaults {
  private patchDrop: number | null = null;

  dropNextPatchAfter(bytes: number): void {
    if (!Number.isSafeInteger(bytes) || bytes < 0) throw new Error("dropNextPatchAfter needs a whole number of bytes ≥ 0");
    this.patchDrop = bytes;
  }

  /** The byte count of a planned PATCH drop, taken (once) for the PATCH being served. */
  takePatchDrop(): number | null {
    const bytes = this.patchDrop;
    this.patchDrop = null;
    return bytes;
  }
}

/** Cuts a connection the way a network failure does: no answer, the socket gone. */
export function cutConnection(socket: Socket): void {
  socket.destroy();
}
