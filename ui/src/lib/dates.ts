// A date in the user's short form, where their locale names one.

/**
 * The language the user's locale names, or null: under the C or POSIX locale the web view
 * reports "C" (or a tag that is no language at all), and its short dates would read in an
 * order that cannot be told apart, such as 12/11/26.
 */
export function namedLanguage(tag: string | undefined): string | null {
  if (!tag || /^(c|posix)([._@-]|$)/i.test(tag)) return null;
  try {
    return Intl.getCanonicalLocales(tag)[0] ?? null;
  } catch {
    return null;
  }
}

const twoDigits = (n: number) => String(n).padStart(2, '0');

/** The date in the locale's short form; without a named locale, year-month-day ("2026-12-17"). */
export function shortDate(date: Date, tag: string | undefined = globalThis.navigator?.language): string {
  const language = namedLanguage(tag);
  if (language) return date.toLocaleDateString(language, { dateStyle: 'short' });
  return `${date.getFullYear()}-${twoDigits(date.getMonth() + 1)}-${twoDigits(date.getDate())}`;
}
