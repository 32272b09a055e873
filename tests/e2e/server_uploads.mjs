// Uploads made on the company server the way another PC's app makes them,
// for journeys that need a person's uploads to exist.
import { createHash } from 'node:crypto';

import { createClient } from '@supabase/supabase-js';
import WebSocket from 'ws';

import { registeredPc, signIn } from '../../server/tests/support/company_server.ts';
import { assert } from './harness.mjs';

/**
 * Asha uploads a text file from her own PC through the company server's
 * functions and storage, as her app does: her Level-2 password (notified as
 * `level2_used`), then prepare, the signed upload and confirm (notified as
 * `upload`). Answers the upload's id and its path in storage.
 */
export async function uploadFromAnotherPc(running, asha, { fileName = 'Deviation DEV-118.txt', text = 'Deviation DEV-118: temperature excursion in cold room 2 for 14 minutes.\n' } = {}) {
  const { session } = await signIn(running.server, await registeredPc(running.server), asha);
  const bearer = session.access_token;
  const level2 = await running.server.call('verify-level2', { bearer, body: { password: asha.level2Password } });
  assert.equal(level2.status, 200, JSON.stringify(level2.body));
  const bytes = Buffer.from(text);
  const common = { uploadToken: level2.body.uploadToken };
  const prepared = await running.server.call('register-upload', { bearer, body: {
    ...common, action: 'prepare', fileName, mimeType: 'text/plain', sizeBytes: bytes.length,
    sha256: createHash('sha256').update(bytes).digest('hex'),
  } });
  assert.equal(prepared.status, 200, JSON.stringify(prepared.body));
  const storage = createClient(running.origin, running.platform.publishableKey, {
    auth: { persistSession: false, autoRefreshToken: false },
    global: { headers: { authorization: `Bearer ${bearer}` } },
    // Node 20 has no WebSocket of its own: the realtime client gets ws's.
    realtime: { transport: WebSocket },
  }).storage;
  const sent = await storage.from('uploads').uploadToSignedUrl(prepared.body.path, prepared.body.signedUploadToken,
    new Blob([bytes], { type: 'text/plain' }), { contentType: 'text/plain' });
  assert.equal(sent.error, null, String(sent.error));
  const confirmed = await running.server.call('register-upload', { bearer, body: {
    ...common, action: 'confirm', uploadId: prepared.body.uploadId, reason: 'Summarise the deviation', description: 'Deviation report DEV-118',
  } });
  assert.equal(confirmed.status, 200, JSON.stringify(confirmed.body));
  return { uploadId: prepared.body.uploadId, path: prepared.body.path };
}

