#!/usr/bin/env node
// Builds the server bundle from the sources of the company server:
//
//   node server/build/build_bundle.mjs OUT_DIR
//
// OUT_DIR receives manifest.json, migrations/<version>_<name>.sql and
// functions/<name>/index.js. Migrations are copied byte for byte. Each
// function's functions/<name>/index.ts is bundled with the shared modules it
// imports into one ES module for Deno; the only imports left in it are pinned
// `npm:` specifiers, which the hosting platform resolves. Digests are taken
// of the bytes written, entries are ordered by version and by name, so the
// same sources always give the same bundle. Only manifest.json, migrations/
// and functions/ inside OUT_DIR are replaced; manifest.json is written last.

import { createHash } from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { bundleFunction } from "./bundle_function.mjs";

const SOURCES = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const FILE_LIMIT = 16 * 1024 * 1024;
const MANIFEST_LIMIT = 1024 * 1024;
const MIGRATION_FILE = /^([0-9]{14})_([a-z0-9_]{1,100})\.sql$/;
const FUNCTION_NAME = /^[a-z0-9][a-z0-9_-]{0,63}$/;
const SERVER_VERSION = /^[0-9]{1,5}\.[0-9]{1,5}\.[0-9]{1,5}$/; // also a release version for the server

function fail(message) {
  process.stderr.write(`build_bundle: ${message}\n`);
  process.exit(1);
}

const byteOrder = (a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b));
const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");

function checkSize(what, bytes) {
  if (bytes.length > FILE_LIMIT) fail(`${what} is larger than 16 MiB`);
  return bytes;
}

function utf8Valid(bytes) {
  try {
    new TextDecoder("utf-8", { fatal: true }).decode(bytes);
    return true;
  } catch {
    return false;
  }
}

function migrations() {
  const folder = path.join(SOURCES, "migrations");
  const names = fs.readdirSync(folder).sort(byteOrder);
  const seen = new Set();
  return names.map((file) => {
    const match = MIGRATION_FILE.exec(file);
    if (!match) fail(`migrations/${file}: not <14-digit version>_<name>.sql`);
    const [, version, name] = match;
    if (seen.has(version)) fail(`migrations/${file}: version ${version} appears twice`);
    seen.add(version);
    const bytes = checkSize(`migrations/${file}`, fs.readFileSync(path.join(folder, file)));
    if (!utf8Valid(bytes)) fail(`migrations/${file}: not UTF-8`);
    return { entry: { version, name, file: `migrations/${file}`, sha256: sha256(bytes) }, bytes };
  });
}

async function functions() {
  const folder = path.join(SOURCES, "functions");
  const names = fs
    .readdirSync(folder, { withFileTypes: true })
    .filter((d) => d.isDirectory())
    .map((d) => d.name)
    .sort(byteOrder);
  const list = [];
  for (const name of names) {
    if (!FUNCTION_NAME.test(name)) fail(`functions/${name}: not a function slug`);
    const source = path.join(folder, name, "index.ts");
    if (!fs.existsSync(source)) fail(`functions/${name}: index.ts missing`);
    let bytes;
    try {
      bytes = checkSize(`functions/${name}/index.js`, await bundleFunction(source, SOURCES));
    } catch (error) {
      fail(`functions/${name}: ${error.message}`);
    }
    list.push({ entry: { name, path: `${name}/index.js`, sha256: sha256(bytes) }, bytes });
  }
  return list;
}

function writeFile(file, bytes) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  const temporary = `${file}.tmp-${process.pid}`;
  fs.writeFileSync(temporary, bytes);
  fs.renameSync(temporary, file);
}

async function main() {
  const out = process.argv[2];
  if (!out || process.argv.length !== 3) fail("usage: node build_bundle.mjs OUT_DIR");
  const serverVersion = fs.readFileSync(path.join(SOURCES, "server_version.txt"), "utf8").trim();
  if (!SERVER_VERSION.test(serverVersion)) fail(`server_version.txt: "${serverVersion}" is not a version like 1.2.3`);

  const migrationList = migrations();
  const functionList = await functions();
  if (migrationList.length === 0) fail("no migrations");
  if (functionList.length === 0) fail("no functions");

  const manifest = {
    format: "corvane-server-bundle",
    v: 2,
    serverVersion,
    migrations: migrationList.map((m) => m.entry),
    functions: functionList.map((f) => f.entry),
  };
  const manifestText = `${JSON.stringify(manifest, null, 2)}\n`;
  if (Buffer.byteLength(manifestText) > MANIFEST_LIMIT) fail("manifest larger than 1 MiB");

  fs.mkdirSync(out, { recursive: true });
  fs.rmSync(path.join(out, "manifest.json"), { force: true });
  fs.rmSync(path.join(out, "migrations"), { recursive: true, force: true });
  fs.rmSync(path.join(out, "functions"), { recursive: true, force: true });
  for (const m of migrationList) writeFile(path.join(out, m.entry.file), m.bytes);
  for (const f of functionList) writeFile(path.join(out, "functions", f.entry.name, "index.js"), f.bytes);
  writeFile(path.join(out, "manifest.json"), manifestText);
}

await main();
