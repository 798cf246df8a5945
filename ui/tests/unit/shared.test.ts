import { beforeEach, describe, expect, it, vi } from 'vitest';
import { confirmDialog } from '../../src/lib/dialogs';
import { notifyDesktop, resetNotificationPermission } from '../../src/lib/notify';
import { installFakeBridge, type FakeBridge } from '../fake-bridge.js';

let fake: FakeBridge;
beforeEach(() => {
  fake = installFakeBridge(window);
  resetNotificationPermission();
});

describe('confirmDialog', () => {
  it.each([
    ['no labels: the platform pair', {}, { okLabel: 'OK', cancelLabel: 'Cancel' }],
    ['only an OK label', { okLabel: 'Uninstall' }, { okLabel: 'Uninstall', cancelLabel: 'Cancel' }],
    ['only a cancel label', { cancelLabel: 'Keep' }, { okLabel: 'Ok', cancelLabel: 'Keep' }],
    ['both', { okLabel: 'Remove', cancelLabel: 'Keep' }, { okLabel: 'Remove', cancelLabel: 'Keep' }],
  ])('%s', async (_name, options, labels) => {
    await confirmDialog('Uninstall it?', { title: 'Uninstall', kind: 'warning', ...options });
    expect(fake.callsOf('plugin:dialog|message')).toEqual([{ message: 'Uninstall it?', title: 'Uninstall', kind: 'warning', ...labels }]);
  });

  it.each([true, false])('answers the choice (%s)', async (choice) => {
    fake.respond('plugin:dialog|message', choice);
    expect(await confirmDialog('Sure?')).toBe(choice);
  });
});

describe('notifyDesktop', () => {
  const notices = () => fake.callsOf('plugin:notification|notify');

  it.each([
    ['granted natively', true, 'granted', ['plugin:notification|is_permission_granted', 'plugin:notification|notify']],
    ['not granted, then allowed', false, 'granted', ['plugin:notification|is_permission_granted', 'plugin:notification|request_permission', 'plugin:notification|notify']],
    ['not granted and refused', false, 'denied', ['plugin:notification|is_permission_granted', 'plugin:notification|request_permission']],
  ] as [string, boolean, string, string[]][])('%s', async (_name, native, answer, commands) => {
    fake.respond('plugin:notification|is_permission_granted', native);
    fake.respond('plugin:notification|request_permission', answer);
    await notifyDesktop('Download complete', 'Game 1.0 is installed and ready to launch.');
    await vi.waitFor(() => expect(fake.calls.map((c) => c.command)).toEqual(commands));
  });

  it('sends title and body, and remembers a granted permission', async () => {
    await notifyDesktop('Update available', 'Game 2 is ready to download.');
    await notifyDesktop('Launcher');
    await vi.waitFor(() =>
      expect(notices()).toEqual([
        { options: { body: 'Game 2 is ready to download.', title: 'Update available' } },
        { options: { title: 'Launcher' } },
      ]),
    );
    expect(fake.callsOf('plugin:notification|is_permission_granted')).toHaveLength(1);
  });

  it('only logs a failure', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    fake.fail('plugin:notification|is_permission_granted', 'Command plugin:notification|is_permission_granted not allowed by ACL');
    await expect(notifyDesktop('x')).resolves.toBeUndefined();
    expect(log).toHaveBeenCalledWith('notification failed', 'Command plugin:notification|is_permission_granted not allowed by ACL');
    log.mockRestore();
  });
});
