// libpq connection strings (keyword=value pairs or a postgres:// URI) as pg
// client settings, and where such a connection goes: a Unix socket or TCP.

import type { ClientConfig } from "pg";

const KEYWORDS = new Map<string, keyof ConnectionSettings>([
  ["host", "host"],
  ["hostaddr", "host"],
  ["port", "port"],
  ["user", "user"],
  ["password", "password"],
  ["dbname", "database"],
  ["application_name", "application_name"],
  ["connect_timeout", "connect_timeout"],
  ["sslmode", "sslmode"],
]);

interface ConnectionSettings {
  host?: string;
  port?: string;
  user?: string;
  password?: string;
  database?: string;
  application_name?: string;
  connect_timeout?: string;
  sslmode?: string;
}

function keywordSettings(text: string): ConnectionSettings {
  const settings: ConnectionSettings = {};
  let i = 0;
  const skipSpace = () => {
    while (i < text.length && /\s/.test(text[i])) i++;
  };
  skipSpace();
  while (i < text.length) {
    const key = /^[A-Za-z_]+/.exec(text.slice(i))?.[0];
    if (!key) throw new Error(`the connection string is not valid near "${text.slice(i, i + 20)}"`);
    i += key.length;
    skipSpace();
    if (text[i] !== "=") throw new Error(`the connection string has no value for ${key}`);
    i++;
    skipSpace();
    let value = "";
    if (text[i] === "'") {
      i++;
      while (i < text.length && text[i] !== "'") {
        if (text[i] === "\\" && i + 1 < text.length) i++;
        value += text[i++];
      }
      if (text[i] !== "'") throw new Error("the connection string has an unterminated quoted value");
      i++;
    } else {
      while (i < text.length && !/\s/.test(text[i])) {
        if (text[i] === "\\" && i + 1 < text.length) i++;
        value += text[i++];
      }
    }
    const name = KEYWORDS.get(key);
    if (!name) throw new Error(`the connection string's keyword ${key} is not supported`);
    settings[name] = value;
    skipSpace();
  }
  return settings;
}

function uriSettings(text: string): ConnectionSettings {
  const url = new URL(text);
  const settings: ConnectionSettings = {};
  if (url.hostname) settings.host = decodeURIComponent(url.hostname.replace(/^\[(.+)\]$/, "$1"));
  if (url.port) settings.port = url.port;
  if (url.username) settings.user = decodeURIComponent(url.username);
  if (url.password) settings.password = decodeURIComponent(url.password);
  if (url.pathname.length > 1) settings.database = decodeURIComponent(url.pathname.slice(1));
  for (const [key, value] of url.searchParams) {
    const name = KEYWORDS.get(key);
    if (!name) throw new Error(`the connection string's parameter ${key} is not supported`);
    settings[name] = value;
  }
  return settings;
}

/** pg client settings of a libpq connection string. */
export function connectionConfig(text: string): ClientConfig {
  if (typeof text !== "string" || text.trim() === "") throw new Error("no PostgreSQL connection string was given");
  const settings = /^postgres(ql)?:\/\//.test(text) ? uriSettings(text) : keywordSettings(text);
  const config: ClientConfig = {};
  if (settings.host !== undefined) config.host = settings.host;
  if (settings.user !== undefined) config.user = settings.user;
  if (settings.password !== undefined) config.password = settings.password;
  if (settings.database !== undefined) config.database = settings.database;
  if (settings.application_name !== undefined) config.application_name = settings.application_name;
  if (settings.port !== undefined) {
    const port = Number(settings.port);
    if (!Number.isInteger(port) || port < 1 || port > 65535) throw new Error("the connection string has a bad port");
    config.port = port;
  }
  if (settings.connect_timeout !== undefined) config.connectionTimeoutMillis = Number(settings.connect_timeout) * 1000;
  if (settings.sslmode !== undefined && !["disable", "allow", "prefer"].includes(settings.sslmode)) {
    throw new Error(`sslmode=${settings.sslmode} is not supported by the platform`);
  }
  return config;
}

/** Where a connection goes: a Unix socket file, or a TCP host and port. */
export type DatabaseAddress = { socketPath: string } | { host: string; port: number };

export function databaseAddress(config: ClientConfig): DatabaseAddress {
  const host = config.host ?? process.env.PGHOST ?? "localhost";
  const port = config.port ?? 5432;
  if (host.startsWith("/")) return { socketPath: `${host.replace(/\/+$/, "")}/.s.PGSQL.${port}` };
  return { host, port };
}

/** A postgres:// URL for a TCP address (postgres.js and most clients read it). */
export function postgresUrl(parts: { host: string; port: number; user: string; password?: string; database: string }): string {
  const credentials = parts.password === undefined
    ? encodeURIComponent(parts.user)
    : `${encodeURIComponent(parts.user)}:${encodeURIComponent(parts.password)}`;
  const host = parts.host.includes(":") ? `[${parts.host}]` : parts.host;
  return `postgresql://${credentials}@${host}:${parts.port}/${encodeURIComponent(parts.database)}`;
}
