// The platform stand-in as a program, for the company server on one machine:
//
//   node --import tsx tests/platform/src/main.ts --postgres CONN [--database NAME]
//     [--functions DIR] [--port N] [--state-dir DIR]
//     [--tls-cert FILE --tls-key FILE [--tls-ca FILE]]
//
// Prints the address and the keys, then serves until Ctrl-C or SIGTERM.
// With --state-dir the keys, the token signing key (and, without --tls-*,
// the certificates) are kept there, so a restart keeps sessions valid.

import fs from "node:fs";
import path from "node:path";
import { parseArgs } from "node:util";

import { startPlatform, type PlatformOptions } from "./platform.ts";

const USAGE = `usage: main.ts --postgres CONN [--database NAME] [--functions DIR] [--port N] [--state-dir DIR]
               [--tls-cert FILE --tls-key FILE [--tls-ca FILE]]`;

function fail(message: string): never {
  process.stderr.write(`${message}\n${USAGE}\n`);
  process.exit(2);
}

function options(): PlatformOptions {
  let values;
  try {
    ({ values } = parseArgs({
      options: {
        postgres: { type: "string" },
        database: { type: "string" },
        functions: { type: "string" },
        port: { type: "string" },
        "state-dir": { type: "string" },
        "tls-cert": { type: "string" },
        "tls-key": { type: "string" },
        "tls-ca": { type: "string" },
      },
      strict: true,
    }));
  } catch (error) {
    fail((error as Error).message);
  }
  if (!values.postgres) fail("--postgres is required");
  const port = values.port === undefined ? 0 : Number(values.port);
  if (!Number.isInteger(port) || port < 0 || port > 65535) fail("--port must be a port number");
  if (Boolean(values["tls-cert"]) !== Boolean(values["tls-key"])) fail("--tls-cert and --tls-key go together");
  if (values.functions !== undefined && !fs.statSync(values.functions, { throwIfNoEntry: false })?.isDirectory()) {
    fail(`--functions ${values.functions} is not a folder`);
  }
  const read = (file: string) => fs.readFileSync(file, "utf8");
  return {
    postgres: values.postgres,
    database: values.database,
    functionsDir: values.functions === undefined ? undefined : path.resolve(values.functions),
    port,
    stateDir: values["state-dir"] === undefined ? undefined : path.resolve(values["state-dir"]),
    tls: values["tls-cert"]
      ? { cert: read(values["tls-cert"]), key: read(values["tls-key"]!), ca: values["tls-ca"] ? read(values["tls-ca"]) : undefined }
      : undefined,
    log: (service, message) => process.stderr.write(`[${service}] ${message}\n`),
  };
}

async function main(): Promise<void> {
  const settings = options();
  const platform = await startPlatform(settings);
  const caFile = settings.stateDir && !settings.tls ? path.join(settings.stateDir, "tls", "ca.pem") : null;
  process.stdout.write(
    [
      `Platform ready at ${platform.url}`,
      `  functions reach it at ${platform.internalUrl}`,
      `  database:         ${platform.databaseName}`,
      `  publishable key:  ${platform.publishableKey}`,
      `  secret key:       ${platform.secretKey}`,
      ...(caFile ? [`  trust this CA:    ${caFile}`] : []),
      "Ctrl-C stops it.",
      "",
    ].join("\n"),
  );

  let stopping = false;
  const stop = async (signal: string) => {
    if (stopping) return;
    stopping = true;
    process.stderr.write(`${signal}: stopping\n`);
    await platform.close();
    process.exit(0);
  };
  process.on("SIGINT", () => void stop("SIGINT"));
  process.on("SIGTERM", () => void stop("SIGTERM"));
}

main().catch((error) => {
  process.stderr.write(`The platform could not start: ${(error as Error).message}\n`);
  process.exit(1);
});
