// Broadcasts and database changes on the company server's private realtime
// channels.

import type { RealtimeChannel } from '@supabase/supabase-js';

import type { ServerConnection } from '../server/connection';
import type { LiveChannels } from './flows';

/**
 * Opens a private channel: `listen` adds the channel's listeners before it
 * joins; `onStatus` hears each change of its subscription (`SUBSCRIBED` on
 * every join, rejoins included). Answers the stop function, which also stops
 * a join still waiting for the token.
 */
export function openPrivateChannel(
  server: ServerConnection,
  topic: string,
  listen: (channel: RealtimeChannel) => RealtimeChannel,
  onStatus?: (status: string) => void,
): () => void {
  const client = server.supabase();
  const channel = listen(client.channel(topic, { config: { private: true } }));
  let ended = false;
  // The realtime client keeps the token it was last given; the session's
  // token may since have changed (the two-step code raises it), and a
  // private channel is authorised with the token the join carries.
  void client.realtime
    .setAuth()
    .catch(() => undefined)
    .then(() => {
      if (!ended) channel.subscribe((status) => onStatus?.(status));
    });
  return () => {
    ended = true;
    void client.removeChannel(channel).catch(() => undefined);
  };
}

export function supabaseLiveChannels(server: ServerConnection): LiveChannels {
  return {
    onBroadcast(topic, event, handler) {
      return openPrivateChannel(server, topic, (channel) =>
        channel.on('broadcast', { event }, (message: { payload?: unknown }) => handler(message.payload)),
      );
    },
  };
}
