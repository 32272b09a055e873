// Broadcasts on the company server's private realtime channels.

import type { ServerConnection } from '../server/connection';
import type { LiveChannels } from './flows';

export function supabaseLiveChannels(server: ServerConnection): LiveChannels {
  return {
    onBroadcast(topic, event, handler) {
      const client = server.supabase();
      const channel = client
        .channel(topic, { config: { private: true } })
        .on('broadcast', { event }, (message: { payload?: unknown }) => handler(message.payload))
        .subscribe();
      return () => {
        void client.removeChannel(channel).catch(() => undefined);
      };
    },
  };
}
