// Every update-progress event, unfiltered, for the chunk map: it has its own subscription so
// that per-chunk events never go through the app-wide store.
import type { InstallProgressEvent } from '../bridge/events';

const subscribers = new Set<(event: InstallProgressEvent) => void>();

export function publishInstallEvent(event: InstallProgressEvent): void {
  for (const subscriber of subscribers) {
    try {
      subscriber(event);
    } catch (err) {
      console.error('install event subscriber failed', err);
    }
  }
}

export function onInstallEvent(subscriber: (event: InstallProgressEvent) => void): () => void {
  subscribers.add(subscriber);
  return () => subscribers.delete(subscriber);
}
