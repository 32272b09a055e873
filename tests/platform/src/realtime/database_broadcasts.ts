// Broadcasts from the database: realtime.send() (or any insert into
// realtime.messages) notifies "realtime_messages" with the new message's id
// when the transaction commits; the message then goes to the channels of its
// topic, private or public as the message says.

import type { Pool } from "pg";
import type { ChannelHub } from "./hub.ts";

export const MESSAGES_CHANNEL = "realtime_messages";

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

export async function deliverStoredMessage(
  pool: Pool,
  hub: ChannelHub,
  messageId: string,
  log: (message: string) => void,
): Promise<void> {
  if (!UUID.test(messageId)) {
    log(`ignored a notification on ${MESSAGES_CHANNEL} that names no message: ${JSON.stringify(messageId.slice(0, 80))}`);
    return;
  }
  const result = await pool.query<{ topic: string; event: string | null; payload: unknown; private: boolean; extension: string }>(
    "select topic, event, payload, private, extension from realtime.messages where id = $1::uuid",
    [messageId],
  );
  const message = result.rows[0];
  if (!message || message.extension !== "broadcast") return;
  hub.broadcast({
    topic: message.topic,
    event: message.event ?? "",
    isPrivate: message.private,
    body: { kind: "json", value: message.payload ?? {} },
  });
}
