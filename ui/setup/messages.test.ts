import { describe, expect, it } from 'vitest';

import { AppError, HOST_CODES, messageFor } from '../bridge/errors';
import { failureMessage, type FailureContext } from './messages';

const CONTEXTS: FailureContext[] = [
  'wizard',
  'account',
  'projects',
  'run_cloud',
  'run_self_hosted',
  'admin_create',
  'admin_register',
  'sign_in',
];
const internal = messageFor('INTERNAL');

describe('failure messages', () => {
  it('has a message of its own for every provisioning code on every page', () => {
    for (const context of CONTEXTS) {
      for (const code of HOST_CODES.filter((c) => c !== 'INTERNAL')) {
        const { text } = failureMessage(code, context);
        expect(text, `${code} in ${context}`).not.toBe(internal);
        expect(text.length).toBeGreaterThan(10);
      }
    }
  });

  it('never shows the PC connection-code text for an invalid set-up value', () => {
    for (const context of ['run_cloud', 'run_self_hosted'] as const) {
      expect(failureMessage('INVALID_CODE', context).text).not.toBe(messageFor('INVALID_CODE'));
    }
  });

  it.each([
    ['SUPABASE_ACCESS_NEEDED', 'run_cloud', 'reconnect_account'],
    ['SUPABASE_ACCESS_NEEDED', 'run_self_hosted', 'change_server'],
    ['SETUP_DONE', 'run_cloud', 'change_project'],
    ['SUPABASE_FREE_LIMIT', 'run_cloud', 'change_project'],
    ['PROJECT_NOT_READY', 'run_cloud', 'retry'],
    ['SUPABASE_UNREACHABLE', 'run_self_hosted', 'retry'],
    ['SETUP_DONE', 'admin_create', 'register_pc'],
    ['CANCELLED', 'account', 'none'],
    ['INVALID_CREDENTIALS', 'admin_register', 'none'],
  ] as const)('offers the way on after %s in %s', (code, context, action) => {
    expect(failureMessage(new AppError(code), context).action).toBe(action);
  });

  it('reads the service key as the culprit on an own server and the account on the cloud', () => {
    expect(failureMessage('SUPABASE_ACCESS_NEEDED', 'run_self_hosted').text).toMatch(/service key/);
    expect(failureMessage('SUPABASE_ACCESS_NEEDED', 'run_cloud').text).toBe(messageFor('SUPABASE_ACCESS_NEEDED'));
  });

  it('shows the internal message for anything that is not a code', () => {
    expect(failureMessage(new Error('socket closed at 0x7f'), 'run_cloud')).toEqual({
      code: 'INTERNAL',
      text: internal,
      action: 'retry',
    });
  });
});
