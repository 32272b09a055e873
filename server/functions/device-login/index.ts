// device-login: signing in with username and password on a registered PC.
// Publishable key only. The PC signs the request with its device key; the
// password is checked by the auth service, which issues the session; the
// session is then bound to this PC.

import { callPrivate } from "../../shared/db.ts";
import { Refusal, internal } from "../../shared/errors.ts";
import { endpoint, readJsonObject, reply } from "../../shared/http.ts";
import { claimsOfIssuedToken, emailOf, endIssuedSession, publicClient, requireApiKey } from "../../shared/auth.ts";
import { fromBase64Url } from "../../shared/encoding.ts";
import { ed25519Verifies, isFresh, signInText } from "../../shared/signing.ts";
import { nowSeconds } from "../../shared/pc_record.ts";
import {
  APP_VERSION, DEVICE_ID, UUID, binary, matching, onlyFields, oneLine, password, wholeNumber, type Body,
} from "../../shared/validate.ts";

const MAX_BODY_BYTES = 16 * 1024;
const FIELDS = ["username", "password", "deviceId", "ts", "nonce", "signature", "deviceName", "appVersion", "osVersion"];

interface SignIn {
  username: string;
  password: string;
  deviceId: string;
  ts: number;
  nonce: string;
  signature: Uint8Array<ArrayBuffer>;
  deviceName: string;
  appVersion: string;
  osVersion: string;
}

function readSignIn(body: Body): SignIn {
  onlyFields(body, FIELDS);
  binary(body, "nonce", 16);
  return {
    username: oneLine(body, "username", 1, 64),
    password: password(body, "password", 1, 256),
    deviceId: matching(body, "deviceId", DEVICE_ID, "32 lower-case hexadecimal characters"),
    ts: wholeNumber(body, "ts"),
    nonce: body.nonce as string,
    signature: binary(body, "signature", 64),
    deviceName: oneLine(body, "deviceName", 1, 120),
    appVersion: matching(body, "appVersion", APP_VERSION, "a version like 1.2.3"),
    osVersion: oneLine(body, "osVersion", 1, 128),
  };
}

async function checkPcSignature(request: SignIn): Promise<void> {
  const publicKeyText = await callPrivate<string>("sign_in_device", request.deviceId);
  const publicKey = fromBase64Url(publicKeyText);
  if (!publicKey) throw internal("a stored device key is not base64url");
  const text = signInText(request.username, request.deviceId, request.ts, request.nonce);
  if (!(await ed25519Verifies(publicKey, text, request.signature))) {
    throw new Refusal("BAD_SIGNATURE", "This PC could not be verified. Please contact your Administrator.");
  }
  if (!isFresh(request.ts, nowSeconds())) {
    throw new Refusal("CLOCK_SKEW", "Your PC clock is not correct. Please correct the date and time.");
  }
}

Deno.serve(endpoint({
  name: "device-login",
  methods: ["POST"],
  async handle(httpRequest) {
    requireApiKey(httpRequest);
    const request = readSignIn(await readJsonObject(httpRequest, MAX_BODY_BYTES));
    await checkPcSignature(request);
    const subject = await callPrivate<{ userId: string; adminPcAllowed: boolean }>(
      "sign_in_subject", request.username, request.deviceId, request.nonce);
    if (!UUID.test(subject.userId)) throw internal("the database answered no user id");

    const { data, error } = await publicClient().auth.signInWithPassword({
      email: emailOf(request.username),
      password: request.password,
    });
    if (error || !data.session || !data.user) {
      if (error && (error.status === undefined || error.status >= 500)) throw internal("the auth service did not answer");
      const failed = await callPrivate<{ locked: boolean }>("sign_in_failed", subject.userId, request.deviceId);
      if (failed.locked) throw new Refusal("LOCKED", "Your account is locked for security. Please contact your Administrator.");
      throw new Refusal("INVALID_CREDENTIALS", "Username or password is incorrect.");
    }
    const session = data.session;
    if (!subject.adminPcAllowed) {
      await endIssuedSession(session.access_token);
      await callPrivate("sign_in_refused_pc", subject.userId, request.deviceId);
      throw new Refusal("ADMIN_PC_NOT_APPROVED", "Admin sign-in is allowed only from approved PCs. Please use an approved PC.");
    }
    const sessionId = claimsOfIssuedToken(session.access_token).session_id;
    if (typeof sessionId !== "string" || !UUID.test(sessionId)) {
      await endIssuedSession(session.access_token);
      throw internal("the auth service issued a token without a session id");
    }
    let outcome: Record<string, unknown>;
    try {
      outcome = await callPrivate("sign_in_succeeded", subject.userId, request.deviceId, sessionId,
        request.deviceName, request.appVersion, request.osVersion);
    } catch (failure) {
      await endIssuedSession(session.access_token);
      throw failure;
    }
    const enrolled = (data.user.factors ?? []).some((f) => f.factor_type === "totp" && f.status === "verified");
    return reply(200, {
      ok: true,
      session: {
        access_token: session.access_token,
        refresh_token: session.refresh_token,
        expires_at: session.expires_at,
        expires_in: session.expires_in,
        token_type: session.token_type,
      },
      ...outcome,
      mfa: { enrolled, required: enrolled },
    });
  },
}));
