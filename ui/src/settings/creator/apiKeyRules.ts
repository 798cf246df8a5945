// What the API keys card offers and how it shows the records.
import type { Profile } from '../../bridge/types';
import { formatDate } from '../../lib/dates';

export const SCOPE_LABELS: Record<string, string> = {
  kiv_read: 'Read packages',
  kiv_publish: 'Publish packages',
  launcher_read: 'Read launcher data',
  launcher_write: 'Upload game builds',
};

export const CREATOR_TAGS = ['studio', 'member', 'pz:creator', 'pz:admin'];

/** The package scopes, for staff and for accounts with a creator tag; nothing for the rest. */
export function offeredScopes(profile: Profile | null): string[] {
  const tags = profile?.tags ?? [];
  const staff = profile?.staff === true || tags.includes('staff');
  return staff || tags.some((t) => CREATOR_TAGS.includes(t)) ? ['kiv_read', 'kiv_publish'] : [];
}

export interface ExpiryChoice {
  label: string;
  days: number | null;
}

export const EXPIRY_CHOICES: readonly ExpiryChoice[] = [
  { label: '30 days', days: 30 },
  { label: '90 days', days: 90 },
  { label: '1 year', days: 365 },
  { label: 'Never', days: null },
];
export const DEFAULT_EXPIRY = EXPIRY_CHOICES[2];

const DAY_MS = 86_400_000;

/** The expiry sent with a new key: null for never, else an ISO time the given days from now. */
export function expiryTime(days: number | null, now: number): string | null {
  return days === null ? null : new Date(now + days * DAY_MS).toISOString();
}

/** A record's date as every screen writes one; an unreadable text as it came, none as the fallback. */
export function keyDate(text: string | null | undefined, none: string): string {
  if (!text) return none;
  const d = new Date(text);
  return Number.isNaN(d.getTime()) ? text : formatDate(d);
}
