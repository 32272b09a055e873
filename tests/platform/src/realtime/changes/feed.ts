// Database changes for the channels that subscribe to them: subscriptions
// are checked when a channel joins; each recorded change is delivered once
// and then removed from the change log.

import type { Pool } from "pg";
import type { ChannelHub } from "../hub.ts";
import { pendingChanges, setUpCapture } from "./capture.ts";
import { deliverRecordedChange, readChange } from "./delivery.ts";
import { subscribeToChanges, type ChangeSubscription } from "./subscriptions.ts";

export class ChangeFeed {
  /** Tables known to carry the capture trigger, by oid. */
  private readonly capturedTables = new Set<string>();

  constructor(
    private readonly pool: Pool,
    private readonly hub: ChannelHub,
    private readonly log: (message: string) => void,
  ) {}

  setUp(): Promise<void> {
    return setUpCapture(this.pool);
  }

  subscribe(entries: unknown): Promise<ChangeSubscription[]> {
    return subscribeToChanges(this.pool, entries, this.capturedTables);
  }

  async deliver(changeId: string): Promise<void> {
    const change = await readChange(this.pool, changeId);
    if (!change) return;
    try {
      await deliverRecordedChange(this.pool, change, this.hub.channelsWithChangeSubscriptions(), this.log);
    } finally {
      await this.pool.query("delete from _realtime.changes where id = $1", [changeId]);
    }
  }

  /** Delivers what was recorded while no notification could be heard. */
  async catchUp(): Promise<void> {
    for (const id of await pendingChanges(this.pool)) await this.deliver(id);
  }
}
