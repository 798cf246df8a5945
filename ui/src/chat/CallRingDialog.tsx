import { useCallback, useEffect, useId, useRef, useState } from 'react';
import { launcherApi, chatApi } from '../bridge/commands';
import { errorText, ListenerGroup } from '../bridge/core';
import { windowApi } from '../bridge/native';
import { Avatar } from '../components/Avatar';
import { Button } from '../components/Button';
import { DialogDescription, DialogOverlay, DialogSurface } from '../components/Dialog';
import { useDialogFocus } from '../components/useDialogFocus';
import { openUrl } from '../lib/dialogs';
import { notifyDesktop } from '../lib/notify';
import { showToast } from '../lib/toasts';
import { runChatOperation, useChat } from './ChatProvider';
import { chatErrorText, normaliseChatError, userDisplayName } from './chatRules';
import type { ChatViewer } from './types';

export const RING_TIMEOUT_MS = 45_000;
const env = (import.meta as { env?: Record<string, string | undefined> }).env;
/**
 * The web page that answers a call in the browser; the call id follows it. A build sets it with
 * VITE_PELLIX_CALL_URL; without one it is a placeholder on the store's own chat host, beside the
 * chat API the native side defaults to.
 */
export const DEFAULT_CALL_PAGE_BASE = 'https://pellix.orvane.com/call/';
export const callPageBase = (configured: string | undefined) => {
  const base = configured?.trim() || DEFAULT_CALL_PAGE_BASE;
  return base.endsWith('/') ? base : `${base}/`;
};
export const CALL_PAGE_BASE = callPageBase(env?.VITE_PELLIX_CALL_URL);

export const callPageUrl = (callId: string) => CALL_PAGE_BASE + encodeURIComponent(callId);

export interface CallRecord {
  id: string;
  created_by?: string | null;
  status?: string | null;
  participants?: { user_id: string; status?: string | null; invited_by?: string | null }[];
}

interface Ringing {
  callId: string;
  fromUserId: string | null;
}

/** Whether a call rings the viewer, and who rings: the inviter, else the call's creator. */
export function ringOf(call: CallRecord | null | undefined, viewer: ChatViewer | null): Ringing | null {
  if (!call || call.status === 'ENDED' || !viewer) return null;
  const me = call.participants?.find((p) => p.user_id === viewer.id);
  if (me?.status !== 'INVITED') return null;
  return { callId: call.id, fromUserId: me.invited_by ?? call.created_by ?? null };
}

async function isTrue(ask: () => Promise<boolean>): Promise<boolean> {
  try {
    return (await ask()) === true;
  } catch {
    return false;
  }
}

