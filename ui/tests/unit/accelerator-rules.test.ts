import { describe, expect, test } from 'vitest';
import {
  PASSWORD_ALPHABET,
  cacheNames,
  canConnect,
  clearNeedsRunning,
  clearPrefixes,
  generatePassword,
  hitRate,
  manualInstallCommand,
  percentOf,
  statusSummary,
  validEndpoint,
} from '../../src/create/accelerator/acceleratorRules';
import type { AcceleratorView } from '../../src/bridge/types';
import { signatureLine } from '../../src/create/accelerator/SetupWizard';

const view = (over: Partial<AcceleratorView> = {}): AcceleratorView => ({
  platform: 'linux',
  local: true,
  installed: true,
  running: true,
  version: '1.9.0+g0a1b2',
  endpoint: '127.0.0.1:10080',
  termsAccepted: true,
  linkedCount: 0,
  projects: [],
  service: { state: 'running' },
  ...over,
});

describe('status summary', () => {
  test.each([
    ['no status', null, 'muted', 'Checking', 'Looking for Unity Accelerator on this PC.'],
    ['remote answering', view({ local: false, installed: false, endpoint: '10.0.0.2:10080' }), 'info', 'Using 10.0.0.2:10080', 'An Accelerator on another machine answers.'],
    ['remote silent', view({ local: false, installed: false, running: false, endpoint: '10.0.0.2:10080' }), 'attention', '10.0.0.2:10080 is not answering', /could not be reached/],
    ['not installed', view({ installed: false, running: false, endpoint: null }), 'muted', 'Not installed', 'Unity Accelerator was not found on this PC.'],
    ['running, build suffix dropped', view(), 'info', 'Running v1.9.0', 'Listening on 127.0.0.1:10080.'],
    ['pending', view({ running: false, service: { state: 'pending' } }), 'attention', 'Starting or stopping v1.9.0', /^Nothing answers on its port/],
    ['stopped', view({ running: false, service: { state: 'stopped' } }), 'attention', 'Installed, not running v1.9.0', /^The service is stopped/],
    ['no version', view({ running: false, version: null, service: null }), 'attention', 'Installed, not running', /^Nothing answers/],
  ])('%s', (_name, status, tone, title, detail) => {
    const s = statusSummary(status);
    expect(s.tone).toBe(tone);
    expect(s.title).toBe(title);
    if (detail instanceof RegExp) expect(s.detail).toMatch(detail);
    else expect(s.detail).toBe(detail);
  });

  test('a remote endpoint can connect without an install; a local one without an install cannot', () => {
    expect(canConnect(view({ local: false, installed: false, endpoint: '10.0.0.2:10080' }))).toBe(true);
    expect(canConnect(view({ installed: false, endpoint: '10.0.0.2:10080' }))).toBe(false);
    expect(canConnect(null)).toBe(false);
  });
});

describe('dashboard password', () => {
  test('twenty characters of the alphabet, every time', () => {
    for (let i = 0; i < 200; i++) expect(generatePassword()).toMatch(/^[A-HJ-NP-Za-km-z2-9]{20}$/);
    expect(PASSWORD_ALPHABET).toHaveLength(57);
  });

  test('bytes above the last whole multiple of 57 are drawn again instead of wrapping', () => {
    // 228 is 4 × 57: 228 to 255 would map to the first 28 characters a fifth time.
    const source = [228, 255, 0, 56, 57, 227];
    let at = 0;
    const fill = (bytes: Uint8Array) => {
      for (let i = 0; i < bytes.length; i++) bytes[i] = source[at++ % source.length];
    };
    expect(generatePassword(20, fill)).toBe('A9'.repeat(10));
  });
});

test.each([
  ['', true],
  ['192.168.1.20:10080', true],
  ['accel.local:1', true],
  ['host:123456', false],
  ['host', false],
  ['host:', false],
  ['http://host:10080', false],
  ['ho st:10080', false],
  ['[::1]:10080', false],
  ['host:80/x', false],
])('address %j valid: %s', (text, valid) => {
  expect(validEndpoint(text)).toBe(valid);
});

