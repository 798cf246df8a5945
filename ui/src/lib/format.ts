export type ByteUnits = 'binary' | 'decimal';

const UNIT_NAMES: Record<ByteUnits, readonly string[]> = {
  binary: ['B', 'KiB', 'MiB', 'GiB', 'TiB'],
  decimal: ['B', 'KB', 'MB', 'GB', 'TB'],
};

/** A byte count for people: "1.50 KiB", "10.0 MiB", "999 B"; "-" when there is no value. */
export function formatBytes(count: number | null | undefined, units: ByteUnits = 'binary'): string {
  if (count === null || count === undefined || Number.isNaN(count)) return '-';
  const base = units === 'decimal' ? 1000 : 1024;
  const names = UNIT_NAMES[units];
  // Rounded below the base without moving up a unit: 1023.6 stays "1024 B".
  if (Math.abs(count) < base) return `${Math.round(count)} B`;
  let value = count;
  let unit = 0;
  while (Math.abs(value) >= base && unit < names.length - 1) {
    value /= base;
    unit += 1;
  }
  const digits = Math.abs(value) < 10 ? 2 : 1;
  return `${value.toFixed(digits)} ${names[unit]}`;
}

/** A rate in bytes per second: formatBytes followed by "/s". */
export function formatSpeed(bytesPerSecond: number | null | undefined, units: ByteUnits = 'binary'): string {
  return `${formatBytes(bytesPerSecond, units)}/s`;
}

/** The count shown where the sidebar shows counts: above 99 it reads "99+". */
export function sidebarCount(count: number): string {
  return count > 99 ? '99+' : String(count);
}

const characters = new Intl.Segmenter(undefined, { granularity: 'grapheme' });

/** The first `limit` characters as a reader sees them: never half of an emoji or of a letter with its marks. */
export function firstCharacters(text: string, limit: number): string {
  let end = 0;
  let count = 0;
  for (const { index, segment } of characters.segment(text)) {
    if (count === limit) break;
    end = index + segment.length;
    count += 1;
  }
  return text.slice(0, end);
}
