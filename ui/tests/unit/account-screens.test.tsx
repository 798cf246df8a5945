import { act, render, renderHook, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from '../../src/App';
import { resetFailedPictures } from '../../src/components/Avatar';
import { LOCAL_DEV_API_BASE_URL } from '../../src/lib/endpoints';
import { useTimedFlag } from '../../src/lib/useTimedFlag';
import { installFakeBridge, type FakeBridge } from '../fake-bridge.js';

let fake: FakeBridge;
const signedIn = { authenticated: true, user_handle: 'ada#7' };
const devSettings = (override: string | null) => ({ dev_mode: true, dev_api_base_url: override });

beforeEach(() => {
  fake = installFakeBridge(window);
  resetFailedPictures();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

const logIn = async () => userEvent.click(await screen.findByRole('button', { name: /Log in/ }));

// The spinners shown, which are drawn with the animate-spin class.
const spinners = () => document.querySelectorAll('svg.animate-spin').length;

describe('sign-in screen', () => {
  it.each([
    [false, 'Sign-in link', "Your browser didn't open. Copy this link into it to sign in.", 'Try again', 0],
    [true, "Browser didn't open? Use this link", 'Complete sign-in in your browser, then return here.', 'Waiting for browser…', 1],
  ])('with the browser opened %s labels the link "%s"', async (opened, label, hint, button, spinning) => {
    fake.respond('begin_login', { url: 'https://orvane.test/login?state=s1', opened });
    render(<App />);
    await logIn();
    const field = await screen.findByRole('textbox', { name: 'Sign-in link' });
    expect(field).toHaveValue('https://orvane.test/login?state=s1');
    expect(field).toHaveAttribute('readonly');
    expect(screen.getByText(label, { selector: 'label' })).toBeInTheDocument();
    expect(screen.getByText(hint)).toBeInTheDocument();
    // Nothing waits on a browser that did not open: no spinner, and another try instead.
    expect(screen.getByRole('button', { name: button })).toHaveProperty('disabled', opened);
    expect(spinners()).toBe(spinning);
  });

  it('a browser that did not open can be tried again, which asks for a new link', async () => {
    fake.respond('begin_login', { url: 'https://orvane.test/login?state=one', opened: false });
    render(<App />);
    await logIn();
    fake.respond('begin_login', { url: 'https://orvane.test/login?state=two', opened: true });
    await userEvent.click(await screen.findByRole('button', { name: 'Try again' }));
    await waitFor(() => expect(screen.getByRole('textbox', { name: 'Sign-in link' })).toHaveValue('https://orvane.test/login?state=two'));
    expect(fake.callsOf('begin_login')).toHaveLength(2);
    expect(screen.getByRole('button', { name: 'Waiting for browser…' })).toBeDisabled();
  });

  it('says when the store does not answer, and logs in again from there', async () => {
    const silent = "Can't reach the Orvane store. Check your connection, then try again.";
    fake.fail('begin_login', silent);
    render(<App />);
    await logIn();
    expect(await screen.findByText(silent)).toBeInTheDocument();
    expect(spinners()).toBe(0);
    expect(screen.getByRole('heading', { name: 'Sign in to play' })).toBeInTheDocument();
    fake.respond('begin_login', { url: 'https://orvane.test/login?state=s1', opened: true });
    await logIn();
    expect(await screen.findByRole('heading', { name: 'Finish in your browser' })).toBeInTheDocument();
    expect(screen.queryByText(silent)).toBeNull();
  });

  it('says the store is out of reach before "Log in" is pressed, and no more once it answers', async () => {
    const silent = "Can't reach the Orvane store. Check your connection, then try again.";
    fake.respond('sign_in_reachable', { reachable: false, message: silent });
    render(<App />);
    expect(await screen.findByTestId('sign-in-unreachable')).toHaveTextContent(silent);
    expect(fake.callsOf('begin_login')).toEqual([]);
    // The window comes back to the front with the connection back: asked again.
    fake.respond('sign_in_reachable', { reachable: true, message: null });
    act(() => void window.dispatchEvent(new Event('focus')));
    await waitFor(() => expect(screen.queryByTestId('sign-in-unreachable')).toBeNull());
    expect(fake.callsOf('sign_in_reachable').length).toBeGreaterThanOrEqual(2);
    // Out of reach again: "Log in" still tries, and while the attempt runs the notice waits.
    fake.respond('sign_in_reachable', { reachable: false, message: silent });
    act(() => void window.dispatchEvent(new Event('focus')));
    expect(await screen.findByTestId('sign-in-unreachable')).toBeInTheDocument();
    await logIn();
    expect(await screen.findByRole('heading', { name: 'Finish in your browser' })).toBeInTheDocument();
    expect(screen.queryByTestId('sign-in-unreachable')).toBeNull();
  });

  it('copies the link, and a new attempt shows "Copy" again', async () => {
    const user = userEvent.setup();
    fake.respond('begin_login', { url: 'https://orvane.test/login?state=one', opened: false });
    render(<App />);
    await user.click(await screen.findByRole('button', { name: /Log in/ }));
    await user.click(await screen.findByRole('button', { name: 'Copy' }));
    expect(await screen.findByRole('button', { name: 'Copied' })).toBeInTheDocument();
    expect(await navigator.clipboard.readText()).toBe('https://orvane.test/login?state=one');
    await user.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(fake.callsOf('cancel_login')).toHaveLength(1);
    fake.respond('begin_login', { url: 'https://orvane.test/login?state=two', opened: false });
    await user.click(await screen.findByRole('button', { name: /Log in/ }));
    await waitFor(() => expect(screen.getByRole('textbox', { name: 'Sign-in link' })).toHaveValue('https://orvane.test/login?state=two'));
    expect(screen.getByRole('button', { name: 'Copy' })).toBeInTheDocument();
  });

  it('a copied mark lasts its time', () => {
    vi.useFakeTimers();
    try {
      const { result } = renderHook(() => useTimedFlag(2000));
      act(() => result.current[1]());
      expect(result.current[0]).toBe(true);
      act(() => vi.advanceTimersByTime(1999));
      expect(result.current[0]).toBe(true);
      act(() => vi.advanceTimersByTime(1));
      expect(result.current[0]).toBe(false);
    } finally {
      vi.useRealTimers();
    }
  });

  it('shows a sign-in that finished with an error under the button', async () => {
    render(<App />);
    await logIn();
    await screen.findByRole('heading', { name: 'Finish in your browser' });
    act(() => void fake.emit('login-finished', { session: { authenticated: false, user_handle: null }, error: 'The sign-in link expired.', warning: null }));
    expect(await screen.findByText('The sign-in link expired.')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: /Log in/ })).toBeEnabled();
  });

  it('offers the developer endpoint reset only in developer mode with an override', async () => {
    fake.respond('get_settings', devSettings('http://127.0.0.1:8080'));
    fake.respond('set_dev_endpoint', devSettings(null));
    render(<App />);
    expect(await screen.findByText('http://127.0.0.1:8080')).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Reset to production' }));
    await waitFor(() => expect(screen.queryByText('Developer endpoint:')).not.toBeInTheDocument());
    expect(fake.callsOf('set_dev_endpoint')).toEqual([{ baseUrl: null }]);
  });
});

describe('sign-in settings menu', () => {
  const openMenu = async () => {
    await userEvent.click(await screen.findByRole('button', { name: 'Sign-in settings' }));
    return screen.findByRole('menu', { name: 'Sign-in settings' });
  };

  it('outside developer mode offers no skipping and no endpoints', async () => {
    render(<App />);
    const menu = await openMenu();
    expect(within(menu).getByText('v0.6.37')).toBeInTheDocument();
    expect(within(menu).queryByRole('menuitem', { name: /Skip sign in/ })).toBeNull();
    expect(within(menu).queryByRole('group', { name: 'API endpoint' })).toBeNull();
    await userEvent.keyboard('{Escape}');
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it('names the gear in a tooltip of its own while its menu is closed, and none over the open menu', async () => {
    render(<App />);
    const gear = await screen.findByRole('button', { name: 'Sign-in settings' });
    // No tooltip of the window's: that one would stay where it was shown, over the opened menu.
    expect(gear).not.toHaveAttribute('title');
    expect(screen.queryByRole('tooltip')).toBeNull();
    await userEvent.hover(gear);
    expect(screen.getByRole('tooltip')).toHaveTextContent(/^Settings$/);
    await userEvent.click(gear);
    expect(await screen.findByRole('menu', { name: 'Sign-in settings' })).toBeInTheDocument();
    expect(screen.queryByRole('tooltip')).toBeNull();
    expect(gear).not.toHaveAttribute('title');
    await userEvent.keyboard('{Escape}');
    expect(screen.getByRole('tooltip')).toHaveTextContent('Settings');
    await userEvent.unhover(gear);
    expect(screen.queryByRole('tooltip')).toBeNull();
  });

  it('in developer mode skips sign-in and switches the endpoint at once', async () => {
    fake.respond('get_settings', devSettings(LOCAL_DEV_API_BASE_URL));
    fake.handle('set_dev_endpoint', (a) => (a.baseUrl === 'bad' ? Promise.reject('Invalid URL: relative URL without a base') : devSettings(a.baseUrl)));
    render(<App />);
    let menu = await openMenu();
    expect(within(menu).getByRole('menuitemradio', { name: /Local dev stack/ })).toHaveAttribute('aria-checked', 'true');
    expect(within(menu).getByRole('button', { name: 'Switch endpoint' })).toBeDisabled();
    expect(await within(menu).findByText('https://api.orvane.test')).toBeInTheDocument();

    await userEvent.click(within(menu).getByRole('menuitemradio', { name: /Custom/ }));
    const input = within(menu).getByRole('textbox', { name: 'Custom endpoint URL' });
    expect(within(menu).getByRole('button', { name: 'Switch endpoint' })).toBeDisabled();
    await userEvent.type(input, 'bad');
    await userEvent.click(within(menu).getByRole('button', { name: 'Switch endpoint' }));
    expect(await within(menu).findByText('Invalid URL: relative URL without a base')).toBeInTheDocument();

    await userEvent.clear(input);
    await userEvent.type(input, '  http://127.0.0.1:9  ');
    fake.respond('get_config', { api: { base_url: 'http://127.0.0.1:9' }, app_version: '0.6.37', require_login: true });
    await userEvent.click(within(menu).getByRole('button', { name: 'Switch endpoint' }));
    expect(await within(menu).findByText('http://127.0.0.1:9')).toBeInTheDocument();
    expect(fake.callsOf('set_dev_endpoint').at(-1)).toEqual({ baseUrl: 'http://127.0.0.1:9' });
    expect(within(menu).queryByText('Invalid URL: relative URL without a base')).toBeNull();

    // Pressing outside closes it; opening again starts from what is saved now.
    await userEvent.click(screen.getByRole('heading', { name: 'Sign in to play' }));
    expect(screen.queryByRole('menu')).toBeNull();
    menu = await openMenu();
    expect(within(menu).getByRole('textbox', { name: 'Custom endpoint URL' })).toHaveValue('http://127.0.0.1:9');
    await userEvent.click(within(menu).getByRole('menuitem', { name: /Skip sign in/ }));
    expect(await screen.findByRole('navigation', { name: 'Main' })).toBeInTheDocument();
  });

  it('restarts the launcher and waits', async () => {
    render(<App />);
    const menu = await openMenu();
    await userEvent.click(within(menu).getByRole('menuitem', { name: 'Restart launcher' }));
    expect(within(menu).getByRole('menuitem', { name: 'Restarting…' })).toBeDisabled();
    await waitFor(() => expect(fake.callsOf('restart_app')).toHaveLength(1));
  });

  it('offers an available launcher update', async () => {
    fake.respond('check_self_update', { available: true, current_version: '0.6.37', latest_version: '0.7.0', ready: true });
    fake.hold('apply_self_update');
    render(<App />);
    const menu = await openMenu();
    const item = await within(menu).findByRole('menuitem', { name: 'Update to 0.7.0 and restart' });
    expect(within(menu).getByText('0.7.0 available')).toHaveClass('text-attention-text');
    await userEvent.click(item);
    await waitFor(() => expect(item).toBeDisabled());
    expect(fake.callsOf('apply_self_update')).toHaveLength(1);
  });
});

describe('session ended elsewhere', () => {
  it.each([
    ['banned', 'This account cannot sign in', 'Close', 0],
    ['expired', 'Signed out elsewhere', 'Sign in', 1],
    ['revoked', 'Signed out elsewhere', 'Sign in', 1],
  ])('%s shows "%s" with its button focused', async (reason, title, button, logins) => {
    fake.respond('current_session', signedIn);
    render(<App />);
    await screen.findByRole('navigation', { name: 'Main' });
    act(() => void fake.emit('session-changed', { session: { authenticated: false, user_handle: null }, reason }));
    const dialog = await screen.findByRole('alertdialog', { name: title });
    expect(dialog).toHaveAccessibleDescription(/./);
    expect(within(dialog).getByRole('button', { name: button })).toHaveFocus();
    await userEvent.click(within(dialog).getByRole('button', { name: button }));
    expect(screen.queryByRole('alertdialog')).toBeNull();
    await waitFor(() => expect(fake.callsOf('begin_login')).toHaveLength(logins));
  });
});

describe('profile', () => {
  const openProfile = async () => {
    const nav = await screen.findByRole('navigation', { name: 'Main' });
    await userEvent.click(within(nav).getAllByRole('button').at(-1)!);
  };

  it('falls back to the session handle while the profile is unknown', async () => {
    fake.respond('current_session', signedIn);
    fake.hold('fetch_profile');
    render(<App />);
    await openProfile();
    expect(await screen.findByRole('heading', { name: 'ada#7', level: 1 })).toBeInTheDocument();
    // Still loading: nothing is said about badges yet; a read that fails leaves the empty note.
    const card = screen.getByRole('region', { name: 'Badges and tags' });
    expect(within(card).getByText('Loading…')).toBeInTheDocument();
    expect(within(card).queryByText('No badges or tags on this account yet.')).toBeNull();
    fake.fail('fetch_profile', 'offline');
    vi.spyOn(console, 'error').mockImplementation(() => {});
    fake.release('fetch_profile');
    expect(await within(card).findByText('No badges or tags on this account yet.')).toBeInTheDocument();
  });

  it('shows the account with its badges and tags, and signs out', async () => {
    fake.respond('current_session', signedIn);
    fake.respond('fetch_profile', { id: 'user-42', username: 'ada', name: 'Ada L.', picture: null, badges: ['early_supporter'], tags: ['vr-creator', 'beta_tester'] });
    render(<App />);
    await openProfile();
    expect(await screen.findByRole('heading', { name: 'Ada L.', level: 1 })).toBeInTheDocument();
    expect(screen.getByText('@ada')).toBeInTheDocument();
    expect(screen.getByText('user-42')).toHaveAttribute('title', 'user-42');
    expect(within(screen.getByRole('list', { name: 'Badges' })).getByText('Early Supporter')).toBeInTheDocument();
    expect(within(screen.getByRole('list', { name: 'Tags' })).getAllByRole('listitem').map((li) => li.textContent)).toEqual([
      'Vr Creator',
      'Beta Tester',
    ]);
    // A sign-out the launcher could not complete leaves the account shown and says why.
    fake.fail('logout', 'The keyring refused to delete the session');
    await userEvent.click(screen.getByRole('button', { name: 'Sign out' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('Sign out failed: The keyring refused to delete the session');
    expect(screen.getByRole('heading', { name: 'Ada L.', level: 1 })).toBeInTheDocument();
    fake.respond('logout', { authenticated: false, user_handle: null });
    await userEvent.click(screen.getByRole('button', { name: 'Sign out' }));
    expect(await screen.findByRole('heading', { name: 'Sign in to play' })).toBeInTheDocument();
    expect(fake.callsOf('logout')).toHaveLength(2);
  });

  it('signed out offers the sign-in, which starts at once when sign-in is not required', async () => {
    fake.respond('get_config', { api: { base_url: 'https://api.orvane.test' }, require_login: false });
    render(<App />);
    await openProfile();
    expect(await screen.findByText('Not signed in')).toBeInTheDocument();
    await userEvent.click(within(screen.getByRole('main')).getByRole('button', { name: 'Sign in' }));
    await waitFor(() => expect(fake.callsOf('begin_login')).toHaveLength(1));
  });

  it('without required sign-in, a browser that did not open leaves the link to copy in a dialog', async () => {
    const user = userEvent.setup();
    fake.respond('get_config', { api: { base_url: 'https://api.orvane.test' }, require_login: false });
    fake.respond('begin_login', { url: 'https://orvane.test/login?state=s1', opened: false });
    render(<App />);
    await openProfile();
    await user.click(within(await screen.findByRole('main')).getByRole('button', { name: 'Sign in' }));
    const dialog = await screen.findByRole('dialog', { name: 'Finish in your browser' });
    expect(within(dialog).getByText("Your browser didn't open. Copy this link into it to sign in.")).toBeInTheDocument();
    expect(within(dialog).getByRole('textbox', { name: 'Sign-in link' })).toHaveValue('https://orvane.test/login?state=s1');
    await user.click(within(dialog).getByRole('button', { name: 'Copy' }));
    expect(await within(dialog).findByRole('button', { name: 'Copied' })).toBeInTheDocument();
    expect(await navigator.clipboard.readText()).toBe('https://orvane.test/login?state=s1');
    expect(within(dialog).getByRole('button', { name: 'Try again' })).toBeEnabled();

    // A sign-in that fails is said there, with another try; Cancel closes it.
    act(() => void fake.emit('login-finished', { session: { authenticated: false, user_handle: null }, error: 'The sign-in link expired.', warning: null }));
    const failed = await screen.findByRole('dialog', { name: 'Sign in' });
    expect(within(failed).getByText('The sign-in link expired.')).toBeInTheDocument();
    await user.click(within(failed).getByRole('button', { name: 'Try again' }));
    await waitFor(() => expect(fake.callsOf('begin_login')).toHaveLength(2));
    await user.click(within(await screen.findByRole('dialog', { name: 'Finish in your browser' })).getByRole('button', { name: 'Cancel' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(fake.callsOf('cancel_login')).toHaveLength(1);

    // Signed in from the link: the dialog goes.
    await user.click(within(screen.getByRole('main')).getByRole('button', { name: 'Sign in' }));
    await screen.findByRole('dialog', { name: 'Finish in your browser' });
    act(() => void fake.emit('login-finished', { session: signedIn, error: null, warning: null }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
  });
});
