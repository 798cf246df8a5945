import { useEffect, useRef, useState, type KeyboardEvent, type PointerEvent } from 'react';
import { cn } from '../../lib/cn';
import { ChunkState, legendName, MAP_BACKGROUND, STATE_LOOKS } from './chunkStates';
import { chunkMapModel as sharedModel, type ChunkMapModel } from './ChunkMapModel';
import { ChunkMapView, type ChunkMapFrame, type MoveKey } from './ChunkMapView';
import { canvasLabel, count, emptyNote, mapPercent, progressStatus, shownStage, summaryLine } from './texts';

interface Texts {
  summary: string;
  inspector: string;
  empty: string | null;
  label: string;
  page: number;
  pages: number;
  first: number;
  end: number;
  chunks: number;
  states: ChunkState[];
  quarantined: number;
}

const sameTexts = (a: Texts | null, b: Texts) =>
  a !== null &&
  a.summary === b.summary &&
  a.inspector === b.inspector &&
  a.empty === b.empty &&
  a.label === b.label &&
  a.page === b.page &&
  a.pages === b.pages &&
  a.first === b.first &&
  a.end === b.end &&
  a.chunks === b.chunks &&
  a.quarantined === b.quarantined &&
  a.states.join() === b.states.join();

const MOVES = new Set<string>(['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Home', 'End']);

function Swatch({ state }: { state: ChunkState }) {
  const look = STATE_LOOKS[state];
  return (
    <span aria-hidden className="relative inline-block size-2.5 shrink-0 rounded-[2px]" style={{ background: look.colour }}>
      {look.swatch === 'outline' && <span className="absolute inset-[3px]" style={{ background: MAP_BACKGROUND }} />}
      {look.swatch === 'split' && <span className="absolute inset-x-0 top-1/2 h-px -translate-y-1/2" style={{ background: MAP_BACKGROUND }} />}
    </span>
  );
}

export interface ChunkMapProps {
  model?: ChunkMapModel;
  /** The map follows a first install: the legend says so. */
  firstInstall?: boolean;
  className?: string;
}