test('storage figures', () => {
  expect(percentOf(5, 0)).toBe(0);
  expect(percentOf(5, 20)).toBe(25);
  expect(percentOf(50, 20)).toBe(100);
  expect(hitRate(0, 0)).toBeNull();
  expect(hitRate(2, 1)).toBe(67);
});

describe('cache clearing', () => {
  const projects = [
    { path: '/p/a', name: 'A', supported: true, linked: true, namespacePrefix: 'u6000', openInUnity: false, error: null },
    { path: '/p/b', name: 'B', supported: true, linked: true, namespacePrefix: 'solo', openInUnity: false, error: null },
    { path: '/p/c', name: 'C', supported: true, linked: true, namespacePrefix: 'u6000', openInUnity: false, error: null },
    { path: '/p/d', name: 'D', supported: true, linked: false, namespacePrefix: null, openInUnity: false, error: null },
    { path: '/p/e', name: 'E', supported: true, linked: true, namespacePrefix: 'u2022', openInUnity: false, error: null },
  ];
  const names = cacheNames(view({ projects }));

  test('names are grouped in first-seen order with their projects', () => {
    expect(names).toEqual([
      { prefix: 'u6000', projects: ['A', 'C'] },
      { prefix: 'solo', projects: ['B'] },
      { prefix: 'u2022', projects: ['E'] },
    ]);
  });

  test.each([
    ['shaders', ['u6000', 'u2022'], ['u6000', 'u2022']],
    ['artifacts', ['u6000', 'solo', 'u2022'], null],
    ['everything', ['u6000'], null],
  ] as const)('%s with %j ticked sends %j', (scope, ticked, sent) => {
    expect(clearPrefixes(scope, names, new Set(ticked))).toEqual(sent);
  });

  test('everything skips the running Accelerator only for a Windows service', () => {
    expect(clearNeedsRunning(view({ platform: 'linux' }), 'everything')).toBe(true);
    expect(clearNeedsRunning(view({ platform: 'windows' }), 'everything')).toBe(false);
    expect(clearNeedsRunning(view({ platform: 'windows', service: null }), 'everything')).toBe(true);
    expect(clearNeedsRunning(view({ platform: 'windows' }), 'shaders')).toBe(true);
  });
});

test.each([
  ['linux', '/home/ada/.cache/orvane/accelerator-1.9.run', 'sudo "/home/ada/.cache/orvane/accelerator-1.9.run" --mode text'],
  ['linux', null, null],
  ['linux', '/tmp/a "b" $HOME', 'sudo "/tmp/a \\"b\\" \\$HOME" --mode text'],
  ['macos', '/home/ada/.cache/orvane/accelerator-mac.dmg', 'sudo "/Volumes/Unity Accelerator/accelerator-mac.app/Contents/MacOS/installbuilder.sh" --mode text'],
  ['macos', null, null],
])('the %s command for %j', (platform, installerPath, command) => {
  const fileName = platform === 'macos' ? 'accelerator-mac.dmg' : 'accelerator-linux.run';
  const v = view({ platform, installerPath, release: { version: '1.9', date: '2026-01-01', url: 'https://x', fileName } });
  expect(manualInstallCommand(v, installerPath)).toBe(command);
});

test.each([
  ['a reason the native side gives as a clause', 'this platform does not check code signatures', 'Downloaded (7.00 MiB). This platform does not check code signatures.'],
  ['a reason that is a sentence already', 'Linux installers are not signed.', 'Downloaded (7.00 MiB). Linux installers are not signed.'],
  ['no reason', null, 'Downloaded (7.00 MiB).'],
])('an unchecked download with %s reads as whole sentences', (_name, reason, line) => {
  const answer = { path: '/k/accelerator.run', bytes: 7 * 1024 * 1024, signature: { state: 'unchecked' as const, signer: null, reason, unity: false } };
  expect(signatureLine(answer, '7.00 MiB')).toBe(line);
});
