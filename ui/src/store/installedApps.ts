// The installed-apps list as the launcher last answered it, for whoever holds a copy: a check that
// could not reach the store reads it afresh, and an uninstall answers it, so that no screen goes
// on from a record older than the change.
import type { AppListEntry } from '../bridge/types';

const subscribers = new Set<(apps: AppListEntry[]) => void>();

export function publishInstalledApps(apps: AppListEntry[]): void {
  for (const subscriber of subscribers) subscriber(apps);
}

export function onInstalledApps(subscriber: (apps: AppListEntry[]) => void): () => void {
  subscribers.add(subscriber);
  return () => subscribers.delete(subscriber);
}
