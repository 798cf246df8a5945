import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from '../../src/App';
import { expiryTime, keyDate, offeredScopes } from '../../src/settings/creator/apiKeyRules';
import { installFakeBridge, type FakeBridge } from '../fake-bridge.js';

describe('API key rules', () => {
  it.each([
    [{ tags: [], staff: false }, []],
    [null, []],
    [{ tags: ['friend'] }, []],
    [{ tags: [], staff: true }, ['kiv_read', 'kiv_publish']],
    [{ tags: ['staff'] }, ['kiv_read', 'kiv_publish']],
    [{ tags: ['pz:creator'] }, ['kiv_read', 'kiv_publish']],
    [{ tags: ['studio'] }, ['kiv_read', 'kiv_publish']],
    [{ tags: ['pz:admin'] }, ['kiv_read', 'kiv_publish']],
  ])('profile %j is offered %j', (profile, scopes) => {
    expect(offeredScopes(profile)).toEqual(scopes);
  });

  it.each([
    [null, null],
    [30, '2026-03-31T12:00:00.000Z'],
    [365, '2027-03-01T12:00:00.000Z'],
  ])('%s days expires at %s', (days, iso) => {
    expect(expiryTime(days, Date.parse('2026-03-01T12:00:00Z'))).toBe(iso);
  });

  it('shows none and unreadable dates as they are', () => {
    expect(keyDate(null, 'never')).toBe('never');
    expect(keyDate('', '-')).toBe('-');
    expect(keyDate('soon', 'never')).toBe('soon');
  });
});

let fake: FakeBridge;
const signedIn = { authenticated: true, user_handle: 'ada#7' };
const settings = { default_install_dir: '/home/ada/Games', installed_apps: [], log_dir: '/l', notifications: { update_available: true, download_complete: true }, log_level: 'info', dev_mode: false, dev_api_base_url: null };
const prefs = {
  projectsDir: '/home/ada/Unity', prerelease: false, setupComplete: true, devRegistryUrl: '', registryUrl: 'https://registry.test',
  kivHome: '/home/ada/.kiv', approvedPublishers: ['same'], approvedRepositories: ['same'], cliKeyStored: false,
};
const record = (id: string, name: string, extra = {}) => ({
  id, name, prefix: `ovk_${id}`, scopes: ['kiv_read'], status: 'active', created_at: '2026-01-01T00:00:00Z', expires_at: null, last_used_at: null, revoked_at: null, ...extra,
});

