// The one relocation of an installed app, as the settings page follows it. It lives outside
// React so that the overlay (mounted with the settings page) and the app rows (on the Library
// tab) share it.
import type { RelocateProgress } from '../../bridge/events';
import { formatBytes } from '../../lib/format';

export type RelocationStage = RelocateProgress['stage'];

export interface Relocation {
  appId: string;
  stage: RelocationStage;
  message: string;
  bytesDone: number;
  totalBytes: number;
  filesDone: number;
  totalFiles: number;
  error: string | null;
}

export function initialRelocation(appId: string, message = 'Preparing…'): Relocation {
  return { appId, stage: 'preparing', message, bytesDone: 0, totalBytes: 0, filesDone: 0, totalFiles: 0, error: null };
}

export function applyRelocateEvent(prev: Relocation | null, e: RelocateProgress): Relocation {
  const before = prev ?? initialRelocation(e.app_id);
  const zero = { bytesDone: 0, totalBytes: 0, filesDone: 0, totalFiles: 0 };
  switch (e.stage) {
    case 'preparing':
      return {
        ...before,
        stage: 'preparing',
        message: `Preparing — ${e.total_files ?? 0} files (${formatBytes(e.total_bytes ?? 0)})`,
        totalBytes: e.total_bytes ?? 0,
        totalFiles: e.total_files ?? 0,
        bytesDone: 0,
        filesDone: 0,
      };
    case 'copying':
      return {
        ...before,
        stage: 'copying',
        message: `Copying ${e.current_file ?? ''}`,
        bytesDone: e.bytes_done ?? 0,
        totalBytes: e.total_bytes ?? 0,
        filesDone: e.files_done ?? 0,
        totalFiles: e.total_files ?? 0,
      };
    case 'verifying':
      return {
        ...before,
        stage: 'verifying',
        message: e.current_file ? `Verifying ${e.current_file}` : 'Verifying complete',
        filesDone: e.files_done ?? 0,
        totalFiles: e.total_files ?? 0,
      };
    case 'cleaning':
      return { ...before, stage: 'cleaning', message: 'Removing files from old location…' };
    case 'done':
      return { ...before, ...zero, stage: 'done', message: `Moved to ${e.new_install_dir ?? ''}`, error: null };
    case 'error':
      return { ...before, stage: 'error', message: 'Move failed', error: e.message ?? null };
  }
}

export function failRelocation(prev: Relocation | null, appId: string, error: string): Relocation {
  return { ...(prev ?? initialRelocation(appId)), stage: 'error', message: 'Move failed', error };
}

export function relocationPercent(r: Relocation): number {
  if (r.stage === 'done') return 100;
  if (r.totalBytes > 0) return Math.min(100, Math.round((r.bytesDone / r.totalBytes) * 100));
  if (r.stage === 'verifying' && r.totalFiles > 0) return Math.min(100, Math.round((r.filesDone / r.totalFiles) * 100));
  return 0;
}

export const relocationInProgress = (r: Relocation | null) =>
  r !== null && (r.stage === 'preparing' || r.stage === 'copying' || r.stage === 'verifying' || r.stage === 'cleaning');

/** While files are copied or checked, nothing else may touch the installs. */
export const relocationBusy = (r: Relocation | null) => r !== null && (r.stage === 'copying' || r.stage === 'verifying');

let current: Relocation | null = null;
const listeners = new Set<() => void>();

export function getRelocation(): Relocation | null {
  return current;
}

export function setRelocation(next: Relocation | null): void {
  current = next;
  for (const listener of listeners) listener();
}

export function subscribeRelocation(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
