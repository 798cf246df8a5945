// The speed cap as the user types it: a number and a unit, checked before it is sent.
import type { ByteUnits } from '../../lib/format';

/** The smallest cap the rate limiter accepts, in bytes per second. */
export const MIN_CAP = 16384;

export type SpeedUnit = 'K' | 'M';

export function unitBytes(unit: SpeedUnit, units: ByteUnits): number {
  const base = units === 'decimal' ? 1000 : 1024;
  return unit === 'M' ? base * base : base;
}

export function unitName(unit: SpeedUnit, units: ByteUnits): string {
  if (units === 'decimal') return unit === 'M' ? 'MB/s' : 'KB/s';
  return unit === 'M' ? 'MiB/s' : 'KiB/s';
}

/** The unit a cap is shown in. */
export function capUnit(cap: number, units: ByteUnits): SpeedUnit {
  return cap >= unitBytes('M', units) ? 'M' : 'K';
}

/** The cap in a unit: whole, or with two decimals and without trailing zeros. */
export function capNumber(cap: number, unit: SpeedUnit, units: ByteUnits): string {
  const value = cap / unitBytes(unit, units);
  if (Number.isInteger(value)) return String(value);
  return value.toFixed(2).replace(/\.?0+$/, '');
}

/** The cap the checkbox turns on when the control held none yet. */
export const defaultCap = (units: ByteUnits) => unitBytes('M', units);

export function minimumMessage(units: ByteUnits): string {
  return units === 'decimal' ? 'Minimum is 16.38 KB/s.' : 'Minimum is 16 KiB/s.';
}

export type CapEntry = { error: string } | { bytes: number };

/** What an entry in a unit asks for: the cap in whole bytes, or why it cannot be. */
export function parseCap(text: string, unit: SpeedUnit, units: ByteUnits): CapEntry {
  const trimmed = text.trim();
  const value = trimmed === '' ? NaN : Number(trimmed);
  if (!Number.isFinite(value) || value <= 0) return { error: 'Enter a positive number.' };
  const bytes = Math.round(value * unitBytes(unit, units));
  if (bytes < MIN_CAP) return { error: minimumMessage(units) };
  return { bytes };
}
