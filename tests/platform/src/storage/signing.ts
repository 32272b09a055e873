// Signed URL tokens, as the storage API makes them: HS256 JWTs under the
// project's URL-signing secret naming the object ("<bucket>/<name>") with
// an expiry and a scope, so a download token can never be used to upload and
// the other way round. Upload tokens also carry the owner the upload will be
// recorded under and whether it may replace an object. The stand-in derives
// its secret from the platform's secret key, so tokens outlive a restart that
// keeps the keys.

import { createHmac } from "node:crypto";
import { jwtVerify, SignJWT, type JWTPayload } from "jose";

import { refusals } from "./errors.ts";

export interface UploadGrant {
  owner: string | undefined;
  upsert: boolean;
}

export class UrlSigner {
  private readonly key: Uint8Array;

  constructor(platformSecretKey: string) {
    this.key = createHmac("sha256", platformSecretKey).update("corvane platform storage: url signing").digest();
  }

  signUpload(bucketId: string, name: string, grant: UploadGrant, expiresInSeconds: number): Promise<string> {
    const payload: JWTPayload = { url: `${bucketId}/${name}`, upsert: grant.upsert, scope: "upload" };
    if (grant.owner !== undefined) payload.owner = grant.owner;
    return this.sign(payload, expiresInSeconds);
  }

  signDownload(bucketId: string, name: string, expiresInSeconds: number): Promise<string> {
    return this.sign({ url: `${bucketId}/${name}`, scope: "download" }, expiresInSeconds);
  }

  /** The upload grant of a token made for exactly this object; refuses anything else. */
  async verifyUpload(token: string, bucketId: string, name: string): Promise<UploadGrant> {
    const payload = await this.verify(token, bucketId, name, "upload");
    return { owner: typeof payload.owner === "string" ? payload.owner : undefined, upsert: payload.upsert === true };
  }

  /** The expiry (seconds) of a download token made for exactly this object. */
  async verifyDownload(token: string, bucketId: string, name: string): Promise<number> {
    const payload = await this.verify(token, bucketId, name, "download");
    return payload.exp as number;
  }

  private sign(payload: JWTPayload, expiresInSeconds: number): Promise<string> {
    const now = Math.floor(Date.now() / 1000);
    return new SignJWT(payload).setProtectedHeader({ alg: "HS256" }).setIssuedAt(now).setExpirationTime(now + expiresInSeconds)
      .sign(this.key);
  }

  private async verify(token: string, bucketId: string, name: string, scope: "upload" | "download"): Promise<JWTPayload> {
    let payload: JWTPayload;
    try {
      // Expiry is checked below, with the storage API's own refusal.
      ({ payload } = await jwtVerify(token, this.key, { algorithms: ["HS256"], currentDate: new Date(0) }));
    } catch (error) {
      throw refusals.invalidJwt((error as Error).message);
    }
    if (payload.scope !== scope) throw refusals.invalidSignature(`Token is not scoped for ${scope}`);
    if (payload.url !== `${bucketId}/${name}`) throw refusals.invalidSignature();
    if (typeof payload.exp !== "number" || payload.exp * 1000 < Date.now()) throw refusals.expiredSignature();
    return payload;
  }
}
