// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';

import { initialAppState } from '../app/state';
import { saveExportFont } from '../documents/export/export_font';
import { exportContextWithFont } from './services';

const profile = { id: '6f1f4a36-8d0e-4c55-9a51-1f0b7f1c2d3e', username: 'asha', displayName: 'Asha Rao', role: 'user' as const, domainId: 'QQV' };

describe('the export context of files made from answers', () => {
  afterEach(() => localStorage.clear());

  it("carries the person's font for created files, and only that person's", async () => {
    expect(await saveExportFont(profile.id, 'Georgia', localStorage)).toBe(true);
    const mine = await exportContextWithFont({ ...initialAppState(), profile }, 'Answer');
    expect(mine.font).toBe('Georgia');
    const someoneElse = await exportContextWithFont({ ...initialAppState(), profile: { ...profile, id: '0b7f1c2d-3e6f-4a36-8d0e-4c559a511f1f' } }, 'Answer');
    expect(someoneElse.font).toBe('Calibri');
  });

  it('has no font before anyone is signed in', async () => {
    const context = await exportContextWithFont(initialAppState(), 'Answer');
    expect(context.font).toBeUndefined();
    expect(context.answerText).toBe('Answer');
  });
});
