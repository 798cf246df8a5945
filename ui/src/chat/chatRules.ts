import type { ChatError } from '../bridge/types';
import type { Conversation, Presence, UserSummary } from './types';

/** Any rejection of a chat operation as a ChatError. */
export function normaliseChatError(err: unknown): ChatError {
  if (err && typeof err === 'object' && 'code' in err) {
    const rec = err as { code?: unknown; reason?: unknown; message?: unknown };
    return {
      code: rec.code === null || rec.code === undefined ? 'OTHER' : String(rec.code),
      reason: rec.reason === null || rec.reason === undefined ? null : String(rec.reason),
      message: rec.message === null || rec.message === undefined ? 'Something went wrong' : String(rec.message),
    };
  }
  return { code: 'OTHER', reason: null, message: typeof err === 'string' ? err : String(err) };
}

const REASON_TEXT: Record<string, string> = {
  CHAT_RATE_LIMITED: 'You are sending messages too quickly. Wait a moment and try again.',
  CHAT_BODY_INVALID: 'Messages must be between 1 and 2000 characters.',
  CHAT_FORBIDDEN: 'You cannot send messages in this conversation.',
  SOCIAL_BLOCKED: 'You cannot message this person.',
  DM_POLICY_REFUSED: 'This person only accepts direct messages from certain people.',
  CHAT_DIRECT_SELF: 'You cannot start a conversation with yourself.',
  SOCIAL_SELF: 'That is your own username.',
  SOCIAL_ALREADY_FRIENDS: 'You are already friends.',
  SOCIAL_LIMIT: 'A friend or request limit has been reached.',
  SOCIAL_MESSAGE_INVALID: 'The message can be at most 200 characters.',
  SOCIAL_REQUEST_STATE: 'That request is no longer pending.',
  CHAT_SEQ_INVALID: 'Could not load those messages.',
};

const CODE_TEXT: Record<string, string> = {
  NOT_FOUND: 'Not found.',
  RATE_LIMITED: 'Too many requests. Wait a moment and try again.',
  UNAVAILABLE: 'Pellix is unreachable. Check your connection.',
  UNAUTHENTICATED: 'You are signed out.',
  NOT_SIGNED_IN: 'You are signed out.',
};

/** The words for a failed chat operation; never the raw native error. */
export function chatErrorText(err: unknown): string {
  const e = normaliseChatError(err);
  if (e.reason && Object.hasOwn(REASON_TEXT, e.reason)) return REASON_TEXT[e.reason];
  if (Object.hasOwn(CODE_TEXT, e.code)) return CODE_TEXT[e.code];
  return e.message || 'Something went wrong.';
}

const DECIMAL = /^-?\d+$/;

/** Orders sequence numbers as integers of any size; anything else in locale string order. */
export function compareSeq(a: string, b: string): number {
  if (DECIMAL.test(a) && DECIMAL.test(b)) {
    const x = BigInt(a);
    const y = BigInt(b);
    return x < y ? -1 : x > y ? 1 : 0;
  }
  return a.localeCompare(b);
}

export function userDisplayName(user: Pick<UserSummary, 'display_name' | 'username'> | null | undefined): string {
  if (user?.display_name) return user.display_name;
  if (user?.username) return user.username;
  return 'Unknown user';
}

export function conversationTitle(c: Conversation): string {
  if (c.kind === 'GROUP') return c.group?.name || 'Group';
  return userDisplayName(c.other_user);
}

export type AvatarStyle = 'ring' | 'dot' | 'faded';
export type PresenceTone = 'lilac' | 'info' | 'muted' | 'label';

export interface PresenceClass {
  label: string;
  rank: number;
  avatar: AvatarStyle;
  tone: PresenceTone;
}

export function presenceClass(p: Presence | null | undefined): PresenceClass {
  switch (p?.state) {
    case 'IN_INSTANCE':
      return { label: p.place_name ? `In ${p.place_name}` : 'In a world', rank: 0, avatar: 'ring', tone: 'lilac' };
    case 'ONLINE':
      return { label: 'Online', rank: 1, avatar: 'dot', tone: 'info' };
    case 'IN_LAUNCHER':
      return { label: 'In launcher', rank: 2, avatar: 'dot', tone: 'muted' };
    default:
      return { label: 'Offline', rank: 3, avatar: 'faded', tone: 'label' };
  }
}

/** The instance a friend can be joined in, or null. */
export function joinableInstance(p: Presence | null | undefined): string | null {
  if (p?.state === 'IN_INSTANCE' && p.joinable === true && p.instance_id) return p.instance_id;
  return null;
}

const TOKEN = /<:([A-Za-z0-9_]{2,32}):(\d{1,20})>/g;

/** The body with each emote token written as its shortcode between colons. */
export function plainEmoteText(body: string): string {
  return body.replace(TOKEN, (_m, code: string) => `:${code}:`);
}

/** "99+" above 99. */
export function countText(n: number): string {
  return n > 99 ? '99+' : String(n);
}
