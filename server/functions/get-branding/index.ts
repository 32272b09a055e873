// get-branding: the company's name, application name and logo for every PC,
// with the server's and the approved application versions. GET with the
// publishable key only: the sign-in screen shows it before anyone signs in.

import { callPrivate } from "../../shared/db.ts";
import { endpoint, reply } from "../../shared/http.ts";
import { requireApiKey } from "../../shared/auth.ts";
import { nowSeconds } from "../../shared/pc_record.ts";

interface Branding {
  companyName: string;
  appDisplayName: string;
  logoVersion: number;
  logoPath: string | null;
  publicUrl: string | null;
  serverVersion: string | null;
  approvedVersion: string | null;
}

Deno.serve(endpoint({
  name: "get-branding",
  methods: ["GET"],
  async handle(request) {
    requireApiKey(request);
    const branding = await callPrivate<Branding>("branding_answer");
    const logoUrl = branding.logoPath && branding.publicUrl
      ? `${branding.publicUrl}/storage/v1/object/public/branding/${branding.logoPath}`
      : null;
    return reply(200, {
      ok: true,
      companyName: branding.companyName,
      appDisplayName: branding.appDisplayName,
      logoUrl,
      logoVersion: branding.logoVersion,
      serverVersion: branding.serverVersion,
      approvedVersion: branding.approvedVersion,
      serverTime: nowSeconds(),
    });
  },
}));
