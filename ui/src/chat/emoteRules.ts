import type { Emote, EmoteSet } from './types';

export const MAX_EMOTE_TOKENS = 50;
export const MAX_SUGGESTIONS = 8;

const TOKEN_SOURCE = '<:([A-Za-z0-9_]{2,32}):(\\d{1,20})>';
const tokens = () => new RegExp(TOKEN_SOURCE, 'g');
// A typed shortcode: a colon-wrapped word not directly after a letter, digit or underscore.
const TYPED = /(?<![A-Za-z0-9_]):([A-Za-z0-9_]{2,32}):/g;

export type BodySegment = { text: string } | { shortcode: string; id: string; emote: Emote | null };

export function splitEmoteBody(body: string, emotes: readonly Emote[] = []): BodySegment[] {
  const out: BodySegment[] = [];
  let at = 0;
  for (const m of body.matchAll(tokens())) {
    if (m.index > at) out.push({ text: body.slice(at, m.index) });
    out.push({ shortcode: m[1], id: m[2], emote: emotes.find((e) => e.id === m[2]) ?? null });
    at = m.index + m[0].length;
  }
  if (at < body.length) out.push({ text: body.slice(at) });
  return out;
}

export function isJumbo(segments: readonly BodySegment[]): boolean {
  let count = 0;
  for (const s of segments) {
    if ('text' in s) {
      if (s.text.trim() !== '') return false;
    } else {
      if (!s.emote) return false;
      count += 1;
    }
  }
  return count >= 1 && count <= 3;
}

export interface EmoteEntry {
  shortcode: string;
  emote: Emote;
  source: string;
}

export interface EmoteGroup {
  key: string;
  label: string;
  entries: EmoteEntry[];
}

export function emoteGroups(set: EmoteSet | null): EmoteGroup[] {
  if (!set) return [];
  const groups: EmoteGroup[] = [
    { key: 'personal', label: 'Personal', entries: (set.personal ?? []).map((e) => ({ shortcode: e.shortcode, emote: e, source: 'Personal' })) },
    { key: 'published', label: 'Published', entries: (set.published ?? []).map((e) => ({ shortcode: e.shortcode, emote: e, source: 'Published' })) },
    ...(set.groups ?? []).map((g) => ({
      key: `group-${g.group_id}`,
      label: g.group_name,
      entries: g.emotes.map((e) => ({ shortcode: e.shortcode, emote: e.emote, source: g.group_name })),
    })),
  ];
  return groups.filter((g) => g.entries.length > 0);
}

/** Typed shortcodes become emote tokens, at most 50 tokens in all; the emotes are those the result names. */
export function convertShortcodes(
  text: string,
  entries: readonly EmoteEntry[],
  picked: ReadonlyMap<string, EmoteEntry> = new Map(),
): { text: string; emotes: Emote[] } {
  const lookup = new Map<string, EmoteEntry>();
  for (const e of entries) if (!lookup.has(e.shortcode.toLowerCase())) lookup.set(e.shortcode.toLowerCase(), e);
  let count = [...text.matchAll(tokens())].length;
  const parts = text.split(new RegExp(`(${TOKEN_SOURCE.replace(/\((?!\?)/g, '(?:')})`));
  const converted = parts
    .map((part, i) => {
      if (i % 2 === 1) return part; // an existing token
      return part.replace(TYPED, (whole, code: string) => {
        if (count >= MAX_EMOTE_TOKENS) return whole;
        const entry = picked.get(code.toLowerCase()) ?? lookup.get(code.toLowerCase());
        if (!entry) return whole;
        count += 1;
        return `<:${entry.shortcode}:${entry.emote.id}>`;
      });
    })
    .join('');
  const ids = new Set([...converted.matchAll(tokens())].map((m) => m[2]));
  const emotes: Emote[] = [];
  for (const id of ids) {
    const e = entries.find((x) => x.emote.id === id)?.emote ?? [...picked.values()].find((x) => x.emote.id === id)?.emote;
    if (e) emotes.push(e);
  }
  return { text: converted, emotes };
}

export function rankEmoteSuggestions(entries: readonly EmoteEntry[], query: string, limit = MAX_SUGGESTIONS): EmoteEntry[] {
  const q = query.toLowerCase();
  const seen = new Set<string>();
  const starts: EmoteEntry[] = [];
  const contains: EmoteEntry[] = [];
  for (const e of entries) {
    const code = e.shortcode.toLowerCase();
    const key = `${e.emote.id}\u0000${code}`;
    if (seen.has(key)) continue;
    seen.add(key);
    if (code.startsWith(q)) starts.push(e);
    else if (code.includes(q)) contains.push(e);
  }
  return [...starts, ...contains].slice(0, limit);
}

/** The query of the suggestions: a colon and 2 to 32 word characters just before the caret. */
export function suggestionQuery(beforeCaret: string): { query: string; start: number } | null {
  const m = /(^|[^A-Za-z0-9_:<]):([A-Za-z0-9_]{2,32})$/.exec(beforeCaret);
  if (!m) return null;
  return { query: m[2], start: m.index + m[1].length };
}

export interface SpriteGeometry {
  columns: number;
  rows: number;
  /** Frames actually animated; 1 for a still image. */
  frames: number;
  fps: number;
  /** Seconds per cycle; 0 when still. */
  duration: number;
  sheet: boolean;
}

const atLeastOne = (n: number | null | undefined, fallback: number) => (typeof n === 'number' && Number.isFinite(n) ? Math.max(1, Math.floor(n)) : fallback);

export function spriteGeometry(e: Pick<Emote, 'frames' | 'fps' | 'columns' | 'rows'>): SpriteGeometry {
  const frames = atLeastOne(e.frames, 1);
  const side = Math.ceil(Math.sqrt(frames));
  const columns = atLeastOne(e.columns, side);
  const rows = atLeastOne(e.rows, side);
  const fps = typeof e.fps === 'number' && e.fps > 0 ? e.fps : 0;
  const animated = frames > 1 && fps > 0 ? Math.min(frames, columns * rows) : 1;
  return { columns, rows, frames: animated, fps, duration: animated > 1 ? animated / fps : 0, sheet: animated > 1 || columns > 1 || rows > 1 };
}

/** The background position of each animated frame, as keyframe offsets and positions. */
export function spriteFrames(g: SpriteGeometry): { offset: number; position: string }[] {
  return Array.from({ length: g.frames }, (_, i) => {
    const col = i % g.columns;
    const row = Math.floor(i / g.columns);
    const x = g.columns > 1 ? (col / (g.columns - 1)) * 100 : 0;
    const y = g.rows > 1 ? (row / (g.rows - 1)) * 100 : 0;
    return { offset: Number((i / g.frames).toFixed(4)), position: `${x}% ${y}%` };
  });
}

/** Only decimal ids stand for an emote; anything else from a record is refused. */
export const validEmoteId = (id: unknown): id is string => typeof id === 'string' && /^\d{1,20}$/.test(id);

/** A URL as a CSS url() value with its quotes and backslashes escaped. */
export function cssUrl(url: string): string {
  return `url("${url.replace(/[\\"\n\r\f]/g, (c) => `\\${c.charCodeAt(0).toString(16)} `)}")`;
}
