// Toasts live outside the app-wide store, with a subscription of their own, so that showing one
// redraws only the toast host.

export type ToastKind = 'progress' | 'ok' | 'error' | 'warning' | 'info' | (string & {});

export interface Toast {
  id: string;
  kind: ToastKind;
  message: string;
}

export interface ToastRequest {
  id?: string;
  kind: ToastKind;
  message: string;
  /** Milliseconds before it goes by itself; 0 keeps it until dismissed or replaced. */
  duration?: number;
}

const MAX_TOASTS = 4;

function defaultDuration(kind: ToastKind): number {
  if (kind === 'progress') return 0;
  if (kind === 'error') return 8000;
  return 4000;
}

let toasts: readonly Toast[] = [];
let counter = 0;
const timers = new Map<string, ReturnType<typeof setTimeout>>();
const listeners = new Set<() => void>();

function publish(next: readonly Toast[]) {
  toasts = next;
  for (const listener of listeners) listener();
}

function clearTimer(id: string) {
  const timer = timers.get(id);
  if (timer !== undefined) {
    clearTimeout(timer);
    timers.delete(id);
  }
}

/** Shows a toast, or replaces the shown one with the same id in place (and restarts its timer). */
export function showToast(request: ToastRequest): string {
  const id = request.id ?? `toast-${++counter}`;
  const toast: Toast = { id, kind: request.kind, message: request.message };
  const index = toasts.findIndex((t) => t.id === id);
  let next: Toast[];
  if (index >= 0) {
    next = toasts.slice();
    next[index] = toast;
  } else {
    next = [...toasts, toast];
    for (const dropped of next.splice(0, Math.max(0, next.length - MAX_TOASTS))) clearTimer(dropped.id);
  }
  clearTimer(id);
  const duration = request.duration ?? defaultDuration(request.kind);
  if (duration > 0) timers.set(id, setTimeout(() => dismissToast(id), duration));
  publish(next);
  return id;
}

export function dismissToast(id: string): void {
  clearTimer(id);
  if (!toasts.some((t) => t.id === id)) return;
  publish(toasts.filter((t) => t.id !== id));
}

export function getToasts(): readonly Toast[] {
  return toasts;
}

export function subscribeToasts(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Back to no toasts and the first id; for tests. */
export function resetToasts(): void {
  for (const id of [...timers.keys()]) clearTimer(id);
  counter = 0;
  publish([]);
}