beforeEach(() => {
  fake = installFakeBridge(window);
  fake.respond('current_session', signedIn);
  fake.respond('get_settings', settings);
  fake.respond('kiv_prefs', prefs);
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

async function openSection(section: string) {
  render(<App />);
  const nav = await screen.findByRole('navigation', { name: 'Main' });
  await userEvent.click(within(nav).getByRole('button', { name: 'Settings' }));
  const tabs = await screen.findByRole('navigation', { name: 'Settings sections' });
  await userEvent.click(within(tabs).getByRole('button', { name: section }));
}

const keysCard = () => screen.getByRole('region', { name: 'API keys' });

async function openForm() {
  await userEvent.click(await within(keysCard()).findByRole('button', { name: 'New key' }));
  return within(keysCard());
}

describe('Creator section', () => {
  it('shows the preferences, both approved sources as rows of their own kind, and withdraws one', async () => {
    fake.handle('kiv_revoke_approval', () => ({ ...prefs, approvedRepositories: [] }));
    await openSection('Creator');
    const sources = await screen.findByRole('region', { name: 'Approved sources' });
    await within(sources).findByText('Repository');
    expect(within(sources).getByText('Publisher')).toBeInTheDocument();
    expect(within(sources).getAllByText('same')).toHaveLength(2);
    expect(screen.getByRole('button', { name: 'Run setup again' })).toBeInTheDocument();
    await userEvent.click(within(sources).getAllByRole('button', { name: 'Withdraw' })[0]);
    expect(fake.callsOf('kiv_revoke_approval')).toEqual([{ key: 'repo:same' }]);
    await waitFor(() => expect(within(sources).queryByText('Repository')).toBeNull());
  });

  it('a failed preference command keeps the preferences and says why', async () => {
    fake.fail('kiv_set_prefs', 'config.json is read-only');
    await openSection('Creator');
    await userEvent.click(await screen.findByRole('switch', { name: 'Offer prerelease versions' }));
    expect(await screen.findByText('config.json is read-only')).toBeInTheDocument();
    expect(screen.getByRole('switch', { name: 'Offer prerelease versions' })).not.toBeChecked();
  });

  it('without a creator tag or staff offers no scope and cannot create a key', async () => {
    fake.respond('fetch_profile', { id: 'u', username: 'ada', tags: ['friend'], staff: false });
    await openSection('Creator');
    const card = await openForm();
    await userEvent.type(card.getByRole('textbox', { name: 'Name' }), 'CI');
    expect(card.getByText('Package scopes need the studio, member or pz:creator tag on your account.')).toBeInTheDocument();
    expect(card.queryAllByRole('checkbox')).toHaveLength(0);
    expect(card.getByRole('button', { name: 'Create key' })).toBeDisabled();
  });

  it('staff gets both package scopes with kiv_read ticked, and the expiry choices are sent as times', async () => {
    fake.respond('fetch_profile', { id: 'u', username: 'ada', tags: [], staff: true });
    await openSection('Creator');
    let card = await openForm();
    await waitFor(() => expect(card.getAllByRole('checkbox')).toHaveLength(2));
    expect(card.getByRole('checkbox', { name: /Read packages/ })).toBeChecked();
    expect(card.getByRole('checkbox', { name: /Publish packages/ })).not.toBeChecked();
    await userEvent.type(card.getByRole('textbox', { name: 'Name' }), ' CI ');
    await userEvent.click(card.getByRole('radio', { name: 'Never' }));
    await userEvent.click(card.getByRole('button', { name: 'Create key' }));
    await card.findByText('Key created: CI');

    card = await openForm();
    await userEvent.type(card.getByRole('textbox', { name: 'Name' }), 'Year');
    const before = Date.now();
    await userEvent.click(card.getByRole('button', { name: 'Create key' }));
    await card.findByText('Key created: Year');
    const [never, year] = fake.callsOf('create_api_key');
    expect(never).toEqual({ name: 'CI', scopes: ['kiv_read'], expiresAt: null });
    const ahead = Date.parse(year.expiresAt) - before;
    expect(ahead).toBeGreaterThanOrEqual(365 * 86_400_000);
    expect(ahead).toBeLessThan(365 * 86_400_000 + 60_000);
  });

  it('stores the new key for kiv, and revoking that key closes its panel', async () => {
    fake.respond('fetch_profile', { id: 'u', username: 'ada', tags: ['member'] });
    fake.respond('list_api_keys', [record('old', 'Laptop')]);
    fake.respond('create_api_key', { key: 'ovk_abcdefgh_secret', api_key: record('new', 'CI') });
    fake.respond('revoke_api_key', record('new', 'CI', { status: 'revoked' }));
    await openSection('Creator');
    const card = await openForm();
    await userEvent.type(card.getByRole('textbox', { name: 'Name' }), 'CI');
    await userEvent.click(card.getByRole('button', { name: 'Create key' }));
    expect(await card.findByRole('textbox', { name: 'New API key' })).toHaveValue('ovk_abcdefgh_secret');
    await userEvent.click(card.getByRole('button', { name: 'Use this key for kiv on this computer' }));
    expect(await card.findByRole('button', { name: 'Stored for kiv' })).toBeDisabled();
    expect(fake.callsOf('store_kiv_cli_key')).toEqual([{ key: 'ovk_abcdefgh_secret' }]);
    expect(keysCard()).toHaveTextContent('kiv on this computer uses ovk_abcd...');

    // The new key is listed first; its Revoke asks, then closes the result panel.
    const prefixes = card.getAllByText(/^ovk_\w+\.\.\.$/).map((n) => n.textContent);
    expect(prefixes).toEqual(['ovk_new...', 'ovk_old...']);
    await userEvent.click(card.getAllByRole('button', { name: 'Revoke' })[0]);
    expect(card.getByRole('button', { name: 'Keep' })).toBeInTheDocument();
    await userEvent.click(card.getAllByRole('button', { name: 'Revoke' })[0]);
    await waitFor(() => expect(card.queryByText('Key created: CI')).toBeNull());
    expect(fake.callsOf('revoke_api_key')).toEqual([{ id: 'new' }]);
    expect(card.getByText('revoked')).toBeInTheDocument();
  });

  it('signed out shows the hint and calls no key command', async () => {
    fake.respond('current_session', { authenticated: false, user_handle: null });
    fake.respond('get_config', { ...(await window.__ORVANE__!.invoke('get_config') as object), require_login: false });
    await openSection('Creator');
    expect(await screen.findByText('Sign in to manage API keys.')).toBeInTheDocument();
    expect(fake.callsOf('list_api_keys')).toEqual([]);
    expect(fake.callsOf('kiv_cli_key_status')).toEqual([]);
  });
});

describe('KIV registry card', () => {
  it('validates the address, saves it trimmed and clears it when empty', async () => {
    fake.respond('get_settings', { ...settings, dev_mode: true });
    fake.respond('kiv_prefs', { ...prefs, devRegistryUrl: 'http://127.0.0.1:8787' });
    fake.handle('kiv_set_prefs', (a: { update: { devRegistryUrl: string } }) => ({ ...prefs, devRegistryUrl: a.update.devRegistryUrl }));
    await openSection('Developer');
    const field = await screen.findByRole('textbox', { name: 'KIV registry URL' });
    await waitFor(() => expect(field).toHaveValue('http://127.0.0.1:8787'));
    const card = within(screen.getByRole('region', { name: 'KIV registry' }));
    expect(card.getByRole('button', { name: 'Save' })).toBeDisabled();

    await userEvent.clear(field);
    await userEvent.type(field, 'ftp://mirror.test');
    expect(card.getByText('Use an http(s) URL.')).toBeInTheDocument();
    expect(field).toHaveAttribute('aria-invalid', 'true');
    expect(card.getByRole('button', { name: 'Save' })).toBeDisabled();

    await userEvent.clear(field);
    await userEvent.type(field, '  HTTPS://Reg.example.test  ');
    await userEvent.click(card.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(card.queryByRole('button', { name: 'Save' })).toBeDisabled());

    await userEvent.clear(field);
    expect(card.queryByText('Use an http(s) URL.')).toBeNull();
    await userEvent.click(card.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(card.queryByRole('button', { name: 'Clear' })).toBeNull());
    expect(fake.callsOf('kiv_set_prefs')).toEqual([{ update: { devRegistryUrl: 'HTTPS://Reg.example.test' } }, { update: { devRegistryUrl: '' } }]);
  });

  it('shows the refusal under the field', async () => {
    fake.respond('get_settings', { ...settings, dev_mode: true });
    fake.fail('kiv_set_prefs', 'the registry override must be https, or plain http on this machine (localhost)');
    await openSection('Developer');
    const field = await screen.findByRole('textbox', { name: 'KIV registry URL' });
    await userEvent.type(field, 'http://reg.lan');
    await act(async () => userEvent.click(within(screen.getByRole('region', { name: 'KIV registry' })).getByRole('button', { name: 'Save' })));
    expect(await screen.findByText(/the registry override must be https/)).toBeInTheDocument();
  });
});
