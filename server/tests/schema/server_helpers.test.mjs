// The private helpers the server's functions share: notifications by type,
// the sign-in and admin-action writers, and the clean-up of what expired.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { openDatabase, refused, sha256Of } from './support.mjs';

let db;

before(async () => {
  db = await openDatabase();
});

after(async () => {
  await db?.close();
});

describe('raising notifications', () => {
  test('a type notifies while its rule is on; locked types always do; unknown types are refused', async () => {
    await db.scenario(async (s) => {
      await s.owner("update public.notification_rules set enabled = false where type = 'deletion'");
      const raise = (type) => s.owner(`select private.raise_notification($1, 'Title', 'Body', 'upload_log', 'x') as id`, [type]).then((r) => r[0].id);
      const cases = [
        ['upload', true],
        ['deletion', false],
        ['account_locked', true],
      ];
      for (const [type, raised] of cases) assert.equal((await raise(type)) !== null, raised, type);
      assert.deepEqual(await s.owner('select type from public.notifications order by type'), [{ type: 'account_locked' }, { type: 'upload' }]);
      await refused(raise('no_such_type'), '22023', /unknown notification type/);
    });
  });

  test('notifications are in the realtime publication, so Administrators see new ones live', async () => {
    await db.scenario(async (s) => {
      const tables = await s.owner(
        `select schemaname || '.' || tablename as name from pg_publication_tables where pubname = 'supabase_realtime'`,
      );
      assert.ok(tables.some((t) => t.name === 'public.notifications'), JSON.stringify(tables));
    });
  });

  test('ten wrong passwords within fifteen minutes notify once', async () => {
    await db.scenario(async (s) => {
      const burst = () => s.owner('select private.note_failed_sign_in_burst() as id').then((r) => r[0].id);
      for (let i = 0; i < 9; i++) await s.owner(`select private.record_login_event(null, 'guess', null, 'fail', 'unknown_user')`);
      assert.equal(await burst(), null);
      await s.owner(`select private.record_login_event(null, 'guess', null, 'fail', 'unknown_user')`);
      assert.notEqual(await burst(), null);
      assert.equal(await burst(), null);
    });
  });
});

describe('record writers', () => {
  test('a sign-in event carries the domain and PC of the moment; an unknown PC keeps its id', async () => {
    await db.scenario(async (s) => {
      const { alice } = db.people;
      const unknownPc = 'f'.repeat(32);
      await s.owner(`select private.record_login_event($1, 'alice', $2, 'success', null)`, [alice.id, alice.deviceId]);
      await s.owner(`select private.record_login_event(null, 'Mallory', $1, 'fail', 'unknown_user')`, [unknownPc]);
      const rows = await s.owner('select user_id, username_attempted, domain_id, event, device_id, device_name, app_version from public.login_events order by event desc');
      assert.deepEqual(rows, [
        { user_id: alice.id, username_attempted: 'alice', domain_id: 'QQV', event: 'success', device_id: alice.deviceId, device_name: 'alice-mac', app_version: '1.0.0' },
        { user_id: null, username_attempted: 'Mallory', domain_id: null, event: 'fail', device_id: unknownPc, device_name: null, app_version: null },
      ]);
      await refused(s.owner(`select private.record_login_event(null, 'x', null, 'failed', null)`), '23514');
    });
  });

  test('an administrative action needs its group in the action name', async () => {
    await db.scenario(async (s) => {
      const { admin } = db.people;
      await s.owner(`select private.record_admin_action($1, 'settings.device_release', $2, ' Left the company ', '{}')`, [admin.id, 'a'.repeat(32)]);
      assert.deepEqual(await s.owner('select action, target_id, reason from public.admin_actions'), [
        { action: 'settings.device_release', target_id: 'a'.repeat(32), reason: 'Left the company' },
      ]);
      await refused(s.owner(`select private.record_admin_action($1, 'device_release', null, null, '{}')`, [admin.id]), '23514');
    });
  });
});

describe('clean-up of what expired', () => {
  test('old nonces, expired upload tokens and ended upload windows go; the windows’ files are queued', async () => {
    await db.scenario(async (s) => {
      const { alice } = db.people;
      await s.owner(`insert into private.request_nonces (nonce, seen_at) values ('AAAAAAAAAAAAAAAAAAAAAA', now() - interval '2 hours'),
                                                                              ('BBBBBBBBBBBBBBBBBBBBBB', now())`);
      await s.owner(
        `insert into private.upload_tokens (token_sha256, user_id, session_id, device_id, issued_at, expires_at) values
           ($1, $3, $4, $5, now() - interval '1 hour', now() - interval '1 minute'),
           ($2, $3, $4, $5, now(), now() + interval '10 minutes')`,
        [sha256Of(1), sha256Of(2), alice.id, alice.sessionId, alice.deviceId],
      );
      const pending = `insert into private.pending_uploads
          (user_id, device_id, token_sha256, file_name, mime_type, size_bytes, sha256, storage_path, prepared_at, window_ends_at)
        values ($1, $2, $3, 'a.pdf', 'application/pdf', 1048576, $3, $4, $5::timestamptz, private.upload_window_end($5::timestamptz, 1048576))`;
      await s.owner(pending, [alice.id, alice.deviceId, sha256Of(3), 'alice/stale.pdf', new Date(Date.now() - 3_600_000)]);
      await s.owner(pending, [alice.id, alice.deviceId, sha256Of(4), 'alice/fresh.pdf', new Date()]);

      const [{ r }] = await s.owner('select private.clean_up_expired() as r');
      assert.deepEqual(r, { nonces: 1, uploadTokens: 1, uploadWindows: 1 });
      assert.deepEqual(await s.owner('select storage_path from private.pending_uploads'), [{ storage_path: 'alice/fresh.pdf' }]);
      assert.deepEqual(await s.owner('select bucket, path from private.file_removals'), [{ bucket: 'uploads', path: 'alice/stale.pdf' }]);
    });
  });

  test('an upload window is 300 s plus 6 s per MiB, at most 6 600 s', async () => {
    await db.scenario(async (s) => {
      const seconds = await s.owner(
        `select size, extract(epoch from private.upload_window_end(t0, size) - t0)::int as s
           from (values (1048576::bigint), (104857600), (10737418240)) v (size), (select now() as t0) n order by size`,
      );
      assert.deepEqual(seconds.map((r) => r.s), [306, 900, 6600]);
    });
  });
});
