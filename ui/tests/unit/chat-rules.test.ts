import { describe, expect, it } from 'vitest';
import { chatErrorText, compareSeq, conversationTitle, joinableInstance, normaliseChatError, plainEmoteText, presenceClass, userDisplayName } from '../../src/chat/chatRules';
import type { Conversation } from '../../src/chat/types';

describe('chat rules', () => {
  it.each([
    ['9', '10', -1],
    ['10', '9', 1],
    ['123456789012345678901234567890', '123456789012345678901234567891', -1],
    ['42', '42', 0],
    ['b', 'a', 1],
    ['9', 'x', '9'.localeCompare('x')],
  ])('compareSeq(%s, %s)', (a, b, want) => {
    expect(Math.sign(compareSeq(a, b))).toBe(Math.sign(want as number));
  });

  it.each([
    ['plain text rejection', 'socket closed', 'socket closed'],
    ['code without reason', { code: 'NOT_FOUND' }, 'Not found.'],
    ['reason wins over code', { code: 'UNAVAILABLE', reason: 'CHAT_FORBIDDEN', message: 'x' }, 'You cannot send messages in this conversation.'],
    ['unknown reason, known code', { code: 'NOT_SIGNED_IN', reason: 'ELSE', message: 'x' }, 'You are signed out.'],
    ['unknown everything', { code: 'WEIRD', message: 'Server said no' }, 'Server said no'],
    ['no message', { code: 'WEIRD', message: '' }, 'Something went wrong.'],
    ['not a string', 42, '42'],
  ])('chatErrorText: %s', (_name, err, want) => {
    expect(chatErrorText(err)).toBe(want);
  });

  it('normalises rejections', () => {
    expect(normaliseChatError({ code: null })).toEqual({ code: 'OTHER', reason: null, message: 'Something went wrong' });
    expect(normaliseChatError(new Error('boom'))).toEqual({ code: 'OTHER', reason: null, message: 'Error: boom' });
    expect(normaliseChatError({ code: 7, reason: 'R', message: 'm' })).toEqual({ code: '7', reason: 'R', message: 'm' });
  });

  it.each([
    [{ state: 'IN_INSTANCE', place_name: 'Lobby' }, 'In Lobby', 0, 'ring'],
    [{ state: 'IN_INSTANCE', place_name: '' }, 'In a world', 0, 'ring'],
    [{ state: 'ONLINE' }, 'Online', 1, 'dot'],
    [{ state: 'IN_LAUNCHER' }, 'In launcher', 2, 'dot'],
    [{ state: 'AWAY' }, 'Offline', 3, 'faded'],
    [null, 'Offline', 3, 'faded'],
  ])('presenceClass(%j)', (p, label, rank, avatar) => {
    expect(presenceClass(p)).toMatchObject({ label, rank, avatar });
  });

  it('offers a join only for a joinable instance', () => {
    expect(joinableInstance({ state: 'IN_INSTANCE', joinable: true, instance_id: 'i1' })).toBe('i1');
    expect(joinableInstance({ state: 'IN_INSTANCE', joinable: false, instance_id: 'i1' })).toBeNull();
    expect(joinableInstance({ state: 'IN_INSTANCE', joinable: true, instance_id: '' })).toBeNull();
    expect(joinableInstance({ state: 'ONLINE', joinable: true, instance_id: 'i1' })).toBeNull();
  });

  it('names users and conversations', () => {
    expect(userDisplayName({ display_name: '', username: 'ada' })).toBe('ada');
    expect(userDisplayName({ display_name: null, username: null })).toBe('Unknown user');
    const group = { id: 'g', kind: 'GROUP', group: { id: 'g', name: '' } } as Conversation;
    expect(conversationTitle(group)).toBe('Group');
    expect(conversationTitle({ id: 'd', kind: 'DIRECT', other_user: { user_id: 'u', display_name: 'Bo' } })).toBe('Bo');
    expect(plainEmoteText('hi <:wave:123> and <:x:1>')).toBe('hi :wave: and <:x:1>');
  });
});
