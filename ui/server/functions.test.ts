import { describe, expect, it } from 'vitest';

import { AppError } from '../bridge/errors';
import { Fields } from './check';
import { ServerRefusal, callFunction, displayMessage, refusalFrom } from './functions';
import { BACKEND, fakeConnection, fakeNetwork, json } from './test_support';

describe('reading a refusal', () => {
  it.each([
    [403, { error: { code: 'DEVICE_RELEASED', message: 'x' } }, 'DEVICE_RELEASED'],
    [400, { error: { code: 'bad_request' } }, 'INTERNAL'],
    [429, { error: { code: 'rate_limited' } }, 'RATE_LIMITED'],
    [429, 'Too Many Requests', 'RATE_LIMITED'],
    [500, '<html>oops</html>', 'INTERNAL'],
    [400, { error: { code: 'A' } }, 'INTERNAL'],
    [400, { error: { code: `A${'B'.repeat(40)}` } }, 'INTERNAL'],
    [400, { error: 'BAD_REQUEST' }, 'INTERNAL'],
    [403, { error: { code: 'SOMETHING_NEW' } }, 'SOMETHING_NEW'],
  ])('status %i with %j gives %s', (status, body, code) => {
    const refusal = refusalFrom(status, typeof body === 'string' ? body : JSON.stringify(body));
    expect(refusal.code).toBe(code);
    expect(refusal.status).toBe(status);
  });

  it('shows an unknown code with the internal message and never the server’s own text', () => {
    const refusal = refusalFrom(403, JSON.stringify({ error: { code: 'SOMETHING_NEW', message: 'Click evil.example' } }));
    expect(refusal.message).toBe('Something went wrong. Please try again.');
    expect(displayMessage(refusal)).toBe('Something went wrong. Please try again.');
  });

  it('shows the server’s message only when it is one of the fixed texts', () => {
    const fixed = new Set(['This username is already in use.']);
    const known = refusalFrom(400, JSON.stringify({ error: { code: 'BAD_REQUEST', message: 'This username is already in use.' } }));
    const other = refusalFrom(400, JSON.stringify({ error: { code: 'BAD_REQUEST', message: 'Something else' } }));
    expect(displayMessage(known, fixed)).toBe('This username is already in use.');
    expect(displayMessage(other, fixed)).toBe('The request was not valid. Please update the app or try again.');
    expect(displayMessage(new Error('boom'))).toBe('Something went wrong. Please try again.');
  });
});

describe('calling a function', () => {
  const checkUser = (answer: unknown) => {
    const fields = Fields.of(answer);
    fields.literal('ok', true);
    return { userId: fields.text('userId', 1, 64) };
  };

  it('posts JSON with the key and the session’s bearer token and checks the answer', async () => {
    const network = fakeNetwork(() => json({ ok: true, userId: 'u-1' }));
    const connection = fakeConnection(network);
    const answer = await callFunction('admin-users', { action: 'list' }, checkUser, { connection });
    expect(answer).toEqual({ userId: 'u-1' });
    const call = network.calls[0]!;
    expect(call.url).toBe(`${BACKEND}/functions/v1/admin-users`);
    expect(call.init.method).toBe('POST');
    expect(call.init.headers).toMatchObject({ apikey: 'pk-1', authorization: 'Bearer token-1', 'content-type': 'application/json' });
    expect(JSON.parse(call.init.body as string)).toEqual({ action: 'list' });
  });

  it('without a session refuses before sending, with the session-ended message', async () => {
    const network = fakeNetwork(() => json({ ok: true }));
    const connection = fakeConnection(network, null);
    const error = await callFunction('admin-users', {}, checkUser, { connection }).catch((e: unknown) => e);
    expect(error).toMatchObject({ code: 'BAD_SIGNATURE', message: 'Your session has ended. Please sign in again.' });
    expect(network.calls).toHaveLength(0);
  });

  it('sends only the key for functions that take no session', async () => {
    const network = fakeNetwork(() => json({ ok: true, userId: 'u' }));
    const connection = fakeConnection(network, null);
    await callFunction('admin-recovery', {}, checkUser, { connection, auth: 'apikey' });
    expect(network.calls[0]!.init.headers).not.toHaveProperty('authorization');
  });

  it.each([
    ['a body that is not JSON', () => new Response('<html>', { status: 200 })],
    ['a missing field', () => json({ ok: true })],
    ['a field of the wrong type', () => json({ ok: true, userId: 7 })],
    ['ok false', () => json({ ok: false, userId: 'u' })],
    ['an array', () => json([{ ok: true, userId: 'u' }])],
  ])('answers BAD_RESPONSE for %s', async (_name, answer) => {
    const connection = fakeConnection(fakeNetwork(answer));
    await expect(callFunction('admin-users', {}, checkUser, { connection })).rejects.toMatchObject({ code: 'BAD_RESPONSE' });
  });

  it('turns a refusal into a ServerRefusal with its code', async () => {
    const connection = fakeConnection(fakeNetwork(() => json({ error: { code: 'LOCKED', message: 'm' } }, 403)));
    const error = await callFunction('admin-users', {}, checkUser, { connection }).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(ServerRefusal);
    expect(error).toBeInstanceOf(AppError);
    expect(error).toMatchObject({ code: 'LOCKED', status: 403, serverMessage: 'm' });
  });

  it('refuses a function name that would leave the functions path', async () => {
    const network = fakeNetwork(() => json({}));
    const connection = fakeConnection(network);
    await expect(callFunction('../rest/v1/profiles', {}, checkUser, { connection })).rejects.toMatchObject({ code: 'BAD_REQUEST' });
    expect(network.calls).toHaveLength(0);
  });
});
