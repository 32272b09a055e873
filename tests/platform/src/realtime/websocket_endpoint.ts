// The socket endpoint /realtime/v1/websocket: takes over the HTTP upgrade when
// the `apikey` query parameter (or header) is one of the project's keys and
// the protocol version `vsn` is one the service speaks (1.0.0 when absent).

import { STATUS_CODES, type IncomingMessage, type Server } from "node:http";
import type { Duplex } from "node:stream";
import { WebSocketServer, type WebSocket } from "ws";
import { RealtimeConnection, type ConnectionServices } from "./connection.ts";
import { codecFor, PROTOCOL_VERSIONS, type ProtocolVersion } from "./protocol.ts";

export const WEBSOCKET_PATH = "/realtime/v1/websocket";

const CLOSE_GOING_AWAY = 1001;
const CLOSE_GRACE_MS = 1000;

export class WebSocketEndpoint {
  private readonly sockets = new Set<WebSocket>();
  private readonly server: WebSocketServer;

  constructor(
    private readonly services: ConnectionServices,
    maxFrameBytes: number,
  ) {
    // Larger frames close their socket (1009) before they are read.
    this.server = new WebSocketServer({ noServer: true, maxPayload: maxFrameBytes, perMessageDeflate: false });
  }

  attach(httpServer: Server): void {
    httpServer.on("upgrade", (request: IncomingMessage, socket: Duplex, head: Buffer) => {
      const url = new URL(request.url ?? "/", "http://localhost");
      const ours = url.pathname.replace(/\/+$/, "") === WEBSOCKET_PATH;
      // Another service may take this upgrade; with none, nobody else answers it.
      if (!ours && httpServer.listenerCount("upgrade") > 1) return;
      socket.on("error", (error) => this.services.log(`upgrade socket error: ${error.message}`));
      if (ours) this.upgrade(request, socket, head, url);
      else refuseUpgrade(socket, 404, "no socket endpoint here");
    });
  }

  async close(): Promise<void> {
    const closing = [...this.sockets].map(
      (socket) =>
        new Promise<void>((resolve) => {
          const timer = setTimeout(() => {
            socket.terminate();
            resolve();
          }, CLOSE_GRACE_MS);
          socket.once("close", () => {
            clearTimeout(timer);
            resolve();
          });
          socket.close(CLOSE_GOING_AWAY, "server shutting down");
        }),
    );
    await Promise.all(closing);
    await new Promise<void>((resolve) => this.server.close(() => resolve()));
  }

  private upgrade(request: IncomingMessage, socket: Duplex, head: Buffer, url: URL): void {
    const headerKey = request.headers.apikey;
    const apiKey = url.searchParams.get("apikey") ?? (typeof headerKey === "string" ? headerKey : null);
    if (!apiKey) return refuseUpgrade(socket, 401, "MissingAPIKey: an apikey query parameter is required");
    const keyRole = this.services.ctx.apiKeyRole(apiKey);
    if (!keyRole) return refuseUpgrade(socket, 403, "ErrorAuthorizingWebsocket: the apikey is not a key of this project");
    const version = url.searchParams.get("vsn") ?? "1.0.0";
    if (!(PROTOCOL_VERSIONS as readonly string[]).includes(version)) {
      return refuseUpgrade(socket, 400, `unsupported protocol version ${JSON.stringify(version.slice(0, 20))}`);
    }
    this.server.handleUpgrade(request, socket, head, (websocket) => {
      this.sockets.add(websocket);
      websocket.once("close", () => this.sockets.delete(websocket));
      new RealtimeConnection(websocket, codecFor(version as ProtocolVersion), keyRole, this.services);
    });
  }
}

function refuseUpgrade(socket: Duplex, status: number, message: string): void {
  const body = JSON.stringify({ message });
  socket.end(
    `HTTP/1.1 ${status} ${STATUS_CODES[status]}\r\n` +
      "Connection: close\r\nContent-Type: application/json\r\n" +
      `Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`,
  );
}
