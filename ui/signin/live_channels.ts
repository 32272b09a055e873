// Broadcasts on the company server's private realtime channels.

import type { ServerConnection } from '../server/connection';
import type { LiveChannels } from './flows';

export function supabaseLiveChannels(server: ServerConnection): LiveChannels {
  return {
    onBroadcast(topic, event, handler) {
      const client = server.supabase();
      const channel = client
        .channel(topic, { config: { private: true } })
        .on('broadcast', { event }, (message: { payload?: unknown }) => handler(message.payload));
      let ended = false;
      // The realtime client keeps the token it was last given; the session's
      // token may since have changed (the two-step code raises it), and a
      // private channel is authorised with the token the join carries.
      void client.realtime
        .setAuth()
        .catch(() => undefined)
        .then(() => {
          if (!ended) channel.subscribe();
        });
      return () => {
        ended = true;
        void client.removeChannel(channel).catch(() => undefined);
      };
    },
  };
}
