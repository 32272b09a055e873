// The realtime endpoint of the company server double: a web socket speaking
// the channel protocol of the realtime client (JSON arrays of join ref, ref,
// topic, event and payload), with private channels and broadcasts.
import { createHash } from 'node:crypto';

const GUID = '258EAFA5-E914-47DA-95CA-C5AB0DC85B11';
const MAX_FRAME_BYTES = 1 << 20;

function frame(opcode, payload) {
  const length = payload.length;
  const header =
    length < 126
      ? Buffer.from([0x80 | opcode, length])
      : length < 65536
        ? Buffer.from([0x80 | opcode, 126, length >> 8, length & 255])
        : (() => {
            const h = Buffer.alloc(10);
            h[0] = 0x80 | opcode;
            h[1] = 127;
            h.writeBigUInt64BE(BigInt(length), 2);
            return h;
          })();
  return Buffer.concat([header, payload]);
}

/** Reads complete frames from `buffer`; returns them and what is left. */
function readFrames(buffer) {
  const frames = [];
  let at = 0;
  for (;;) {
    if (buffer.length - at < 2) break;
    const fin = (buffer[at] & 0x80) !== 0;
    const opcode = buffer[at] & 0x0f;
    const masked = (buffer[at + 1] & 0x80) !== 0;
    let length = buffer[at + 1] & 0x7f;
    let offset = at + 2;
    if (length === 126) {
      if (buffer.length < offset + 2) break;
      length = buffer.readUInt16BE(offset);
      offset += 2;
    } else if (length === 127) {
      if (buffer.length < offset + 8) break;
      length = Number(buffer.readBigUInt64BE(offset));
      offset += 8;
    }
    if (length > MAX_FRAME_BYTES) throw new Error('frame too large');
    const maskBytes = masked ? 4 : 0;
    if (buffer.length < offset + maskBytes + length) break;
    const mask = masked ? buffer.subarray(offset, offset + 4) : null;
    const payload = Buffer.from(buffer.subarray(offset + maskBytes, offset + maskBytes + length));
    if (mask) for (let i = 0; i < payload.length; i++) payload[i] ^= mask[i & 3];
    frames.push({ fin, opcode, payload });
    at = offset + maskBytes + length;
  }
  return { frames, rest: buffer.subarray(at) };
}

/**
 * Answers an HTTP upgrade on /realtime/v1/websocket. `double` is the company
 * server double whose channels and tokens decide who may join.
 */
export function acceptRealtime(double, request, socket) {
  const url = new URL(request.url, 'https://double.invalid');
  const key = request.headers['sec-websocket-key'];
  if (url.pathname !== '/realtime/v1/websocket' || url.searchParams.get('apikey') !== double.state.publishableKey || !key) {
    socket.end('HTTP/1.1 403 Forbidden\r\nconnection: close\r\n\r\n');
    return;
  }
  const accept = createHash('sha1').update(key + GUID).digest('base64');
  socket.write(`HTTP/1.1 101 Switching Protocols\r\nupgrade: websocket\r\nconnection: Upgrade\r\nsec-websocket-accept: ${accept}\r\n\r\n`);

  const joined = new Map(); // topic → join ref
  let pending = Buffer.alloc(0);
  let fragments = [];
  const send = (message) => {
    if (!socket.destroyed) socket.write(frame(1, Buffer.from(JSON.stringify(message))));
  };
  const client = {
    joined,
    broadcast(channel, event, payload) {
      const topic = `realtime:${channel}`;
      if (!joined.has(topic)) return 0;
      send([joined.get(topic), null, topic, 'broadcast', { type: 'broadcast', event, payload }]);
      return 1;
    },
    close() {
      socket.destroy();
    },
  };
  double.realtime.clients.add(client);
  const forget = () => double.realtime.clients.delete(client);
  socket.on('close', forget);
  socket.on('error', forget);

  const onMessage = (text) => {
    let message;
    try {
      message = JSON.parse(text);
    } catch {
      return;
    }
    if (!Array.isArray(message) || message.length !== 5) return;
    const [joinRef, ref, topic, event, payload] = message;
    const reply = (status, response = {}) => send([joinRef, ref, topic, 'phx_reply', { status, response }]);
    if (topic === 'phoenix' && event === 'heartbeat') return reply('ok');
    const channel = typeof topic === 'string' && topic.startsWith('realtime:') ? topic.slice('realtime:'.length) : null;
    if (channel === null) return reply('error', { reason: 'unknown topic' });
    if (event === 'phx_join') {
      const isPrivate = payload?.config?.private === true;
      if (!isPrivate || !double.realtime.mayJoin(payload?.access_token, channel)) {
        return reply('error', { reason: 'Unauthorized: You do not have permissions to read from this Channel topic' });
      }
      joined.set(topic, joinRef);
      return reply('ok', { postgres_changes: [] });
    }
    if (event === 'access_token') return undefined;
    if (event === 'phx_leave') {
      joined.delete(topic);
      return reply('ok');
    }
    return undefined;
  };

  socket.on('data', (chunk) => {
    pending = Buffer.concat([pending, chunk]);
    let read;
    try {
      read = readFrames(pending);
    } catch {
      socket.destroy();
      return;
    }
    pending = Buffer.from(read.rest);
    for (const { fin, opcode, payload } of read.frames) {
      if (opcode === 8) {
        socket.end(frame(8, Buffer.alloc(0)));
        return;
      }
      if (opcode === 9) {
        socket.write(frame(10, payload));
        continue;
      }
      if (opcode === 1 || opcode === 0) {
        fragments.push(payload);
        if (fin) {
          onMessage(Buffer.concat(fragments).toString('utf8'));
          fragments = [];
        }
      }
    }
  });
}
