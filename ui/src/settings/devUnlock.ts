// Developer mode is unlocked by clicking the version in About five times.

export const UNLOCK_CLICKS = 5;

export interface UnlockStep {
  count: number;
  /** The click that completes the unlock: developer mode is to be turned on. */
  unlock: boolean;
}

/** One click on the version. Nothing counts before the settings are known or once developer mode is on. */
export function unlockClick(count: number, settingsKnown: boolean, devMode: boolean): UnlockStep {
  if (!settingsKnown || devMode) return { count, unlock: false };
  const next = count + 1;
  if (next >= UNLOCK_CLICKS) return { count: 0, unlock: true };
  return { count: next, unlock: false };
}

/** What follows the version while the unlock is under way: "{n} more…" from the second click on. */
export function unlockHint(count: number): string | null {
  return count >= 2 && count < UNLOCK_CLICKS ? `${UNLOCK_CLICKS - count} more…` : null;
}
