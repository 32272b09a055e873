// The platform's HTTPS certificate: by default a throw-away certificate
// authority and a server certificate for 127.0.0.1 and localhost, made with
// the openssl command. Clients trust the authority's certificate (caPem). The
// authority's private key is deleted once the server certificate is signed.

import { execFile } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { X509Certificate } from "node:crypto";

import { ensurePrivateDir, writePrivateFile } from "./keys.ts";

const run = promisify(execFile);

export interface TlsMaterial {
  cert: string;
  key: string;
  /** The certificate clients must trust to reach the platform. */
  caPem: string;
}

const SERVER_EXTENSIONS = [
  "basicConstraints=critical,CA:FALSE",
  "keyUsage=critical,digitalSignature,keyEncipherment",
  "extendedKeyUsage=serverAuth",
  "subjectAltName=IP:127.0.0.1,DNS:localhost",
].join("\n");

async function openssl(args: string[], cwd: string): Promise<void> {
  try {
    await run("openssl", args, { cwd });
  } catch (error) {
    const detail = (error as { stderr?: string }).stderr?.trim() || (error as Error).message;
    throw new Error(`openssl ${args[0]} failed: ${detail}`);
  }
}

/** A new authority and a server certificate signed by it. */
export async function makeTestCertificates(validDays = 30): Promise<TlsMaterial> {
  const days = String(validDays);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "corvane-platform-tls-"));
  try {
    const ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"];
    await openssl(
      ["req", "-x509", ...ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", days,
       "-subj", "/CN=Corvane platform test CA",
       "-addext", "basicConstraints=critical,CA:TRUE",
       "-addext", "keyUsage=critical,keyCertSign,cRLSign"],
      dir,
    );
    await openssl(["req", "-new", ...ec, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"], dir);
    fs.writeFileSync(path.join(dir, "server.ext"), `${SERVER_EXTENSIONS}\n`);
    await openssl(
      ["x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
       "-out", "server.pem", "-days", days, "-extfile", "server.ext"],
      dir,
    );
    const read = (name: string) => fs.readFileSync(path.join(dir, name), "utf8");
    return { cert: read("server.pem"), key: read("server.key"), caPem: read("ca.pem") };
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

const STATE_CERTIFICATE_DAYS = 825;
const RENEW_BEFORE_MS = 7 * 24 * 3600 * 1000;

function stillValid(certPem: string): boolean {
  return Date.parse(new X509Certificate(certPem).validTo) - Date.now() > RENEW_BEFORE_MS;
}

/**
 * The certificates kept in the state folder, made and kept on first use and
 * made anew a week before they expire (clients must then trust the new
 * authority).
 */
export async function stateCertificates(stateDir: string): Promise<TlsMaterial> {
  const dir = path.join(stateDir, "tls");
  const files = { cert: path.join(dir, "server.pem"), key: path.join(dir, "server.key"), caPem: path.join(dir, "ca.pem") };
  if (Object.values(files).every((file) => fs.existsSync(file))) {
    const kept = {
      cert: fs.readFileSync(files.cert, "utf8"),
      key: fs.readFileSync(files.key, "utf8"),
      caPem: fs.readFileSync(files.caPem, "utf8"),
    };
    if (stillValid(kept.cert)) return kept;
  }
  const made = await makeTestCertificates(STATE_CERTIFICATE_DAYS);
  ensurePrivateDir(dir);
  writePrivateFile(files.key, made.key);
  writePrivateFile(files.cert, made.cert);
  writePrivateFile(files.caPem, made.caPem);
  return made;
}
