// Which launch modes the game page offers, from the game's launch profiles.
import type { LaunchProfileEntry } from '../../bridge/types';

const VR = /open\s*xr|open\s*vr|steam\s*vr|\bvr\b|\bxr\b/i;

/** A profile counts as VR when its id and name, joined by a space, say so. */
export const isVrProfile = (p: LaunchProfileEntry) => VR.test(`${p.id} ${p.name}`);

export type LaunchModePicker =
  | { kind: 'none' }
  /** Every profile alike (all VR or all desktop): one control listing them all. */
  | { kind: 'list'; profiles: LaunchProfileEntry[] }
  /** Desktop and VR: "Play in", and with VR on and several VR profiles, "VR runtime". */
  | { kind: 'split'; vrOn: boolean; desktop: LaunchProfileEntry; vr: LaunchProfileEntry; runtimes: LaunchProfileEntry[] };

export function launchModePicker(profiles: LaunchProfileEntry[], chosen: string | null): LaunchModePicker {
  if (profiles.length <= 1) return { kind: 'none' };
  const vr = profiles.filter(isVrProfile);
  const desktop = profiles.filter((p) => !isVrProfile(p));
  if (vr.length === 0 || desktop.length === 0) return { kind: 'list', profiles };
  const current = profiles.find((p) => p.id === chosen) ?? profiles[0];
  const vrOn = isVrProfile(current);
  return {
    kind: 'split',
    vrOn,
    desktop: vrOn ? desktop[0] : current,
    vr: vrOn ? current : vr[0],
    runtimes: vrOn && vr.length > 1 ? vr : [],
  };
}

/** The stored choice when it is among the profiles, else the first, else none. */
export const chosenProfile = (profiles: LaunchProfileEntry[], stored: string | null) =>
  profiles.find((p) => p.id === stored)?.id ?? profiles[0]?.id ?? null;
