// The one module install the whole interface may run at a time: the editor version being
// completed, or null. Every card reads it, so a second screen shows the running install.
import { useSyncExternalStore } from 'react';

let running: string | null = null;
const listeners = new Set<() => void>();

export function moduleSlot(): string | null {
  return running;
}

/** Takes the slot for a version; false when another install holds it. */
export function takeModuleSlot(version: string): boolean {
  if (running !== null) return false;
  running = version;
  listeners.forEach((l) => l());
  return true;
}

export function releaseModuleSlot(): void {
  running = null;
  listeners.forEach((l) => l());
}

const subscribe = (listener: () => void) => {
  listeners.add(listener);
  return () => listeners.delete(listener);
};

export function useModuleSlot(): string | null {
  return useSyncExternalStore(subscribe, moduleSlot, moduleSlot);
}
