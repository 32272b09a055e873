// Every joined channel of every socket, by audience (topic and privacy), and
// the delivery of broadcasts to them.

import { audienceOf, type JoinedChannel } from "./channel.ts";
import type { BroadcastBody } from "./protocol.ts";

export interface BroadcastMessage {
  /** The topic without the protocol's "realtime:" prefix, as policies see it. */
  topic: string;
  event: string;
  isPrivate: boolean;
  body: BroadcastBody;
}

export class ChannelHub {
  private readonly byAudience = new Map<string, Set<JoinedChannel>>();

  add(channel: JoinedChannel): void {
    let channels = this.byAudience.get(channel.audience);
    if (!channels) {
      channels = new Set();
      this.byAudience.set(channel.audience, channels);
    }
    channels.add(channel);
  }

  remove(channel: JoinedChannel): void {
    const channels = this.byAudience.get(channel.audience);
    if (!channels) return;
    channels.delete(channel);
    if (channels.size === 0) this.byAudience.delete(channel.audience);
  }

  /**
   * Delivers to the channels of the message's audience that may receive
   * broadcasts; `sender` hears its own message only when it asked to.
   * Returns how many channels it reached.
   */
  broadcast(message: BroadcastMessage, sender?: JoinedChannel): number {
    const channels = this.byAudience.get(audienceOf(message.topic, message.isPrivate));
    let reached = 0;
    for (const channel of channels ?? []) {
      if (channel === sender && !channel.settings.broadcastSelf) continue;
      if (!channel.permissions.read.broadcast) continue;
      channel.deliverBroadcast(message.event, message.body);
      reached++;
    }
    return reached;
  }

  /** The topics that have joined channels, private ones marked as such: what tests wait for. */
  joinedTopics(): { topic: string; isPrivate: boolean }[] {
    const result: { topic: string; isPrivate: boolean }[] = [];
    for (const channels of this.byAudience.values()) {
      const [first] = channels;
      if (first) result.push({ topic: first.subTopic, isPrivate: first.isPrivate });
    }
    return result;
  }

  channelsWithChangeSubscriptions(): JoinedChannel[] {
    const result: JoinedChannel[] = [];
    for (const channels of this.byAudience.values()) {
      for (const channel of channels) if (channel.changeSubscriptions.length > 0) result.push(channel);
    }
    return result;
  }
}
