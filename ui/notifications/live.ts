// New notifications as they are inserted, on the Administrators' private
// channel.

import type { ServerConnection } from '../server/connection';
import { openPrivateChannel } from '../signin/live_channels';
import type { NotificationFeed } from './notifications';

export const NOTIFICATIONS_TOPIC = 'admin:notifications';

export function supabaseNotificationFeed(server: ServerConnection): NotificationFeed {
  return {
    open(onInsert, onJoined) {
      return openPrivateChannel(
        server,
        NOTIFICATIONS_TOPIC,
        (channel) =>
          channel.on(
            'postgres_changes',
            { event: 'INSERT', schema: 'public', table: 'notifications' },
            (change: { new?: unknown }) => onInsert(change.new),
          ),
        (status) => {
          if (status === 'SUBSCRIBED') onJoined();
        },
      );
    },
  };
}
