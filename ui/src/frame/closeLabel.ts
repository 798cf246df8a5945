import { useSyncExternalStore } from 'react';
import { launcherApi } from '../bridge/commands';
import { ListenerGroup } from '../bridge/core';
import { listenIn } from '../bridge/events';
import { onFocusChanged } from '../bridge/native';

/**
 * The title bar's ✕ where closing hides the window to the tray, where it quits the launcher, and
 * before the launcher has said which (the loading screen's first moment).
 */
export const HIDE_LABEL = 'Hide to system tray';
export const QUIT_LABEL = 'Quit Launcher';
export const CLOSE_LABEL = 'Close';

export function closeLabel(trayUsable: boolean | null): string {
  if (trayUsable === null) return CLOSE_LABEL;
  return trayUsable ? HIDE_LABEL : QUIT_LABEL;
}

// Whether the launcher's tray icon shows, as the launcher last said; null until it has. It is
// asked when the first ✕ is drawn and whenever the window takes the focus, and the launcher
// tells of every change.
let usable: boolean | null = null;
const readers = new Set<() => void>();
let stop: (() => void) | null = null;

function set(value: boolean) {
  if (value === usable) return;
  usable = value;
  for (const r of readers) r();
}

function ask() {
  launcherApi.getTrayStatus().then(
    (s) => set(s.usable === true),
    (err) => console.error('get_tray_status failed', err),
  );
}

function start() {
  const group = new ListenerGroup();
  void listenIn(group, 'tray-changed', (s) => set(s?.usable === true));
  ask();
  const unfocus = onFocusChanged((focused) => focused && ask());
  return () => {
    group.tearDown();
    unfocus();
  };
}

// Whether the last reader's going is still to be acted on: a ✕ that takes the place of another
// (the loading screen's giving way to the title bar) subscribes in the same turn as the old one
// leaves, and must not fall back to "Close" until the launcher answers again.
let forgetting = false;

function subscribe(reader: () => void) {
  readers.add(reader);
  forgetting = false;
  stop ??= start();
  return () => {
    readers.delete(reader);
    if (readers.size > 0 || forgetting) return;
    forgetting = true;
    queueMicrotask(() => {
      if (!forgetting) return;
      forgetting = false;
      stop?.();
      stop = null;
      // Not followed any more: asked again by the next ✕.
      usable = null;
    });
  };
}

/** The ✕'s label, by what closing the window does on this desktop. */
export function useCloseLabel(): string {
  return closeLabel(useSyncExternalStore(subscribe, () => usable));
}
