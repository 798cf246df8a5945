import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from '../../src/App';
import { typingUntil } from '../../src/chat/messages';
import type { FakeBridge } from '../fake-bridge.js';
import { baseOps, conv, opsOf, scriptChat, type OpAnswer, signedInBridge } from './chatFake';

vi.mock('virtual:orvane-licenses', () => ({ LICENSES_JSON: '[]' }));

let fake: FakeBridge;
const bo = { user_id: 'bo', username: 'bo', display_name: 'Bo', picture_url: null };
const msg = (seq: number, over: Record<string, unknown> = {}) => ({
  id: `m${seq}`,
  conversation_id: 'a',
  seq: String(seq),
  author_user_id: 'bo',
  author: bo,
  body: `message ${seq}`,
  mention_user_ids: [],
  created_at: new Date(Date.UTC(2026, 0, 1, 12, 0, seq)).toISOString(),
  deleted: false,
  deleted_as: null,
  emotes: [],
  ...over,
});
const messagesPage = (items: unknown[], more = false) => ({ chat: { messages: { items, page_info: { has_next_page: more } } } });

beforeEach(() => {
  fake = signedInBridge();
});
afterEach(() => vi.restoreAllMocks());

async function openConversation(ops: Record<string, OpAnswer>, over: Record<string, unknown> = {}) {
  fake.respond('chat_connection_status', { status: 'connected' });
  scriptChat(fake, { ...baseOps([conv('a', { other_user: bo, last_read_seq: '99', ...over })]), ChatMarkRead: { chat: { markRead: { last_read_seq: '3', unread_count: 0 } } }, ...ops });
  render(<App />);
  await userEvent.click(await screen.findByRole('button', { name: /Friends & Chat/ }));
  await userEvent.click(await screen.findByRole('button', { name: /Bo/ }));
  await waitFor(() => expect(fake.listenersOf('chat-event').some((l) => l.active)).toBe(true));
}
const rows = () => [...document.querySelectorAll('li[data-seq]')].map((li) => li.getAttribute('data-seq'));
const created = (seq: number, over: Record<string, unknown> = {}) =>
  act(() => void fake.emit('chat-event', { kind: 'CHAT_MESSAGE_CREATED', conversation_id: 'a', seq: String(seq), message_id: `m${seq}`, author: bo, body: `message ${seq}`, complete: true, created_at: new Date().toISOString(), ...over }));

