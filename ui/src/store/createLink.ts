// The pending Create link: one slot for the whole interface. Setting it replaces what was there
// and tells every subscriber; taking it empties it.
import type { KivLink } from '../bridge/types';

export type CreateLink =
  | KivLink
  | { kind: 'route'; tab: 'projects' | 'packages' | 'templates'; addExporter?: boolean; newProject?: boolean };

let pending: CreateLink | null = null;
const subscribers = new Set<() => void>();

export function setPendingCreateLink(link: CreateLink): void {
  pending = link;
  for (const subscriber of subscribers) subscriber();
}

export function peekPendingCreateLink(): CreateLink | null {
  return pending;
}

export function takePendingCreateLink(): CreateLink | null {
  const link = pending;
  pending = null;
  if (link) for (const subscriber of subscribers) subscriber();
  return link;
}

export function subscribeCreateLink(subscriber: () => void): () => void {
  subscribers.add(subscriber);
  return () => subscribers.delete(subscriber);
}
