// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { firstCharacters, formatBytes, formatSpeed, sidebarCount } from '../../src/lib/format';
import { initials } from '../../src/lib/initials';

describe('firstCharacters', () => {
  const x = (n: number) => 'x'.repeat(n);
  it.each([
    ['short text', 'hello', 200, 'hello'],
    ['plain letters', x(250), 200, x(200)],
    ['an emoji of two UTF-16 units at the cut', `${x(199)}😀😀`, 200, `${x(199)}😀`],
    ['a family joined from several emoji', `${x(199)}👨‍👩‍👧👍`, 200, `${x(199)}👨‍👩‍👧`],
    ['a skin tone', `${x(199)}👍🏽 more`, 200, `${x(199)}👍🏽`],
    ['a flag', `${x(199)}🇪🇸`, 200, `${x(199)}🇪🇸`],
    ['a letter with its accent', `${x(199)}e\u0301z`, 200, `${x(199)}e\u0301`],
    ['nothing at all', 'abc', 0, ''],
  ])('%s', (_, text, limit, cut) => {
    expect(firstCharacters(text, limit)).toBe(cut);
  });
});

describe('formatBytes', () => {
  it.each([
    [undefined, 'binary', '-'],
    [null, 'binary', '-'],
    [0, 'binary', '0 B'],
    [999, 'binary', '999 B'],
    [1023.6, 'binary', '1024 B'],
    [1024, 'binary', '1.00 KiB'],
    [1536, 'binary', '1.50 KiB'],
    [10 * 1024 - 1, 'binary', '10.00 KiB'],
    [10 * 1024, 'binary', '10.0 KiB'],
    [10_485_760, 'binary', '10.0 MiB'],
    [5 * 1024 ** 3, 'binary', '5.00 GiB'],
    [2048 * 1024 ** 4, 'binary', '2048.0 TiB'],
    [999.6, 'decimal', '1000 B'],
    [1000, 'decimal', '1.00 KB'],
    [1_500_000, 'decimal', '1.50 MB'],
    [25_000_000_000, 'decimal', '25.0 GB'],
  ] as const)('%s in %s units is %s', (count, units, text) => {
    expect(formatBytes(count, units)).toBe(text);
  });

  it('defaults to 1024-based units', () => {
    expect(formatBytes(1536)).toBe('1.50 KiB');
  });
});

describe('formatSpeed', () => {
  it.each([
    [512, 'binary', '512 B/s'],
    [3 * 1024 ** 2, 'binary', '3.00 MiB/s'],
    [12_500_000, 'decimal', '12.5 MB/s'],
    [undefined, 'binary', '-/s'],
  ] as const)('%s in %s units is %s', (rate, units, text) => {
    expect(formatSpeed(rate, units)).toBe(text);
  });
});

describe('initials', () => {
  it.each([
    ['', '?'],
    ['   ', '?'],
    [null, '?'],
    ['pellix', 'PE'],
    ['x', 'X'],
    ['  Half   Life  Three ', 'HL'],
    ['orvane launcher', 'OL'],
    ['élan vital', 'ÉV'],
    ['\tTab\nSeparated', 'TS'],
  ])('%j gives %s', (text, expected) => {
    expect(initials(text)).toBe(expected);
  });
});

describe('sidebar counts', () => {
  it.each([
    [0, '0'],
    [99, '99'],
    [100, '99+'],
    [4321, '99+'],
  ])('%i reads %s', (count, text) => {
    expect(sidebarCount(count)).toBe(text);
  });
});