export function CallRingDialog() {
  const { viewer, friends, connection, subscribe, refetch } = useChat();
  const [ringing, setRinging] = useState<Ringing | null>(null);
  const [busy, setBusy] = useState<'answer' | 'decline' | null>(null);
  const ringRef = useRef<Ringing | null>(null);
  ringRef.current = ringing;
  const viewerRef = useRef(viewer);
  viewerRef.current = viewer;
  const titleId = useId();
  const bodyId = useId();
  const surface = useRef<HTMLDivElement>(null);
  useDialogFocus(surface, { active: !!ringing });

  const stop = useCallback((callId?: string) => {
    setRinging((r) => (callId === undefined || r?.callId === callId ? null : r));
  }, []);

  const ringCall = useCallback(async (ring: Ringing) => {
    if (await isTrue(chatApi.gameSessionAttached)) return;
    setRinging(ring);
    if (!(await isTrue(windowApi.isFocused))) await notifyDesktop('Incoming Pellix Call', 'Open the launcher to answer');
  }, []);

  const considerCall = useCallback(
    async (call: CallRecord | null | undefined) => {
      const ring = ringOf(call, viewerRef.current);
      if (ring) await ringCall(ring);
    },
    [ringCall],
  );

  // Live events.
  useEffect(
    () =>
      subscribe((event) => {
        const callId = typeof event.call_id === 'string' ? event.call_id : null;
        if (!callId) return;
        if (event.kind === 'CALL_INVITED') {
          void ringCall({ callId, fromUserId: typeof event.from_user_id === 'string' ? event.from_user_id : null });
        } else if (event.kind === 'CALL_UPDATED' && ringRef.current?.callId === callId) {
          if (event.call_status === 'ENDED') return stop(callId);
          refetch(`call:${callId}`, () =>
            runChatOperation<{ calls?: { call?: CallRecord | null } }>('CallsCall', { id: callId })
              .then((data) => {
                const me = data.calls?.call?.participants?.find((p) => p.user_id === viewerRef.current?.id);
                if (me?.status !== 'INVITED') stop(callId);
              })
              .catch(() => {}),
          );
        }
      }),
    [subscribe, refetch, ringCall, stop],
  );

  // Calls that started ringing while offline.
  const connected = connection.status === 'connected' && viewer !== null;
  useEffect(() => {
    if (!connected) return;
    let current = true;
    void (async () => {
      try {
        const data = await runChatOperation<{ calls?: { mine?: CallRecord[] } }>('CallsRinging', {});
        for (const call of data.calls?.mine ?? []) {
          if (!current) return;
          await considerCall(call);
        }
      } catch {
        // Nothing rings.
      }
    })();
    return () => {
      current = false;
    };
  }, [connected, considerCall]);

  // Call links handed over by the launcher, once the viewer is known.
  const known = viewer !== null;
  useEffect(() => {
    if (!known) return;
    const take = async () => {
      let id: string | null = null;
      try {
        id = await launcherApi.callTakeLink();
      } catch {
        return;
      }
      if (!id) return;
      try {
        const data = await runChatOperation<{ calls?: { call?: CallRecord | null } }>('CallsCall', { id });
        await considerCall(data.calls?.call);
      } catch {
        showToast({ kind: 'error', message: 'That call is not ringing you any more.' });
      }
    };
    const group = new ListenerGroup();
    void group.listen('call-link', () => void take());
    void take();
    return () => group.tearDown();
  }, [known, considerCall]);

  // A call nobody answers stops ringing here by itself.
  useEffect(() => {
    if (!ringing) return;
    const timer = setTimeout(() => stop(ringing.callId), RING_TIMEOUT_MS);
    return () => clearTimeout(timer);
  }, [ringing, stop]);

  // Signing out forgets the ringing call.
  useEffect(() => {
    if (!viewer) setRinging(null);
  }, [viewer]);

  if (!ringing) return null;
  const friend = friends.find((f) => f.user.user_id === ringing.fromUserId);
  const name = friend ? userDisplayName(friend.user) : 'A friend';
  const username = friend?.user.username;
  const { callId } = ringing;

  const answer = async () => {
    setBusy('answer');
    try {
      const how = await launcherApi.answerCall(callId);
      showToast({ kind: 'ok', message: how === 'sent' ? `Answering ${name} in Pellix…` : `Starting Pellix to answer ${name}…` });
      stop(callId);
    } catch (err) {
      showToast({ kind: 'error', message: `Couldn't answer: ${errorText(err)}` });
    } finally {
      setBusy(null);
    }
  };
  const inBrowser = async () => {
    try {
      await openUrl(callPageUrl(callId));
      stop(callId);
    } catch (err) {
      showToast({ kind: 'error', message: `Couldn't open the browser: ${errorText(err)}` });
    }
  };
  const decline = async () => {
    setBusy('decline');
    try {
      await runChatOperation('CallsDecline', { call_id: callId });
      stop(callId);
    } catch (err) {
      const e = normaliseChatError(err);
      if (e.code === 'CONFLICT' || e.code === 'NOT_FOUND') stop(callId);
      else showToast({ kind: 'error', message: chatErrorText(e) });
    } finally {
      setBusy(null);
    }
  };

  return (
    <DialogOverlay>
      <DialogSurface ref={surface} role="alertdialog" aria-modal="true" aria-labelledby={titleId} aria-describedby={bodyId} strip="brand" maxWidth={400}>
        <div className="flex flex-col items-center gap-2 px-6 pt-6 pb-4 text-center">
          <Avatar src={friend?.user.picture_url} name={name.slice(0, 2)} size={72} round />
          <h2 id={titleId} className="type-card-title text-text">
            {name}
          </h2>
          {username && <p className="text-sm text-text-muted">@{username}</p>}
          <DialogDescription id={bodyId}>is calling you on Pellix Call. Answer in Pellix, or in your browser.</DialogDescription>
        </div>
        <div className="flex flex-col gap-2 px-6 pb-6">
          <Button autoFocus disabled={busy !== null} onClick={() => void answer()}>
            Answer in game
          </Button>
          <Button variant="outline" disabled={busy !== null} onClick={() => void inBrowser()}>
            Answer in browser
          </Button>
          <Button variant="ghost" disabled={busy !== null} onClick={() => void decline()}>
            Decline
          </Button>
        </div>
      </DialogSurface>
    </DialogOverlay>
  );
}
