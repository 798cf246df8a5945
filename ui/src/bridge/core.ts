// The page's side of the native bridge: commands invoked by name, events listened to by name.
// The launcher injects window.__ORVANE__ once the page is parsed, before the interface's code
// starts (boot.ts loads it after the first paint); tests put a fake there.

export type Unlisten = () => void;

export interface BridgeEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export interface NativeBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: BridgeEvent) => void): Promise<Unlisten>;
}

declare global {
  interface Window {
    __ORVANE__?: NativeBridge;
  }
}

export const NO_BRIDGE = 'The launcher bridge is not available.';

function nativeBridge(): NativeBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__ORVANE__;
}

/** Invokes a command; a command without arguments gets an empty object. */
export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = nativeBridge();
  if (!bridge) return Promise.reject(NO_BRIDGE);
  try {
    return bridge.invoke(command, args) as Promise<T>;
  } catch (err) {
    return Promise.reject(err);
  }
}

/** Registers a listener; the promise yields its release operation. */
export function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  const bridge = nativeBridge();
  if (!bridge) return Promise.reject(NO_BRIDGE);
  return bridge.listen(event, (e) => handler(e.payload as T));
}

/**
 * The text of a failed command. Every command but chat_request rejects with its error text; a
 * thrown Error or a record with a message is reduced to that message.
 */
export function errorText(err: unknown): string {
  if (typeof err === 'string') return err;
  if (err instanceof Error) return err.message;
  if (err && typeof err === 'object' && 'message' in err && typeof err.message === 'string') return err.message;
  return String(err);
}

/**
 * Listeners registered on behalf of one owner (a component, the store). Registration completes
 * later than the owner may go away: a release operation that arrives after tear-down is called
 * at once, and every release operation runs exactly once.
 */
export class ListenerGroup {
  private tornDown = false;
  private releases: Unlisten[] = [];

  get isTornDown(): boolean {
    return this.tornDown;
  }

  /** Resolves true when the listener is active, false when the group went away first or it failed. */
  async listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<boolean> {
    if (this.tornDown) return false;
    let release: Unlisten;
    try {
      release = await listen<T>(event, (payload) => {
        if (!this.tornDown) handler(payload);
      });
    } catch (err) {
      console.error(`listen ${event} failed`, err);
      return false;
    }
    if (this.tornDown) {
      release();
      return false;
    }
    this.releases.push(release);
    return true;
  }

  tearDown(): void {
    if (this.tornDown) return;
    this.tornDown = true;
    for (const release of this.releases.splice(0)) {
      try {
        release();
      } catch (err) {
        console.error('unlisten failed', err);
      }
    }
  }
}

/** One listener with its own group; the returned function releases it (once). */
export function subscribe<T = unknown>(event: string, handler: (payload: T) => void): Unlisten {
  const group = new ListenerGroup();
  void group.listen(event, handler);
  return () => group.tearDown();
}
