import { describe, expect, it } from 'vitest';
import { entryKey, parseLicenseData, shownEntry, visibleEntries, type LicenseData } from '../../src/acknowledgements/licenses';

const entry = (name: string, license: string, version = '1.0.0', textId = 0) => ({
  name,
  version,
  license,
  repository: null,
  authors: [],
  textId,
});

const data: LicenseData = {
  texts: ['MIT text'],
  native: [entry('libfoo1', 'LGPL-2.1+'), entry('libmitty0', 'Expat'), entry('zlib1g', 'Zlib')],
  interface: [entry('react', 'MIT', '19.0.0'), entry('react', 'MIT', '19.1.0'), entry('tool', '0BSD OR MIT OR Apache-2.0')],
};

describe('the acknowledgements list', () => {
  it('filters names and licence expressions in any case, native entries first', () => {
    expect(visibleEntries(data, 'all', '  MIT ').map((e) => e.key)).toEqual([
      'native:libmitty0@1.0.0',
      'interface:react@19.0.0',
      'interface:react@19.1.0',
      'interface:tool@1.0.0',
    ]);
    expect(visibleEntries(data, 'all', '').length).toBe(6);
  });

  it('keeps to the chosen list, which may leave nothing', () => {
    expect(visibleEntries(data, 'native', '').map((e) => e.name)).toEqual(['libfoo1', 'libmitty0', 'zlib1g']);
    const none = visibleEntries(data, 'interface', 'zlib');
    expect(none).toEqual([]);
    expect(shownEntry(none, null)).toBeUndefined();
  });

  it('shows the selected entry while it is listed, else the first one', () => {
    const all = visibleEntries(data, 'all', '');
    expect(shownEntry(all, 'interface:react@19.1.0')?.version).toBe('19.1.0');
    expect(shownEntry(all, 'interface:react@19.0.0')?.version).toBe('19.0.0');
    const filtered = visibleEntries(data, 'all', 'zlib');
    expect(shownEntry(filtered, 'interface:react@19.1.0')?.name).toBe('zlib1g');
    expect(entryKey('native', data.native[0])).toBe('native:libfoo1@1.0.0');
  });

  it('reads the data document and refuses a malformed one', () => {
    expect(parseLicenseData(JSON.stringify(data))).toEqual(data);
    expect(() => parseLicenseData('{"texts": []}')).toThrow('the native package list is malformed');
    expect(() => parseLicenseData('[')).toThrow();
  });
});
