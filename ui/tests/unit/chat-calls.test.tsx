import { act, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from '../../src/App';
import { callPageBase, callPageUrl, DEFAULT_CALL_PAGE_BASE, RING_TIMEOUT_MS } from '../../src/chat/CallRingDialog';
import type { FakeBridge } from '../fake-bridge.js';
import { baseOps, opsOf, scriptChat, type OpAnswer, signedInBridge } from './chatFake';

vi.mock('virtual:orvane-licenses', () => ({ LICENSES_JSON: '[]' }));

let fake: FakeBridge;
const friendsOp = { social: { friendsPresence: [{ user: { user_id: 'bo', username: 'bo_b', display_name: 'Bo' }, presence: null }] } };
const call = (id: string, me: string, over: Record<string, unknown> = {}) => ({
  id,
  created_by: 'bo',
  status: 'RINGING',
  participants: [{ user_id: 'me', status: me, invited_by: null }],
  ...over,
});

beforeEach(() => {
  fake = signedInBridge();
  fake.respond('plugin:window|is_focused', true);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function start(ops: Record<string, OpAnswer> = {}) {
  scriptChat(fake, { ...baseOps(), SocialFriendsPresence: friendsOp, CallsRinging: { calls: { mine: [] } }, ...ops });
  render(<App />);
  await waitFor(() => expect(opsOf(fake, 'ChatViewer').length).toBeGreaterThan(0));
  await waitFor(() => expect(fake.listenersOf('chat-event').some((l) => l.active)).toBe(true));
  await waitFor(() => expect(fake.callsOf('call_take_link').length).toBeGreaterThan(0));
}
const invite = (from: string, id = 'c1') => act(() => void fake.emit('chat-event', { kind: 'CALL_INVITED', call_id: id, from_user_id: from }));
const dialog = () => screen.findByRole('alertdialog');

describe('incoming calls', () => {
  it('rings for a friend, answers in the game and stops', async () => {
    await start();
    invite('bo');
    const d = await dialog();
    expect(d).toHaveAccessibleName('Bo');
    expect(d).toHaveAccessibleDescription('is calling you on Pellix Call. Answer in Pellix, or in your browser.');
    expect(screen.getByText('@bo_b')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Answer in game' })).toHaveFocus();
    // Tab goes round its three answers, never to the window behind it.
    await userEvent.tab({ shift: true });
    expect(screen.getByRole('button', { name: 'Decline' })).toHaveFocus();
    await userEvent.tab();
    expect(screen.getByRole('button', { name: 'Answer in game' })).toHaveFocus();
    await userEvent.click(screen.getByRole('button', { name: 'Answer in game' }));
    await waitFor(() => expect(screen.queryByRole('alertdialog')).toBeNull());
    expect(fake.callsOf('answer_call')).toEqual([{ callId: 'c1' }]);
    expect(await screen.findByText('Answering Bo in Pellix…')).toBeInTheDocument();
  });

  it('does not ring while a game holds a channel', async () => {
    fake.respond('game_session_attached', true);
    await start();
    invite('bo');
    await waitFor(() => expect(fake.callsOf('game_session_attached').length).toBeGreaterThan(0));
    await act(() => new Promise((r) => setTimeout(r, 20)));
    expect(screen.queryByRole('alertdialog')).toBeNull();
  });

  it('names a stranger "A friend", notifies an unfocused window and stops after 45 s', async () => {
    fake.respond('plugin:window|is_focused', false);
    await start();
    vi.useFakeTimers({ shouldAdvanceTime: true });
    invite('stranger');
    expect(await dialog()).toHaveAccessibleName('A friend');
    expect(screen.queryByText(/^@/)).toBeNull();
    await waitFor(() => expect(fake.callsOf('plugin:notification|notify')).toContainEqual({ options: { title: 'Incoming Pellix Call', body: 'Open the launcher to answer' } }));
    expect(screen.getByRole('alertdialog')).toBeInTheDocument();
    act(() => void vi.advanceTimersByTime(RING_TIMEOUT_MS - 1000));
    expect(screen.getByRole('alertdialog')).toBeInTheDocument();
    act(() => void vi.advanceTimersByTime(1100));
    expect(screen.queryByRole('alertdialog')).toBeNull();
  });

  it.each([
    ['ended', { call_status: 'ENDED' }, 'INVITED', true],
    ['accepted elsewhere', { call_status: 'ACTIVE' }, 'JOINED', true],
    ['still inviting', { call_status: 'ACTIVE' }, 'INVITED', false],
  ])('an update of the ringing call (%s)', async (_n, update, myStatus, closes) => {
    await start({ CallsCall: { calls: { call: call('c1', myStatus) } } });
    invite('bo');
    await dialog();
    act(() => void fake.emit('chat-event', { kind: 'CALL_UPDATED', call_id: 'c1', ...update }));
    if (closes) await waitFor(() => expect(screen.queryByRole('alertdialog')).toBeNull());
    else {
      await waitFor(() => expect(opsOf(fake, 'CallsCall')).toHaveLength(1));
      await act(() => new Promise((r) => setTimeout(r, 20)));
      expect(screen.getByRole('alertdialog')).toBeInTheDocument();
    }
  });

  it('asks about the ringing call once at a time however many updates come', async () => {
    await start({ CallsCall: { calls: { call: call('c1', 'INVITED') } } });
    invite('bo');
    await dialog();
    fake.hold('chat_request');
    act(() => {
      for (let i = 0; i < 100; i++) fake.emit('chat-event', { kind: 'CALL_UPDATED', call_id: 'c1', call_status: 'ACTIVE' });
    });
    await waitFor(() => expect(opsOf(fake, 'CallsCall')).toHaveLength(1));
    fake.release('chat_request');
    await waitFor(() => expect(opsOf(fake, 'CallsCall')).toHaveLength(2));
    expect(screen.getByRole('alertdialog')).toBeInTheDocument();
  });

  it.each([
    ['declined', () => ({}), false, null],
    ['already over', () => Promise.reject({ code: 'CONFLICT', reason: null, message: 'x' }), false, null],
    ['refused', () => Promise.reject({ code: 'RATE_LIMITED', reason: null, message: 'x' }), true, 'Too many requests. Wait a moment and try again.'],
  ])('Decline: %s', async (_n, answerOp, keepsRinging, toast) => {
    await start({ CallsDecline: answerOp });
    invite('bo');
    await dialog();
    await userEvent.click(screen.getByRole('button', { name: 'Decline' }));
    await waitFor(() => expect(opsOf(fake, 'CallsDecline')).toEqual([{ call_id: 'c1' }]));
    if (toast) expect(await screen.findByText(toast)).toBeInTheDocument();
    if (keepsRinging) expect(screen.getByRole('alertdialog')).toBeInTheDocument();
    else await waitFor(() => expect(screen.queryByRole('alertdialog')).toBeNull());
  });

  it('answers in the browser at the call page', async () => {
    await start();
    invite('bo', 'a/b');
    await dialog();
    await userEvent.click(screen.getByRole('button', { name: 'Answer in browser' }));
    await waitFor(() => expect(fake.callsOf('plugin:opener|open_url')).toEqual([{ url: callPageUrl('a/b') }]));
    expect(callPageUrl('a/b')).toMatch(/\/a%2Fb$/);
    await waitFor(() => expect(screen.queryByRole('alertdialog')).toBeNull());
  });

  it.each([
    [undefined, DEFAULT_CALL_PAGE_BASE],
    ['  ', DEFAULT_CALL_PAGE_BASE],
    ['https://calls.example.test/c/', 'https://calls.example.test/c/'],
    ['https://calls.example.test/c', 'https://calls.example.test/c/'],
  ])('the call page base from the build value %j is %s', (configured, base) => {
    expect(callPageBase(configured)).toBe(base);
  });

  it('rings for calls found on connect and for call links; a failed link lookup says so', async () => {
    await start({
      CallsRinging: { calls: { mine: [call('old', 'JOINED'), call('r1', 'INVITED', { participants: [{ user_id: 'me', status: 'INVITED', invited_by: 'bo' }] })] } },
      CallsCall: (v: Record<string, unknown>) => (v.id === 'gone' ? Promise.reject({ code: 'NOT_FOUND' }) : { calls: { call: call(String(v.id), 'INVITED') } }),
    });
    act(() => void fake.emit('chat-connection', { status: 'connected' }));
    expect(await dialog()).toHaveAccessibleName('Bo');
    await userEvent.click(screen.getByRole('button', { name: 'Answer in game' }));
    expect(fake.callsOf('answer_call')).toEqual([{ callId: 'r1' }]);
    fake.respond('call_take_link', 'gone');
    act(() => void fake.emit('call-link', 'ignored'));
    expect(await screen.findByText('That call is not ringing you any more.')).toBeInTheDocument();
    fake.respond('call_take_link', 'l1');
    act(() => void fake.emit('call-link', 'ignored'));
    await dialog();
    await userEvent.click(screen.getByRole('button', { name: 'Answer in game' }));
    await waitFor(() => expect(fake.callsOf('answer_call').at(-1)).toEqual({ callId: 'l1' }));
  });
});