describe('conversation view', () => {
  it('watches, appends the next message and catches up over a gap or an incomplete event', async () => {
    await openConversation({
      ChatMessages: (v: Record<string, unknown>) => (v.after_seq === '4' ? messagesPage([msg(5), msg(6)]) : v.after_seq ? messagesPage([]) : messagesPage([msg(3), msg(2), msg(1)])),
    });
    await waitFor(() => expect(rows()).toEqual(['1', '2', '3']));
    expect(fake.callsOf('chat_watch')).toContainEqual({ conversationId: 'a' });
    created(4);
    await waitFor(() => expect(rows()).toEqual(['1', '2', '3', '4']));
    expect(opsOf(fake, 'ChatMessages').filter((v) => v.after_seq)).toHaveLength(0);
    created(7);
    await waitFor(() => expect(rows()).toEqual(['1', '2', '3', '4', '5', '6']));
    expect(opsOf(fake, 'ChatMessages').filter((v) => v.after_seq)).toEqual([{ conversation_id: 'a', after_seq: '4', first: 100 }]);
    created(7, { complete: false });
    await waitFor(() => expect(opsOf(fake, 'ChatMessages').filter((v) => v.after_seq)).toHaveLength(2));
    await userEvent.click(screen.getByRole('button', { name: 'Back' }));
    expect(fake.callsOf('chat_watch').at(-1)).toEqual({ conversationId: null });
  });

  it('sends optimistically and retries with the same idempotency key', async () => {
    let attempts = 0;
    await openConversation({
      ChatMessages: messagesPage([]),
      ChatSendMessage: (v: Record<string, unknown>) =>
        ++attempts === 1 ? Promise.reject({ code: 'RATE_LIMITED', reason: 'CHAT_RATE_LIMITED', message: 'x' }) : { chat: { sendMessage: msg(1, { author_user_id: 'me', body: v.body }) } },
    });
    const box = await screen.findByRole('combobox', { name: 'Message Bo' });
    await userEvent.type(box, 'hello{Enter}');
    expect(await screen.findByText('You are sending messages too quickly. Wait a moment and try again.')).toBeInTheDocument();
    expect(box).toHaveValue('');
    await userEvent.click(screen.getByRole('button', { name: 'Retry' }));
    await waitFor(() => expect(rows()).toEqual(['1']));
    const sent = opsOf(fake, 'ChatSendMessage');
    expect(sent).toHaveLength(2);
    expect(sent[0].idempotency_key).toMatch(/^[0-9a-f-]{36}$/);
    expect(sent[1]).toEqual(sent[0]);
    expect(screen.getByText('You')).toBeInTheDocument();
    expect(document.querySelector('[data-pending]')).toBeNull();
  });

  it.each([
    [2000, false, null],
    [2001, true, 'text-attention'],
  ])('a message of %i characters', async (n, disabled, counterClass) => {
    await openConversation({ ChatMessages: messagesPage([]), ChatSendMessage: { chat: { sendMessage: msg(1) } } });
    const box = await screen.findByRole('combobox', { name: 'Message Bo' });
    fireEvent.change(box, { target: { value: 'x'.repeat(n) } });
    const send = screen.getByRole('button', { name: 'Send message' });
    expect(send.hasAttribute('disabled')).toBe(disabled);
    const counter = screen.getByText(`${n}/2000`);
    if (counterClass) expect(counter).toHaveClass(counterClass);
    if (!disabled) {
      await userEvent.click(send);
      await waitFor(() => expect(opsOf(fake, 'ChatSendMessage')).toHaveLength(1));
    }
  });

  it('shows typing in order, clears an author who sent, and words deletions', async () => {
    await openConversation({
      ChatMessages: messagesPage([msg(1, { deleted: true, body: null, deleted_as: 'MODERATOR' }), msg(2, { author_user_id: 'me' })]),
    });
    await waitFor(() => expect(rows()).toEqual(['1', '2']));
    expect(screen.getByText('Message removed by a moderator')).toBeInTheDocument();
    // Only the viewer's own message can be deleted here.
    expect(screen.getAllByRole('button', { name: 'Delete message' })).toHaveLength(1);
    const typing = (u: typeof bo) => act(() => void fake.emit('chat-event', { kind: 'CHAT_TYPING', conversation_id: 'a', user: u, typing: true, expires_in: 5, occurred_at: new Date().toISOString() }));
    typing(bo);
    typing({ ...bo, user_id: 'cy', display_name: 'Cy' });
    expect(await screen.findByText('Bo and Cy are typing…')).toBeInTheDocument();
    created(3);
    expect(await screen.findByText('Cy is typing…')).toBeInTheDocument();
    expect(typingUntil(new Date(0).toISOString(), 0.5, 1000)).toBe(1000 + 1000);
    expect(typingUntil(1000, 60, 1000)).toBe(1000 + 15000);
  });

  it('marks read after a second with the window focused and renders hostile bodies as text', async () => {
    const hostile = '<img src=x onerror=alert(1)>\u202E' + 'z'.repeat(5000);
    await openConversation({ ChatMessages: messagesPage([msg(3, { body: hostile, author: { ...bo, display_name: '<b onmouseover=alert(1)>x</b>' } })]) }, { last_read_seq: '2' });
    window.dispatchEvent(new Event('focus'));
    expect(await screen.findByText(hostile)).toBeInTheDocument();
    expect(document.querySelector('img[src="x"], b[onmouseover]')).toBeNull();
    await waitFor(() => expect(opsOf(fake, 'ChatMarkRead')).toEqual([{ conversation_id: 'a', seq: '3' }]), { timeout: 4000 });
  });

  it('marks read when the window took the focus before the page listened for it', async () => {
    // Unfocused at the first render, focused by the time the page listens: no event comes.
    vi.spyOn(document, 'hasFocus').mockReturnValueOnce(false).mockReturnValue(true);
    await openConversation({ ChatMessages: messagesPage([msg(3)]) }, { last_read_seq: '2' });
    await waitFor(() => expect(opsOf(fake, 'ChatMarkRead')).toEqual([{ conversation_id: 'a', seq: '3' }]), { timeout: 4000 });
  });

  it('asks whether a game holds a channel on opening and then every 10 s', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    try {
      await openConversation({ ChatMessages: messagesPage([]) });
      const show = () => screen.queryByRole('button', { name: 'Show in Pellix' });
      await act(() => new Promise((r) => setTimeout(r, 20)));
      expect(show()).toBeNull();
      fake.respond('game_session_attached', true);
      await act(async () => void vi.advanceTimersByTime(9_999));
      await act(() => new Promise((r) => setTimeout(r, 20)));
      expect(show()).toBeNull();
      await act(async () => void vi.advanceTimersByTime(1));
      await waitFor(() => expect(show()).not.toBeNull());
      // A failed question leaves the answer as it was.
      fake.fail('game_session_attached', 'no channel state');
      await act(async () => void vi.advanceTimersByTime(10_000));
      await act(() => new Promise((r) => setTimeout(r, 20)));
      expect(show()).not.toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  it('signals typing at most every 3 s while the text is not blank, and ends it', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    try {
      const start = Date.UTC(2026, 0, 1, 12);
      vi.setSystemTime(start);
      await openConversation({ ChatMessages: messagesPage([]), ChatSetTyping: { chat: { setTyping: true } } });
      const box = await screen.findByRole('combobox', { name: 'Message Bo' });
      const signals = () => opsOf(fake, 'ChatSetTyping').map((v) => v.typing);
      const typeAt = async (ms: number, text: string) => {
        vi.setSystemTime(start + ms);
        fireEvent.change(box, { target: { value: text } });
        await act(() => new Promise((r) => setTimeout(r, 10)));
      };
      await typeAt(0, 'h');
      await typeAt(1_000, 'he');
      await typeAt(2_999, 'hel');
      expect(signals()).toEqual([true]);
      await typeAt(3_000, 'hell');
      await typeAt(5_999, 'hello');
      expect(signals()).toEqual([true, true]);
      // Blank text ends the signal and forgets its time, so the next letter signals at once.
      await typeAt(6_000, '  ');
      await typeAt(6_001, 'x');
      expect(signals()).toEqual([true, true, false, true]);
      // Leaving the composer ends it too; a second blank sends nothing more.
      fireEvent.blur(box);
      await typeAt(6_002, '');
      await waitFor(() => expect(signals()).toEqual([true, true, false, true, false]));
      expect(opsOf(fake, 'ChatSetTyping').every((v) => v.conversation_id === 'a')).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });

  it('pins and mutes through the conversation prefs', async () => {
    await openConversation({ ChatMessages: messagesPage([]), ChatSetPrefs: (v: { input: Record<string, boolean> }) => ({ chat: { setConversationPrefs: { prefs: { pinned: !!v.input.pinned, muted: false } } } }) });
    await userEvent.click(await screen.findByRole('button', { name: 'Pin conversation' }));
    expect(await screen.findByRole('button', { name: 'Unpin conversation' })).toBeInTheDocument();
    expect(opsOf(fake, 'ChatSetPrefs')).toEqual([{ conversation_id: 'a', input: { pinned: true } }]);
    expect(within(screen.getByRole('complementary', { name: 'Messages' })).getByRole('img', { name: 'Pinned' })).toBeInTheDocument();
  });

  it('suggests emotes while typing, takes one with Enter and sends it as a token', async () => {
    const wave = { id: '12', shortcode: 'wave', download_url: 'https://cdn.test/12.png' };
    await openConversation({
      ChatMessages: messagesPage([]),
      ChatEmotes: { chat: { emotes: { personal: [wave], published: [], groups: [] } } },
      ChatSendMessage: { chat: { sendMessage: msg(1) } },
    });
    const box = await screen.findByRole('combobox', { name: 'Message Bo' });
    await userEvent.type(box, 'hi :w');
    expect(screen.queryByRole('listbox')).toBeNull();
    await userEvent.type(box, 'a');
    const list = await screen.findByRole('listbox', { name: 'Insert an emote' });
    expect(within(list).getByRole('option', { name: /:wave:/ })).toHaveAttribute('aria-selected', 'true');
    await userEvent.keyboard('{Enter}');
    expect(box).toHaveValue('hi :wave: ');
    await userEvent.keyboard('{Enter}');
    await waitFor(() => expect(opsOf(fake, 'ChatSendMessage')).toHaveLength(1));
    expect(opsOf(fake, 'ChatSendMessage')[0].body).toBe('hi <:wave:12>');
  });
});
