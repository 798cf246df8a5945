// The byte-unit preference: one value for the whole interface, kept in the page's local storage
// and outside the app-wide store, so that changing it redraws only what shows sizes.
import { useSyncExternalStore } from 'react';
import type { ByteUnits } from './format';

export const BYTE_UNITS_KEY = 'orvane.unitSystem';

function read(): ByteUnits {
  try {
    return window.localStorage.getItem(BYTE_UNITS_KEY) === 'decimal' ? 'decimal' : 'binary';
  } catch {
    return 'binary';
  }
}

let current: ByteUnits | null = null;
const listeners = new Set<() => void>();

export function getByteUnits(): ByteUnits {
  if (current === null) current = read();
  return current;
}

export function setByteUnits(units: ByteUnits): void {
  current = units;
  try {
    window.localStorage.setItem(BYTE_UNITS_KEY, units);
  } catch (err) {
    console.error('could not store the byte-unit choice', err);
  }
  for (const listener of listeners) listener();
}

export function subscribeByteUnits(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useByteUnits(): ByteUnits {
  return useSyncExternalStore(subscribeByteUnits, getByteUnits, getByteUnits);
}

/** Reads the stored choice again; for tests. */
export function resetByteUnits(): void {
  current = null;
  for (const listener of listeners) listener();
}
