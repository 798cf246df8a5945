// Dates and times as every screen writes them. The form is that of the locale the launcher's
// native side reads from its environment (get_config's date_locale); where that names none (C,
// POSIX, nothing set) dates read year-month-day and times on the 24-hour clock, which can be read
// one way only. The web view's own language is not used: it reports "en-US" under C and POSIX.

let current: string | null = null;

/** The locale the configuration names, for every date shown from now on; until then, none. */
export function setDateLocale(tag: string | null | undefined): void {
  current = usableLocale(tag);
}

/** The tag when it names a language the web view can write dates in, else null. */
export function usableLocale(tag: string | null | undefined): string | null {
  if (!tag || /^(c|posix)([._@-]|$)/i.test(tag)) return null;
  try {
    return Intl.DateTimeFormat.supportedLocalesOf(tag)[0] ?? null;
  } catch {
    return null;
  }
}

const twoDigits = (n: number) => String(n).padStart(2, '0');
const isoDate = (d: Date) => `${d.getFullYear()}-${twoDigits(d.getMonth() + 1)}-${twoDigits(d.getDate())}`;
const clock = (d: Date) => `${twoDigits(d.getHours())}:${twoDigits(d.getMinutes())}`;
const TIME = { hour: 'numeric', minute: '2-digit' } as const;

/** The date in the locale's short form ("17.12.26"); without one, "2026-12-17". */
export function formatDate(date: Date, tag: string | null = current): string {
  return tag ? date.toLocaleDateString(tag, { dateStyle: 'short' }) : isoDate(date);
}

/** The time of day, hour and two-digit minute ("2:32 PM"); without a locale, "14:32". */
export function formatTime(date: Date, tag: string | null = current): string {
  return tag ? date.toLocaleTimeString(tag, TIME) : clock(date);
}

/** The date and the time of day ("17.12.26, 14:32"); without a locale, "2026-12-17 14:32". */
export function formatDateTime(date: Date, tag: string | null = current): string {
  return tag ? date.toLocaleString(tag, { dateStyle: 'short', timeStyle: 'short' }) : `${isoDate(date)} ${clock(date)}`;
}

/** The short weekday name ("Do."); without a locale, the interface's English ("Thu"). */
export function formatWeekday(date: Date, tag: string | null = current): string {
  return date.toLocaleDateString(tag ?? 'en', { weekday: 'short' });
}

/** The short month and the day ("17. Dez."); without a locale, the whole date. */
export function formatMonthDay(date: Date, tag: string | null = current): string {
  return tag ? date.toLocaleDateString(tag, { month: 'short', day: 'numeric' }) : isoDate(date);
}

/** The short month, the day and the time of day; without a locale, "2026-12-17 14:32". */
export function formatMonthDayTime(date: Date, tag: string | null = current): string {
  return tag ? date.toLocaleString(tag, { month: 'short', day: 'numeric', ...TIME }) : `${isoDate(date)} ${clock(date)}`;
}
