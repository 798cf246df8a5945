import { CircleCheck, Info, TriangleAlert, X } from 'lucide-react';
import { useSyncExternalStore } from 'react';
import { dismissToast, getToasts, subscribeToasts, type Toast } from '../lib/toasts';
import { Spinner } from './Progress';
import { SeparatedText } from './SeparatedText';

function ToastIcon({ kind }: { kind: Toast['kind'] }) {
  if (kind === 'progress') return <Spinner size={18} />;
  if (kind === 'ok') return <CircleCheck aria-hidden className="size-[18px] text-info" />;
  if (kind === 'error' || kind === 'warning') return <TriangleAlert aria-hidden className="size-[18px] text-attention-text" />;
  return <Info aria-hidden className="size-[18px] text-info" />;
}

export function ToastHost() {
  const toasts = useSyncExternalStore(subscribeToasts, getToasts, getToasts);
  return (
    <section
      aria-label="Notifications"
      aria-live="polite"
      className="pointer-events-none fixed right-5 bottom-5 z-60 flex w-[360px] flex-col gap-2"
    >
      {toasts.map((toast) => (
        <div
          key={toast.id}
          data-toast-id={toast.id}
          role={toast.kind === 'error' ? 'alert' : 'status'}
          className="pointer-events-auto flex items-start gap-3 rounded-md border border-line-control bg-raised px-4 py-3 text-sm shadow-toast"
        >
          <span className="mt-px shrink-0">
            <ToastIcon kind={toast.kind} />
          </span>
          <p data-selectable className="min-w-0 flex-1 break-words text-text">
            <SeparatedText text={toast.message} />
          </p>
          <button
            type="button"
            aria-label="Dismiss"
            title="Dismiss"
            onClick={() => dismissToast(toast.id)}
            className="-mr-1 shrink-0 cursor-pointer rounded-sm p-0.5 text-text-muted hover:bg-chip hover:text-text"
          >
            <X aria-hidden className="size-4" />
          </button>
        </div>
      ))}
    </section>
  );
}
