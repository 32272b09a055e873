// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';

import { refusalFrom } from '../../server/functions';
import { dialog, field, flush, mount, press, type, unmountAll } from '../test_support';
import { Level2Dialog, ReasonDialog } from './ReasonDialog';

afterEach(unmountAll);

const refusal = (code: string, message: string) => refusalFrom(400, JSON.stringify({ error: { code, message } }));

describe('the reason confirmation', () => {
  it('refuses a short reason before calling, keeps the dialog on a refusal and clears the Level-2 password', async () => {
    const onConfirm = vi.fn(async () => {
      throw refusal('LEVEL2_INVALID', 'wrong');
    });
    const onClose = vi.fn();
    mount(<ReasonDialog title="Generate new codes" confirmLabel="Generate new codes" minLength={3} level2 onConfirm={onConfirm} onClose={onClose} />);
    const box = dialog('Generate new codes')!;
    expect(box).not.toBeNull();

    type(box, 'Reason', ' ab ');
    type(box, 'Your Level-2 password', 'secret');
    press(box, 'Generate new codes');
    expect(box.textContent).toContain('Please give a reason on one line (3–200 characters).');
    expect(onConfirm).not.toHaveBeenCalled();

    type(box, 'Reason', ' lost envelope ');
    press(box, 'Generate new codes');
    await flush();
    expect(onConfirm).toHaveBeenCalledWith('lost envelope', 'secret');
    expect(dialog('Generate new codes')).not.toBeNull();
    expect(box.querySelector('[role="alert"]')?.textContent).toContain('The Level-2 password is incorrect.');
    expect(field(box, 'Your Level-2 password').value).toBe('');
    expect(field(box, 'Reason').value).toBe(' lost envelope ');
    expect(onClose).not.toHaveBeenCalled();
  });

  it('shows a passed-through server text and closes after a success', async () => {
    let attempt = 0;
    const onConfirm = vi.fn(async () => {
      attempt += 1;
      if (attempt === 1) throw refusal('BAD_REQUEST', 'At least one active Admin must remain.');
    });
    const onClose = vi.fn();
    mount(<ReasonDialog title="Disable ravi" text="The user is signed out at once." confirmLabel="Disable" onConfirm={onConfirm} onClose={onClose} />);
    const box = dialog('Disable ravi')!;
    type(box, 'Reason', 'left');
    press(box, 'Disable');
    await flush();
    expect(box.textContent).toContain('At least one active Admin must remain.');
    expect(onClose).not.toHaveBeenCalled();
    press(box, 'Disable');
    await flush();
    expect(onConfirm).toHaveBeenLastCalledWith('left');
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('asks only the Level-2 password where no reason is needed', async () => {
    const onConfirm = vi.fn(async () => undefined);
    const onClose = vi.fn();
    mount(<Level2Dialog title="Generate recovery codes" confirmLabel="Generate" onConfirm={onConfirm} onClose={onClose} />);
    const box = dialog('Generate recovery codes')!;
    press(box, 'Generate');
    expect(box.textContent).toContain('Enter your Level-2 password (up to 72 characters).');
    type(box, 'Your Level-2 password', 'x'.repeat(73));
    press(box, 'Generate');
    expect(onConfirm).not.toHaveBeenCalled();
    type(box, 'Your Level-2 password', 'Level2pass1');
    press(box, 'Generate');
    await flush();
    expect(onConfirm).toHaveBeenCalledWith('Level2pass1');
    expect(onClose).toHaveBeenCalled();
  });
});
