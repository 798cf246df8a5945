import { compareSeq } from './chatRules';
import type { Emote, UserSummary } from './types';
import { formatMonthDayTime, formatTime } from '../lib/dates';

export interface ChatMessage {
  id: string;
  conversation_id: string;
  seq: string;
  author_user_id: string;
  author?: UserSummary | null;
  body: string | null;
  mention_user_ids?: string[];
  created_at: string;
  deleted?: boolean;
  deleted_as?: string | null;
  emotes?: Emote[];
}

export interface PendingMessage {
  key: string;
  body: string;
  emotes: Emote[];
  status: 'sending' | 'failed';
  error: string | null;
}

export const MESSAGE_MAX = 2000;
export const COUNTER_FROM = 1800;
export const COMPACT_MS = 300_000;
export const TYPING_MIN_MS = 1000;
export const TYPING_MAX_MS = 15_000;

/** Merges a batch by seq (the batch wins) and orders oldest first. */
export function mergeMessages(current: readonly ChatMessage[], batch: readonly ChatMessage[]): ChatMessage[] {
  const bySeq = new Map(current.map((m) => [m.seq, m]));
  for (const m of batch) bySeq.set(m.seq, m);
  return [...bySeq.values()].sort((a, b) => compareSeq(a.seq, b.seq));
}

/** Whether a new message leaves a hole after the last loaded one. */
export function isGap(lastSeq: string | null, seq: string): boolean {
  if (lastSeq === null || !/^\d+$/.test(lastSeq) || !/^\d+$/.test(seq)) return false;
  return BigInt(seq) > BigInt(lastSeq) + 1n;
}

/** Shown without avatar, name and time: same author as the previous, within five minutes. */
export function isCompact(prev: ChatMessage | undefined, m: ChatMessage): boolean {
  if (!prev || prev.deleted || prev.author_user_id !== m.author_user_id) return false;
  const d = Date.parse(m.created_at) - Date.parse(prev.created_at);
  return Number.isFinite(d) && d < COMPACT_MS;
}

export function typingUntil(occurredAt: unknown, expiresIn: unknown, now: number): number {
  const start = typeof occurredAt === 'string' ? Date.parse(occurredAt) : typeof occurredAt === 'number' ? occurredAt : now;
  const want = (Number.isFinite(start) ? start : now) + (typeof expiresIn === 'number' ? expiresIn * 1000 : 0);
  return Math.min(now + TYPING_MAX_MS, Math.max(now + TYPING_MIN_MS, want));
}

export function typingLine(names: readonly string[]): string {
  if (names.length === 0) return '';
  if (names.length === 1) return `${names[0]} is typing…`;
  if (names.length === 2) return `${names[0]} and ${names[1]} are typing…`;
  return 'Several people are typing…';
}

export function messageTime(at: string, now: Date = new Date()): string {
  const t = new Date(at);
  if (Number.isNaN(t.getTime())) return '';
  if (t.toDateString() === now.toDateString()) return formatTime(t);
  return formatMonthDayTime(t);
}
