import { describe, expect, it } from 'vitest';
import { convertShortcodes, cssUrl, emoteGroups, isJumbo, rankEmoteSuggestions, splitEmoteBody, spriteFrames, spriteGeometry, suggestionQuery, validEmoteId, type EmoteEntry } from '../../src/chat/emoteRules';
import type { Emote } from '../../src/chat/types';

const e = (id: string, shortcode: string): Emote => ({ id, shortcode, download_url: `https://cdn.test/${id}.png` });
const wave = e('1', 'wave');
const smile = e('2', 'smile');
const entries: EmoteEntry[] = [
  { shortcode: 'wave', emote: wave, source: 'Personal' },
  { shortcode: 'smile', emote: smile, source: 'Published' },
  { shortcode: 'smile', emote: e('3', 'smile'), source: 'Club' },
];

describe('emote rules', () => {
  it('splits a body into text and emote segments', () => {
    expect(splitEmoteBody('hi <:wave:1> and <:nope:9>!', [wave])).toEqual([
      { text: 'hi ' },
      { shortcode: 'wave', id: '1', emote: wave },
      { text: ' and ' },
      { shortcode: 'nope', id: '9', emote: null },
      { text: '!' },
    ]);
  });

  it.each([
    ['<:wave:1>', true],
    ['<:wave:1> <:wave:1> <:wave:1>', true],
    ['<:wave:1><:wave:1><:wave:1><:wave:1>', false],
    ['<:wave:1> hi', false],
    ['<:nope:9>', false],
    ['', false],
  ])('isJumbo(%j) is %s', (body, want) => {
    expect(isJumbo(splitEmoteBody(body, [wave]))).toBe(want);
  });

  it.each([
    [':wave: hi', '<:wave:1> hi'],
    ['word:wave:', 'word:wave:'],
    ['a :WAVE: b', 'a <:wave:1> b'],
    [':smile:', '<:smile:2>'],
    [':unknown:', ':unknown:'],
    ['<:wave:1>:wave:', '<:wave:1><:wave:1>'],
  ])('convertShortcodes(%j)', (text, want) => {
    expect(convertShortcodes(text, entries).text).toBe(want);
  });

  it('prefers a picked entry, caps at 50 tokens and lists the emotes used once', () => {
    const picked = new Map([['smile', entries[2]]]);
    expect(convertShortcodes(':smile: :smile:', entries, picked)).toEqual({ text: '<:smile:3> <:smile:3>', emotes: [entries[2].emote] });
    const full = '<:wave:1>'.repeat(49);
    expect(convertShortcodes(`${full} :wave: :smile:`, entries).text).toBe(`${full} <:wave:1> :smile:`);
  });

  it('ranks suggestions: prefix first, then containing, without repeats', () => {
    const list = [...entries, { shortcode: 'bigsmile', emote: e('4', 'bigsmile'), source: 'Personal' }, entries[1]];
    expect(rankEmoteSuggestions(list, 'SMI').map((x) => x.emote.id)).toEqual(['2', '3', '4']);
    expect(rankEmoteSuggestions(list, 'smi', 1)).toHaveLength(1);
  });

  it.each([
    ['hi :s', null],
    ['hi :sm', { query: 'sm', start: 3 }],
    [':sm', { query: 'sm', start: 0 }],
    ['::sm', null],
    ['<:sm', null],
    ['a:sm', null],
  ])('suggestionQuery(%j)', (text, want) => {
    expect(suggestionQuery(text)).toEqual(want);
  });

  it.each([
    [{ frames: 4 }, { columns: 2, rows: 2, frames: 1, sheet: true, duration: 0 }],
    [{ frames: 5, fps: 10 }, { columns: 3, rows: 3, frames: 5, sheet: true, duration: 0.5 }],
    [{ frames: 5, fps: 0 }, { columns: 3, rows: 3, frames: 1, sheet: true }],
    [{}, { columns: 1, rows: 1, frames: 1, sheet: false }],
    [{ frames: 8, fps: 4, columns: 2, rows: 2 }, { frames: 4, duration: 1 }],
  ])('sprite geometry of %j', (emote, want) => {
    expect(spriteGeometry(emote)).toMatchObject(want);
  });

  it('steps through the cells of a sheet', () => {
    expect(spriteFrames(spriteGeometry({ frames: 5, fps: 10 }))).toEqual([
      { offset: 0, position: '0% 0%' },
      { offset: 0.2, position: '50% 0%' },
      { offset: 0.4, position: '100% 0%' },
      { offset: 0.6, position: '0% 50%' },
      { offset: 0.8, position: '50% 50%' },
    ]);
  });

  it('accepts only decimal ids and escapes URLs for CSS', () => {
    expect(['12', '1'.repeat(20)].every(validEmoteId)).toBe(true);
    expect(['1a', '', '1'.repeat(21), '1;}body{', 7].some(validEmoteId)).toBe(false);
    expect(cssUrl('https://x.test/a"); background: red; ("').slice(5, -2)).not.toContain('"');
    expect(cssUrl('https://x.test/a.png')).toBe('url("https://x.test/a.png")');
  });

  it('groups the emote set and drops empty groups', () => {
    const groups = emoteGroups({ personal: [wave], published: [], groups: [{ group_id: 'g', group_name: 'Club', emotes: [{ shortcode: 'hey', emote: smile }] }] });
    expect(groups.map((g) => [g.key, g.label, g.entries.map((x) => x.shortcode)])).toEqual([
      ['personal', 'Personal', ['wave']],
      ['group-g', 'Club', ['hey']],
    ]);
    expect(emoteGroups(null)).toEqual([]);
  });
});
