import { useEffect, useRef, useState, type CSSProperties } from 'react';
import { cn } from '../lib/cn';
import { useChat } from './ChatProvider';
import { cssUrl, spriteFrames, spriteGeometry, validEmoteId } from './emoteRules';
import type { Emote } from './types';

export type EmoteSize = 'inline' | 'jumbo' | 'picker' | 'suggestion';

const SIZES: Record<EmoteSize, string> = {
  inline: 'size-[1.375em] align-[-0.3em]',
  jumbo: 'size-12',
  picker: 'size-8',
  suggestion: 'size-6',
};

const reducedMotion = () => typeof window.matchMedia === 'function' && window.matchMedia('(prefers-reduced-motion: reduce)').matches;

/**
 * One emote. Everything from the record reaches the page through the element's style object or
 * the Web Animations API, never as style text, and only a decimal id counts as an emote.
 */
export function EmoteImage({ emote, size }: { emote: Emote; size: EmoteSize }) {
  const { emoteUrls, emoteImageFailed } = useChat();
  const label = `:${emote.shortcode}:`;
  const id = validEmoteId(emote.id) ? emote.id : null;
  const url = (id && emoteUrls.get(id)) || emote.download_url || null;
  const [failed, setFailed] = useState<string | null>(null);
  const [loaded, setLoaded] = useState<string | null>(null);
  const box = useRef<HTMLSpanElement>(null);
  const g = spriteGeometry(emote);

  // Loaded in the background: a failure shows the shortcode and asks the store for fresh URLs.
  useEffect(() => {
    if (!url || failed === url) return;
    let live = true;
    const img = new Image();
    img.onload = () => live && setLoaded(url);
    img.onerror = () => {
      if (!live) return;
      setFailed(url);
      emoteImageFailed();
    };
    img.src = url;
    return () => {
      live = false;
    };
  }, [url, failed, emoteImageFailed]);

  const showing = id && url && failed !== url && loaded === url;
  useEffect(() => {
    const el = box.current;
    if (!showing || !el || g.frames <= 1 || reducedMotion() || typeof el.animate !== 'function') return;
    const animation = el.animate(
      spriteFrames(g).map((f) => ({ offset: f.offset, backgroundPosition: f.position })),
      { duration: g.duration * 1000, iterations: Infinity, easing: `steps(1, end)` },
    );
    return () => animation.cancel();
  }, [showing, g.frames, g.columns, g.rows, g.duration]); // eslint-disable-line react-hooks/exhaustive-deps

  if (!showing) {
    return (
      <span className="font-mono text-text-muted" title={label}>
        {label}
      </span>
    );
  }
  const style: CSSProperties = g.sheet
    ? { backgroundImage: cssUrl(url), backgroundSize: `${g.columns * 100}% ${g.rows * 100}%`, backgroundPosition: '0% 0%', backgroundRepeat: 'no-repeat' }
    : { backgroundImage: cssUrl(url), backgroundSize: 'contain', backgroundPosition: 'center', backgroundRepeat: 'no-repeat' };
  return <span ref={box} role="img" aria-label={label} title={label} className={cn('inline-block shrink-0', SIZES[size])} style={style} />;
}
