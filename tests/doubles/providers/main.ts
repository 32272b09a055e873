// Runs the four provider doubles until interrupted:
//
//   node --import tsx tests/doubles/providers/main.ts [options]
//
//   --host ADDRESS         listen address (default 127.0.0.1; loopback only)
//   --anthropic PORT       --openai PORT  --google PORT  --azure_openai PORT
//                          ports (default: free ports)
//   --key KEY              the key every double accepts (default test-key-<family>)
//   --cert FILE --tls-key FILE
//                          HTTPS with this certificate; by default HTTPS with
//                          CORVANE_TEST_TLS_CERT/KEY when set, else plain HTTP
//   --http                 plain HTTP even when a certificate is at hand
//
// Prints one JSON line: {"baseUrls": {...}, "keys": {...}}; baseUrls is the
// value for CORVANE_PROVIDER_BASE_URLS. Each double also serves
// /_double/script (POST steps), /_double/requests (GET) and /_double/reset
// (POST) to callers sending its key in x-double-key.

import fs from "node:fs";
import { startProviderDoubles, tlsFromEnvironment, type TlsFiles } from "./double.ts";
import { FAMILIES, type ProviderFamily } from "./script.ts";

function usage(message: string): never {
  process.stderr.write(`provider doubles: ${message}\n`);
  process.exit(2);
}

function parse(argv: string[]) {
  const options: { host: string; ports: Partial<Record<ProviderFamily, number>>; key: string | null; cert: string | null; tlsKey: string | null; http: boolean } =
    { host: "127.0.0.1", ports: {}, key: null, cert: null, tlsKey: null, http: false };
  for (let i = 0; i < argv.length; i++) {
    const name = argv[i];
    const value = () => {
      const next = argv[++i];
      if (next === undefined) usage(`${name} needs a value`);
      return next;
    };
    const family = name.slice(2) as ProviderFamily;
    if (name.startsWith("--") && FAMILIES.includes(family)) {
      const port = Number(value());
      if (!Number.isInteger(port) || port < 0 || port > 65535) usage(`${name}: not a port`);
      options.ports[family] = port;
    } else if (name === "--host") options.host = value();
    else if (name === "--key") options.key = value();
    else if (name === "--cert") options.cert = value();
    else if (name === "--tls-key") options.tlsKey = value();
    else if (name === "--http") options.http = true;
    else usage(`unknown option ${name}`);
  }
  if (!["127.0.0.1", "::1", "localhost"].includes(options.host)) usage("--host must be a loopback address");
  if (options.key !== null && !options.key) usage("--key must not be empty");
  if (Boolean(options.cert) !== Boolean(options.tlsKey)) usage("--cert and --tls-key go together");
  return options;
}

const options = parse(process.argv.slice(2));
let tls: TlsFiles | null = null;
if (!options.http) {
  tls = options.cert && options.tlsKey
    ? { cert: fs.readFileSync(options.cert, "utf8"), key: fs.readFileSync(options.tlsKey, "utf8") }
    : tlsFromEnvironment();
}
const keys = Object.fromEntries(FAMILIES.map((family) => [family, options.key ?? `test-key-${family}`])) as Record<ProviderFamily, string>;
const running = await startProviderDoubles({ keys, tls, host: options.host, ports: options.ports, control: true });
process.stdout.write(`${JSON.stringify({ baseUrls: JSON.parse(running.baseUrls), keys })}\n`);

let stopping = false;
for (const signal of ["SIGINT", "SIGTERM"] as const) {
  process.on(signal, () => {
    if (stopping) return;
    stopping = true;
    void running.close().then(() => process.exit(0));
  });
}
