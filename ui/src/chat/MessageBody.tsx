import { EmoteImage } from './EmoteImage';
import { isJumbo, splitEmoteBody } from './emoteRules';
import type { Emote } from './types';

/** A message body: other users' words as text, emotes as images, short emote-only messages large. */
export function MessageBody({ body, emotes }: { body: string; emotes?: Emote[] | null }) {
  const segments = splitEmoteBody(body, emotes ?? []);
  if (isJumbo(segments)) {
    return (
      <span className="flex gap-1">
        {segments.map((s, i) => ('emote' in s && s.emote ? <EmoteImage key={i} emote={s.emote} size="jumbo" /> : null))}
      </span>
    );
  }
  return (
    <span className="break-words whitespace-pre-wrap">
      {segments.map((s, i) =>
        'text' in s ? <span key={i}>{s.text}</span> : s.emote ? <EmoteImage key={i} emote={s.emote} size="inline" /> : <span key={i}>:{s.shortcode}:</span>,
      )}
    </span>
  );
}
