// What happened to a chunk. The value orders the states: where one answer covers several chunks,
// the highest value wins.
export const ChunkState = {
  Dark: 0,
  Expected: 1,
  Updated: 2,
  Reused: 3,
  Cached: 4,
  Fetched: 5,
  NeedsWork: 6,
  Quarantined: 7,
  Working: 8,
  Patch: 9,
} as const;

export type ChunkState = (typeof ChunkState)[keyof typeof ChunkState];

export type Swatch = 'solid' | 'split' | 'outline';

export interface ChunkStateLook {
  name: string;
  colour: string;
  swatch: Swatch;
}

export const STATE_LOOKS: Record<ChunkState, ChunkStateLook> = {
  [ChunkState.Dark]: { name: 'Not checked', colour: '#273246', swatch: 'solid' },
  [ChunkState.Expected]: { name: 'Will change', colour: '#48546A', swatch: 'solid' },
  [ChunkState.Updated]: { name: 'Updated', colour: '#79C9A4', swatch: 'solid' },
  [ChunkState.Reused]: { name: 'Unchanged', colour: '#4779A8', swatch: 'solid' },
  [ChunkState.Cached]: { name: 'Cached', colour: '#9B8A5B', swatch: 'solid' },
  [ChunkState.Fetched]: { name: 'Downloaded', colour: '#E7CB72', swatch: 'solid' },
  [ChunkState.NeedsWork]: { name: 'Needs update', colour: '#D88352', swatch: 'split' },
  [ChunkState.Quarantined]: { name: 'Failed', colour: '#FF5C78', swatch: 'solid' },
  [ChunkState.Working]: { name: 'Waiting', colour: '#A3ADB9', swatch: 'outline' },
  [ChunkState.Patch]: { name: 'Patching', colour: '#B59AE8', swatch: 'solid' },
};

/** The legend's name of a state; a first install has nothing to update, only files to lay down. */
export function legendName(state: ChunkState, firstInstall = false): string {
  if (firstInstall && state === ChunkState.NeedsWork) return 'To download';
  if (firstInstall && state === ChunkState.Updated) return 'Installed';
  return STATE_LOOKS[state].name;
}

export const LEGEND_ORDER: readonly ChunkState[] = [
  ChunkState.Dark,
  ChunkState.Expected,
  ChunkState.NeedsWork,
  ChunkState.Working,
  ChunkState.Cached,
  ChunkState.Fetched,
  ChunkState.Patch,
  ChunkState.Updated,
  ChunkState.Reused,
  ChunkState.Quarantined,
];

export const MAP_BACKGROUND = '#080C15';
export const PATCH_BAR_BACKGROUND = '#2B2140';
export const PATCH_EDGE = '#EFDCFF';
export const REBUILT_OUTLINE = '#96D9B7';
export const PATCHING_OUTLINE = '#CFB9F2';
export const FOCUS_PATCHING = '#E1CDFA';
export const FOCUS_DEFAULT = '#BCCDE5';
export const SELECTED_FRAME = '#F3F6FF';
