import { Smile } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { Button } from '../components/Button';
import { EmoteImage } from './EmoteImage';
import type { EmoteEntry, EmoteGroup } from './emoteRules';

/** The emote button and its panel above the composer. */
export function EmotePicker({ groups, loaded, onPick }: { groups: EmoteGroup[]; loaded: boolean; onPick: (entry: EmoteEntry) => void }) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const down = (e: MouseEvent) => {
      if (root.current && !root.current.contains(e.target as Node)) setOpen(false);
    };
    const key = (e: KeyboardEvent) => e.key === 'Escape' && setOpen(false);
    document.addEventListener('mousedown', down);
    document.addEventListener('keydown', key);
    return () => {
      document.removeEventListener('mousedown', down);
      document.removeEventListener('keydown', key);
    };
  }, [open]);
  return (
    <div ref={root} className="relative">
      <Button size="icon" variant="ghost" aria-label="Insert an emote" title="Emotes" aria-expanded={open} onClick={() => setOpen(!open)}>
        <Smile className="size-4" />
      </Button>
      {open && (
        <div role="dialog" aria-label="Emotes" className="absolute right-0 bottom-12 z-40 max-h-80 w-80 overflow-y-auto rounded-md border border-line-control bg-modal p-3 shadow-dialog">
          {!loaded ? (
            <p className="text-sm text-text-muted">Reading your emotes…</p>
          ) : groups.length === 0 ? (
            <p className="text-sm text-text-muted">No emotes yet. Upload your own on the Pellix website, or join a group that has some.</p>
          ) : (
            groups.map((g) => (
              <section key={g.key} className="mb-2">
                <h4 className="type-label pb-1">{g.label}</h4>
                <div className="grid grid-cols-7 gap-1">
                  {g.entries.map((entry, i) => (
                    <button
                      key={`${entry.emote.id}-${i}`}
                      type="button"
                      title={`:${entry.shortcode}:`}
                      aria-label={`:${entry.shortcode}:`}
                      className="flex items-center justify-center rounded p-0.5 hover:bg-raised"
                      onClick={() => {
                        setOpen(false);
                        onPick(entry);
                      }}
                    >
                      <EmoteImage emote={entry.emote} size="picker" />
                    </button>
                  ))}
                </div>
              </section>
            ))
          )}
        </div>
      )}
    </div>
  );
}

/** The suggestion list the composer's text field drives as a combobox. */
export function EmoteSuggestions({
  listId,
  optionId,
  entries,
  active,
  onHover,
  onTake,
}: {
  listId: string;
  optionId: (i: number) => string;
  entries: EmoteEntry[];
  active: number;
  onHover: (i: number) => void;
  onTake: (entry: EmoteEntry) => void;
}) {
  return (
    <ul id={listId} role="listbox" aria-label="Insert an emote" className="absolute right-0 bottom-full left-0 z-40 mb-1 rounded-md border border-line-control bg-modal p-1 shadow-dialog">
      {entries.map((entry, i) => (
        <li
          key={`${entry.emote.id}-${entry.shortcode}`}
          id={optionId(i)}
          role="option"
          aria-selected={i === active}
          className={`flex items-center gap-2 rounded px-2 py-1 text-sm ${i === active ? 'bg-raised' : ''}`}
          onMouseDown={(e) => {
            e.preventDefault();
            onTake(entry);
          }}
          onMouseEnter={() => onHover(i)}
        >
          <EmoteImage emote={entry.emote} size="suggestion" />
          <span className="text-text">:{entry.shortcode}:</span>
          <span className="ml-auto text-xs text-text-label">{entry.source}</span>
        </li>
      ))}
    </ul>
  );
}
