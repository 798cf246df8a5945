// The throughput graph's vertical scale: a unit that brings the largest rate below the base and
// a round step, four of which reach it.
import type { ByteUnits } from '../../lib/format';

const NAMES: Record<ByteUnits, readonly string[]> = {
  binary: ['B', 'KiB', 'MiB', 'GiB', 'TiB'],
  decimal: ['B', 'KB', 'MB', 'GB', 'TB'],
};
const STEPS = [0.25, 0.5, 1, 2, 2.5, 5, 10, 20, 25, 50, 100, 200, 250, 500];

export interface GraphScale {
  unit: string;
  /** Bytes per unit. */
  unitBytes: number;
  /** In units. */
  step: number;
  /** In bytes per second. */
  top: number;
}

/** With a speed cap the scale stops at the cap: the limiter's first burst would otherwise hold
 * a scale many times the capped rate, and the capped line would lie flat along the bottom.
 * Without any rate yet the scale is the cap's, else a megabyte a second: a scale of a few
 * bytes a second would say nothing of the speeds to come. */
export function graphScale(rates: readonly number[], units: ByteUnits = 'binary', cap: number | null = null): GraphScale {
  const base = units === 'decimal' ? 1000 : 1024;
  const capped = cap !== null && cap > 0;
  const moving = rates.filter((r) => Number.isFinite(r) && r > 0);
  const largest = moving.length > 0 ? Math.max(1, ...moving) : capped ? cap : base * base;
  const m = capped ? Math.max(1, Math.min(largest, cap)) : largest;
  const names = NAMES[units];
  let index = 0;
  let unitBytes = 1;
  while (m / unitBytes >= base && index < names.length - 1) {
    index += 1;
    unitBytes *= base;
  }
  // No fractions of a byte: in bytes the steps start at one.
  const step = STEPS.find((s) => 4 * s * unitBytes >= m && (index > 0 || s >= 1));
  if (step === undefined) return { unit: names[index], unitBytes, step: m / 4 / unitBytes, top: m };
  return { unit: names[index], unitBytes, step, top: 4 * step * unitBytes };
}

/** A grid value: whole, else two decimals below 1 and one from 1 up, without trailing zeros. */
export function gridValue(value: number): string {
  if (Number.isInteger(value)) return String(value);
  const text = value < 1 ? value.toFixed(2) : value.toFixed(1);
  return text.replace(/\.?0+$/, '');
}

/** The labels of the four grid lines, lowest first. */
export function gridLabels(scale: GraphScale): string[] {
  return [1, 2, 3, 4].map((k) => `${gridValue(k * scale.step)} ${scale.unit}/s`);
}