/** Every chunk of the install as one block, with an inspector, pages, a legend and a spoken status. */
export function ChunkMap({ model = sharedModel, firstInstall = false, className }: ChunkMapProps) {
  const container = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const view = useRef<ChunkMapView | null>(null);
  const [texts, setTexts] = useState<Texts | null>(null);
  const [status, setStatus] = useState('');
  const [inspecting, setInspecting] = useState(false);
  const announceSelection = useRef(false);
  const lastStatusKey = useRef('');
  const textsRef = useRef<Texts | null>(null);

  useEffect(() => {
    if (!canvas.current || !container.current) return;
    const onFrame = (frame: ChunkMapFrame) => {
      const counts = {
        chunks: frame.inventory.chunks,
        patchingFiles: frame.patchingFiles,
        quarantinedFiles: frame.quarantinedFiles,
        completeFiles: frame.completeFiles,
      };
      const next: Texts = {
        summary: summaryLine(model, counts),
        inspector: frame.inspected ? frame.description : '',
        empty: emptyNote(model, frame.inventory),
        label: canvasLabel(model, frame.page, frame.pages),
        page: frame.page,
        pages: frame.pages,
        first: frame.first,
        end: frame.end,
        chunks: frame.inventory.chunks,
        states: frame.states,
        quarantined: frame.quarantinedFiles,
      };
      if (!sameTexts(textsRef.current, next)) {
        textsRef.current = next;
        setTexts(next);
      }
      if (announceSelection.current) {
        announceSelection.current = false;
        setStatus(frame.description);
        return;
      }
      const key = `${shownStage(model)}|${Math.floor(mapPercent(model).percent / 10)}|${frame.quarantinedFiles}`;
      if (key !== lastStatusKey.current) {
        lastStatusKey.current = key;
        setStatus(progressStatus(model, frame.inventory, counts));
      }
    };
    const v = new ChunkMapView(canvas.current, container.current, model, onFrame, {
      baseHeight: 96,
      maxHeight: 192,
      minBlock: 3,
      gap: 1,
    });
    view.current = v;
    return () => {
      v.destroy();
      view.current = null;
    };
  }, [model]);

  const stopInspecting = () => {
    setInspecting(false);
    view.current?.clearSelection();
  };

  const onPointer = (e: PointerEvent<HTMLCanvasElement>) => {
    if (e.pointerType === 'touch' && e.type === 'pointermove') return;
    setInspecting(true);
    view.current?.selectAt(e.clientX, e.clientY);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLCanvasElement>) => {
    const v = view.current;
    if (!v || !texts) return;
    if (MOVES.has(e.key)) {
      e.preventDefault();
      announceSelection.current = true;
      v.move(e.key as MoveKey);
    } else if (e.key === 'PageUp' || e.key === 'PageDown') {
      e.preventDefault();
      v.setPage(texts.page + (e.key === 'PageUp' ? -1 : 1));
    }
  };

  const chunks = texts?.chunks ?? 0;
  const showPager = texts !== null && texts.pages > 1;
  return (
    <section
      aria-label={firstInstall ? 'Chunk map install progress' : 'Chunk map update progress'}
      className={cn('flex flex-col gap-2', className)}
      onPointerLeave={() => {
        if (document.activeElement !== canvas.current) stopInspecting();
      }}
    >
      <div className="flex min-h-5 items-center gap-3 text-xs">
        <p data-testid="chunk-map-line" className="type-mono min-w-0 flex-1 truncate text-text-secondary" title={inspecting ? texts?.inspector : undefined}>
          {inspecting ? texts?.inspector : (texts?.summary ?? 'Preparing file inventory…')}
        </p>
        {texts !== null && texts.quarantined > 0 && (
          <button
            type="button"
            className="shrink-0 cursor-pointer font-bold text-attention-text hover:underline"
            onClick={() => {
              const v = view.current;
              if (!v) return;
              announceSelection.current = true;
              v.nextIssue();
              canvas.current?.focus();
            }}
          >
            Show next error →
          </button>
        )}
        {showPager && (
          <div role="group" aria-label="Chunk map pages" className="flex shrink-0 items-center gap-1">
            <button
              type="button"
              aria-label="Previous chunk page"
              disabled={texts.page === 0}
              onClick={() => view.current?.setPage(texts.page - 1)}
              className="size-6 cursor-pointer rounded-sm text-text-secondary hover:bg-raised disabled:cursor-not-allowed disabled:opacity-40"
            >
              ‹
            </button>
            <span
              aria-label={`Page ${texts.page + 1} of ${texts.pages}`}
              title={`${count(texts.first + 1)}–${count(texts.end)} / ${count(texts.chunks)} chunks`}
              className="type-mono text-text-muted tabular-nums"
            >
              {texts.page + 1} / {texts.pages}
            </span>
            <button
              type="button"
              aria-label="Next chunk page"
              disabled={texts.page >= texts.pages - 1}
              onClick={() => view.current?.setPage(texts.page + 1)}
              className="size-6 cursor-pointer rounded-sm text-text-secondary hover:bg-raised disabled:cursor-not-allowed disabled:opacity-40"
            >
              ›
            </button>
          </div>
        )}
      </div>
      {/* The canvas fills a clipping box, so its focus ring is drawn around that box. */}
      <div
        ref={container}
        className="relative w-full overflow-hidden rounded-sm has-[canvas:focus-visible]:outline-2 has-[canvas:focus-visible]:outline-offset-2 has-[canvas:focus-visible]:outline-brand has-[canvas:focus-visible]:outline-solid"
        style={{ background: MAP_BACKGROUND, height: 96 }}
      >
        <canvas
          ref={canvas}
          role="img"
          aria-label={texts ? texts.label : 'Preparing chunk map'}
          tabIndex={chunks > 0 ? 0 : undefined}
          className="absolute top-0 left-0 block outline-none"
          style={{ imageRendering: 'pixelated' }}
          onPointerMove={onPointer}
          onPointerDown={onPointer}
          onFocus={() => setInspecting(true)}
          onBlur={stopInspecting}
          onKeyDown={onKeyDown}
        />
        {texts?.empty && (
          <p className="type-small absolute inset-0 flex items-center justify-center text-center">{texts.empty}</p>
        )}
      </div>
      {texts !== null && texts.states.length > 0 && (
        <ul aria-label="Chunk map legend" className="flex flex-wrap gap-x-4 gap-y-1 text-[11px] text-text-muted">
          {texts.states.map((s) => (
            <li key={s} className="flex items-center gap-1.5">
              <Swatch state={s} />
              {legendName(s, firstInstall)}
            </li>
          ))}
        </ul>
      )}
      <p aria-live="polite" aria-atomic="true" className="sr-only" data-testid="chunk-map-status">
        {status}
      </p>
    </section>
  );
}
