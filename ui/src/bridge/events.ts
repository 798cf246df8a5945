// The events the page listens to, by their kebab-case names, with the payloads it reads.
import { ListenerGroup, subscribe, type Unlisten } from './core';
import type { ChatConnectionStatus, JsonRecord, PeerAccessRequest, SessionView, TrayStatus } from './types';

export type InstallProgressEvent =
  | {
      kind: 'plan';
      files: { path: string; size: number; chunks: number; chunk_size: number; expected_changed: boolean }[];
      removed: string[];
    }
  | { kind: 'stage'; stage: string; total_files: number; total_bytes: number; total_chunks: number }
  | { kind: 'file_verified'; path: string }
  | { kind: 'file_started'; path: string; file_size?: number; chunk_count?: number }
  | { kind: 'patch_started'; path: string; bytes?: number }
  | { kind: 'patch_progress'; path: string; bytes_done: number; total_bytes: number }
  | { kind: 'chunk'; path: string; bytes: number; bytes_done: number; source: 'downloaded' | 'reused' | 'cached' | 'patched' }
  | {
      kind: 'network';
      bytes_received: number;
      /** While the downloads fail with no byte arriving: for how long, and when the next try comes (absent while one runs). */
      unreachable?: { for_ms: number; next_try_in_ms?: number };
    }
  | { kind: 'file_completed'; path: string }
  | { kind: 'file_skipped'; path: string; reason: 'up_to_date' | 'moved' | 'user_modified' | 'staged' | (string & {}); bytes: number; bytes_done: number }
  | { kind: 'file_quarantined'; path: string; error: string }
  | { kind: 'file_cleaned'; path: string }
  /** The install waits for the games that play to exit, then goes on by itself. */
  | { kind: 'held' };

/** Tagged by stage; each stage carries only its own counts (see the comments). */
export interface RelocateProgress {
  app_id: string;
  stage: 'preparing' | 'copying' | 'verifying' | 'cleaning' | 'done' | 'error';
  /** preparing, copying, verifying */
  total_files?: number;
  /** preparing, copying */
  total_bytes?: number;
  /** copying, verifying */
  files_done?: number;
  /** copying */
  bytes_done?: number;
  /** copying, verifying */
  current_file?: string | null;
  /** done */
  new_install_dir?: string;
  /** error */
  message?: string;
}

export interface EventPayloads {
  'login-finished': { session: SessionView; error: string | null; warning: string | null };
  'session-changed': { session: SessionView; reason: string | null };
  'update-progress': InstallProgressEvent;
  'relocate-progress': RelocateProgress;
  'relocation-notices': null;
  'peer-access-request': PeerAccessRequest;
  'peer-access-withdrawn': { requestId: number; reason: 'exited' | 'expired' | 'decided' | 'disconnected' | string };
  'peers-changed': unknown;
  'game-exited': {exit_code: number|null; crashed: boolean};
  'self-update-progress': { kind: 'progress' | 'finished'; downloaded: number; content_length?: number | null };
  'chat-event': JsonRecord;
  'chat-connection': ChatConnectionStatus;
  'chat-open': { conversationId?: string; userId?: string };
  'call-link': string;
  'kiv-progress': { name: string; done: number; total: number | null };
  'kiv-deep-link': unknown;
  'accelerator-progress': { done: number; total: number | null };
  'accelerator-changed': unknown;
  'tray-changed': TrayStatus;
}

export type EventName = keyof EventPayloads;

export const EVENT_NAMES = [
  'login-finished',
  'session-changed',
  'update-progress',
  'relocate-progress',
  'relocation-notices',
  'peer-access-request',
  'peer-access-withdrawn',
  'peers-changed',
  'game-exited',
  'self-update-progress',
  'chat-event',
  'chat-connection',
  'chat-open',
  'call-link',
  'kiv-progress',
  'kiv-deep-link',
  'accelerator-progress',
  'accelerator-changed',
  'tray-changed',
] as const satisfies readonly EventName[];

/** Listens to one of the page's events; the answer releases it, exactly once. */
export function onEvent<E extends EventName>(event: E, handler: (payload: EventPayloads[E]) => void): Unlisten {
  return subscribe<EventPayloads[E]>(event, handler);
}

/** The same within a group that an owner tears down as a whole. */
export function listenIn<E extends EventName>(
  group: ListenerGroup,
  event: E,
  handler: (payload: EventPayloads[E]) => void,
): Promise<boolean> {
  return group.listen<EventPayloads[E]>(event, handler);
}
