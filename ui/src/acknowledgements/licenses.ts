// The licence notices the launcher ships and how the acknowledgements list them.

export type LicenseList = 'native' | 'interface';
export type LicenseChip = 'all' | LicenseList;

export interface LicenseEntry {
  name: string;
  version: string;
  license: string;
  repository: string | null;
  authors: string[];
  /** Index into texts, or -1 when no text is bundled. */
  textId: number;
}

export interface LicenseData {
  texts: string[];
  native: LicenseEntry[];
  interface: LicenseEntry[];
}

export interface ListedEntry extends LicenseEntry {
  list: LicenseList;
  key: string;
}

/** The lists in the order they are shown, with the names of their chips and tags. */
export const LICENSE_LISTS: readonly LicenseList[] = ['native', 'interface'];
export const LIST_LABELS: Record<LicenseList, string> = {
  native: 'Native app',
  interface: 'Interface',
};

export const entryKey = (list: LicenseList, entry: LicenseEntry) => `${list}:${entry.name}@${entry.version}`;

function isEntry(v: unknown): v is LicenseEntry {
  if (!v || typeof v !== 'object') return false;
  const e = v as Record<string, unknown>;
  return (
    typeof e.name === 'string' &&
    typeof e.version === 'string' &&
    typeof e.license === 'string' &&
    (e.repository === null || typeof e.repository === 'string') &&
    Array.isArray(e.authors) &&
    e.authors.every((a) => typeof a === 'string') &&
    Number.isInteger(e.textId)
  );
}

/** Reads the notices' JSON document; throws with what is wrong. */
export function parseLicenseData(json: string): LicenseData {
  const doc: unknown = JSON.parse(json);
  if (!doc || typeof doc !== 'object') throw new Error('the license data is not an object');
  const d = doc as Record<string, unknown>;
  if (!Array.isArray(d.texts) || !d.texts.every((t) => typeof t === 'string')) throw new Error('the license texts are missing');
  for (const list of LICENSE_LISTS) {
    if (!Array.isArray(d[list]) || !(d[list] as unknown[]).every(isEntry)) throw new Error(`the ${list} package list is malformed`);
  }
  return { texts: d.texts as string[], native: d.native as LicenseEntry[], interface: d.interface as LicenseEntry[] };
}

/** Loads the notices' own script, which is not part of the main one. */
export async function loadLicenseData(): Promise<LicenseData> {
  const module = await import('virtual:orvane-licenses');
  return parseLicenseData(module.LICENSES_JSON);
}

export function entryCount(data: LicenseData): number {
  return data.native.length + data.interface.length;
}

/** The native entries, then the interface ones, each in stored order, that the chip and filter leave. */
export function visibleEntries(data: LicenseData, chip: LicenseChip, filter: string): ListedEntry[] {
  const needle = filter.trim().toLowerCase();
  const out: ListedEntry[] = [];
  for (const list of LICENSE_LISTS) {
    if (chip !== 'all' && chip !== list) continue;
    for (const entry of data[list]) {
      if (needle && !entry.name.toLowerCase().includes(needle) && !entry.license.toLowerCase().includes(needle)) continue;
      out.push({ ...entry, list, key: entryKey(list, entry) });
    }
  }
  return out;
}

/** The selected entry when it is still listed, else the first listed one. */
export function shownEntry(visible: ListedEntry[], selectedKey: string | null): ListedEntry | undefined {
  return visible.find((e) => e.key === selectedKey) ?? visible[0];
}

export function licenseTextOf(data: LicenseData, entry: LicenseEntry): string | null {
  return entry.textId >= 0 && entry.textId < data.texts.length ? data.texts[entry.textId] : null;
}
