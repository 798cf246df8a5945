import { formatMonthDay, formatTime, formatWeekday } from '../lib/dates';

const DAY_MS = 86_400_000;

/** The time of a conversation row: today's clock time, a weekday within six days, else month and day. */
export function listTime(at: string | null | undefined, now: Date = new Date()): string {
  if (!at) return '';
  const t = new Date(at);
  if (Number.isNaN(t.getTime())) return '';
  if (t.toDateString() === now.toDateString()) return formatTime(t);
  if (now.getTime() - t.getTime() < 6 * DAY_MS) return formatWeekday(t);
  return formatMonthDay(t);
}
