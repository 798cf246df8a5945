// The chat screen and the call dialog, built, in headless Chromium against the fake bridge with
// Playwright's clock. Screenshots go to the tests' work folder.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { openPage } from './browser.mjs';
import { faintFields, shot, useBrowser, waitFor } from './suite.mjs';

const HOSTILE = '<img src=x onerror=alert(1)>\u202E' + 'y'.repeat(5000);

const suite = useBrowser();

const bo = { user_id: 'bo', username: 'bo', display_name: HOSTILE, picture_url: null };
const ops = {
  ChatViewer: { identity: { account: { id: 'me', username: 'ada', display_name: 'Ada', picture_url: null } } },
  ChatConversations: {
    chat: {
      conversations: {
        items: [
          { id: 'a', kind: 'DIRECT', other_user: bo, unread_count: 2, last_seq: '1', last_read_seq: '0', prefs: {}, viewer_can_send: true, last_message: { id: 'm1', seq: '1', author_user_id: 'bo', body: HOSTILE } },
          { id: 'g', kind: 'GROUP', group: { id: 'g', name: HOSTILE, member_count: 3 }, unread_count: 0, prefs: {}, viewer_can_send: true },
        ],
        page_info: { end_cursor: null, has_next_page: false },
      },
      unreadTotal: 2,
    },
  },
  ChatMessages: { chat: { messages: { items: [{ id: 'm1', conversation_id: 'a', seq: '1', author_user_id: 'bo', author: bo, body: HOSTILE, created_at: '2026-01-01T12:00:00Z', emotes: [] }], page_info: { has_next_page: false } } } },
  SocialFriendsPresence: { social: { friendsPresence: [] } },
  SocialFriendRequests: { social: { requests: { items: [] } } },
  ChatEmotes: { chat: { emotes: { personal: [], published: [], groups: [] } } },
  ChatUnreadTotal: { chat: { unreadTotal: 2 } },
  CallsRinging: { calls: { mine: [] } },
  ChatMarkRead: { chat: { markRead: { last_read_seq: '1', unread_count: 0 } } },
};

function openChat() {
  return openPage(suite.browser.context, suite.app.url, {
    scenario: { responses: { current_session: { authenticated: true, user_handle: 'ada#7' }, chat_connection_status: { status: 'connected' } } },
    setup: (fake, table) => fake.handle('chat_request', (args) => (args.op in table ? table[args.op] : Promise.reject({ code: 'NOT_FOUND', reason: null, message: args.op }))),
    data: ops,
  });
}

// The chat screen with the direct conversation open, and the list beside it.
async function openConversation() {
  const opened = await openChat();
  const { page } = opened;
  await page.getByRole('button', { name: /Friends & Chat/ }).click();
  const list = page.getByRole('complementary', { name: 'Messages' });
  await list.getByRole('button').filter({ hasText: 'yyyy' }).first().click();
  await page.getByRole('combobox', { name: /^Message / }).waitFor();
  return { ...opened, list };
}

describe('chat', () => {
  test('hostile names and bodies render as text, with a conversation open', async () => {
    const { page, problems } = await openChat();
    let dialogs = 0;
    page.on('dialog', (d) => {
      dialogs += 1;
      void d.dismiss();
    });
    await page.getByRole('button', { name: /Friends & Chat/ }).click();
    await page.getByRole('complementary', { name: 'Messages' }).getByRole('button').filter({ hasText: 'yyyy' }).first().click();
    await page.getByRole('combobox', { name: /^Message / }).waitFor();
    assert.equal(await page.locator('img[src="x"]').count(), 0);
    assert.equal(dialogs, 0);
    await shot(page, 'chat-conversation');
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('the dividers of the lists and the conversation are the hairlines of the design system', async () => {
    const { page, problems } = await openConversation();
    const hairline = 'rgb(26, 22, 38)';
    const colours = await page.evaluate(() => {
      const composer = document.querySelector('[role="combobox"]').closest('div.border-t');
      const header = [...document.querySelectorAll('header')].find((h) => h.closest('section'));
      return {
        list: getComputedStyle(document.querySelector('aside[aria-label="Messages"]')).borderRightColor,
        header: header && getComputedStyle(header).borderBottomColor,
        composer: composer && getComputedStyle(composer).borderTopColor,
      };
    });
    assert.deepEqual(colours, { list: hairline, header: hairline, composer: hairline });
    await shot(page, 'chat-dividers');
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('at 800x600 the empty pane keeps its words off the divider', async () => {
    const { page, problems } = await openChat();
    await page.setViewportSize({ width: 800, height: 600 });
    await page.getByRole('button', { name: /Friends & Chat/ }).click();
    const hint = page.getByText('Pick a conversation or a friend to start chatting.');
    await hint.waitFor();
    const gap = await hint.evaluate((p) => {
      const range = document.createRange();
      range.selectNodeContents(p);
      const text = Math.min(...[...range.getClientRects()].map((r) => r.left));
      return Math.round(text - document.querySelector('aside[aria-label="Messages"]').getBoundingClientRect().right);
    });
    assert.ok(gap >= 16, `the text starts ${gap} px after the divider`);
    await shot(page, 'chat-empty-small');
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("the composer's and the friend request's fields stand out 3:1 from their surface", async () => {
    const { page, problems, list } = await openConversation();
    assert.deepEqual(await faintFields(page), []);
    await list.getByRole('radio', { name: /^Friends/ }).click();
    await list.getByRole('button', { name: 'Add' }).click();
    await page.getByRole('textbox', { name: 'Pellix username' }).waitFor();
    assert.deepEqual(await faintFields(page), []);
    await shot(page, 'chat-friend-request');
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('an incoming call from a stranger rings as "A friend" and stops after 45 s', async () => {
    const { page: p, problems } = await openChat();
    await p.clock.install();
    await p.getByRole('navigation', { name: 'Main' }).waitFor();
    await waitFor(p, () => window.__FAKE__.listenersOf('chat-event').some((l) => l.active));
    await p.evaluate(() => window.__FAKE__.emit('chat-event', { kind: 'CALL_INVITED', call_id: 'c1', from_user_id: 'stranger' }));
    const dialog = p.getByRole('alertdialog', { name: 'A friend' });
    await dialog.waitFor();
    await p.clock.runFor(44_000);
    assert.equal(await dialog.count(), 1);
    await p.clock.runFor(2_000);
    await dialog.waitFor({ state: 'detached' });
    assert.deepEqual(problems, []);
    await p.close();
  });
});
