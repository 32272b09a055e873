// device-register: a PC joins the company server with the company's PC
// connection code. Publishable key only, no session. The record's proof must
// be keyed with the connection code's secret.

import { callPrivate } from "../../shared/db.ts";
import { Refusal, internal } from "../../shared/errors.ts";
import { endpoint, readJsonObject, reply } from "../../shared/http.ts";
import { requireApiKey } from "../../shared/auth.ts";
import { nowSeconds, provePcRecord, readPcRecord } from "../../shared/pc_record.ts";
import { fromBase64Url } from "../../shared/encoding.ts";

const MAX_BODY_BYTES = 16 * 1024;

Deno.serve(endpoint({
  name: "device-register",
  methods: ["POST"],
  async handle(request) {
    requireApiKey(request);
    const record = readPcRecord(await readJsonObject(request, MAX_BODY_BYTES), "The request");
    const secret = await callPrivate<string>("connection_secret_text");
    const key = fromBase64Url(secret);
    if (!key) throw internal("the stored connection secret is not base64url");
    try {
      await provePcRecord(
        record,
        key,
        new Refusal("CONNECTION_CODE_INVALID", "This PC connection code is not valid. Please ask your Admin for the current code."),
        nowSeconds(),
      );
    } finally {
      key.fill(0);
    }
    const answer = await callPrivate("register_device", record.deviceId, record.devicePublicKey, record.deviceName,
      record.appVersion, record.osVersion, record.nonce);
    return reply(200, answer);
  },
}));
