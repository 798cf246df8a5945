/*
 * Holds the two JavaScript halves of the bridge between the interface and the native side, along
 * with their policy hashes. The page half numbers each call, keeps its promise in a map and sends
 * the call as an "orvane:invoke" event; the bridge half posts that text to the WebKit message
 * handler and returns the answer as "orvane:reply", which settles the promise with the same id.
 * The halves live in separate script worlds and share no JavaScript objects, so they meet only
 * through events on the document, whose details are JSON text.
 */
#include "bridge/bootstrap_scripts.hpp"

#include "manifest/script_hash.hpp"

namespace orvane::bridge {

namespace {

// The first check keeps a second run from adding every listener twice. listen registers its
// handler only after the native side has returned an id, so events delivered before that do not
// reach it. deliver walks a copy of the handlers, so one may unlisten meanwhile, and a handler
// that throws does not stop the rest. For dragging, the nearest mark decides: "deep" covers plain
// descendants, an empty or "true" mark only the element itself. With a threshold of 4, a press at
// (100, 100) starts no move at (103, 103) but does at (104, 100).
constexpr std::string_view kPageScript = R"JS((() => {
  'use strict';
  if (window.__ORVANE__) return;

  const pending = new Map();
  let nextCall = 1;
  const listeners = new Map();

  // The two halves start in either order: calls made before the bridge's half is there wait
  // for its "ready", which it sends when it starts and in answer to "hello".
  let bridgeReady = false;
  const waiting = [];
  document.addEventListener('orvane:ready', () => {
    if (bridgeReady) return;
    bridgeReady = true;
    for (const detail of waiting.splice(0)) {
      document.dispatchEvent(new CustomEvent('orvane:invoke', { detail }));
    }
  });

  document.addEventListener('orvane:reply', (e) => {
    let reply;
    try { reply = JSON.parse(e.detail); } catch (_) { return; }
    const call = pending.get(reply.id);
    if (!call) return;
    pending.delete(reply.id);
    if (reply.ok) call.resolve(reply.value); else call.reject(reply.error);
  });

  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      const id = nextCall++;
      let detail;
      try {
        detail = JSON.stringify({ id, cmd: String(cmd), args: args === undefined ? {} : args });
      } catch (err) {
        reject(String(err));
        return;
      }
      pending.set(id, { resolve, reject });
      if (bridgeReady) document.dispatchEvent(new CustomEvent('orvane:invoke', { detail }));
      else waiting.push(detail);
    });
  }

  async function listen(event, handler) {
    const id = await invoke('plugin:event|listen', { event: String(event) });
    let forEvent = listeners.get(event);
    if (!forEvent) { forEvent = new Map(); listeners.set(event, forEvent); }
    forEvent.set(id, handler);
    return () => {
      forEvent.delete(id);
      invoke('plugin:event|unlisten', { event: String(event), eventId: id }).catch(() => {});
    };
  }

  function deliver(event, payloadText) {
    const forEvent = listeners.get(event);
    if (!forEvent) return;
    const payload = JSON.parse(payloadText);
    for (const [id, handler] of Array.from(forEvent)) {
      try { handler({ event, id, payload }); } catch (err) { console.error(err); }
    }
  }

  document.dispatchEvent(new CustomEvent('orvane:hello'));

  Object.defineProperty(window, '__ORVANE__', {
    value: Object.freeze({ invoke, listen }), writable: false, configurable: false,
  });
  Object.defineProperty(window, '__ORVANE_DELIVER__', {
    value: deliver, writable: false, configurable: false,
  });

  // Title-bar drag regions: elements marked data-orvane-drag-region move the window when the
  // main button is pressed and the pointer then moves, and maximise it on a double click. The
  // move waits for the pointer to go: a window manager that takes the pointer for the move
  // at the press would take the second click of a double click too.
  const INTERACTIVE = new Set(['A', 'BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'LABEL', 'SUMMARY']);
  const ROLES = new Set(['button', 'link', 'menuitem', 'tab', 'checkbox', 'radio', 'switch', 'option']);
  function isInteractive(el) {
    if (INTERACTIVE.has(el.tagName)) return true;
    const editable = el.getAttribute('contenteditable');
    if (editable !== null && editable !== 'false') return true;
    const tabindex = el.getAttribute('tabindex');
    if (tabindex !== null && tabindex !== '-1') return true;
    const role = el.getAttribute('role');
    return role !== null && ROLES.has(role);
  }
  function dragWanted(target) {
    for (let el = target; el && el.nodeType === 1; el = el.parentElement) {
      const mark = el.getAttribute('data-orvane-drag-region');
      if (mark === null) {
        if (isInteractive(el)) return false;
        continue;
      }
      if (mark === 'false') return false;
      if (mark === 'deep') return true;
      if (mark === '' || mark === 'true') return el === target;
      return false;
    }
    return false;
  }
  const DRAG_THRESHOLD = 4;
  let pressed = null;
  document.addEventListener('mousedown', (e) => {
    pressed = null;
    if (e.button !== 0 || (e.detail !== 1 && e.detail !== 2)) return;
    if (!dragWanted(e.target)) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    if (e.detail === 2) {
      invoke('plugin:window|internal_toggle_maximize').catch(() => {});
      return;
    }
    pressed = { x: e.screenX, y: e.screenY };
  }, true);
  document.addEventListener('mousemove', (e) => {
    if (pressed === null) return;
    if ((e.buttons & 1) === 0) {
      pressed = null;
      return;
    }
    if (Math.abs(e.screenX - pressed.x) < DRAG_THRESHOLD && Math.abs(e.screenY - pressed.y) < DRAG_THRESHOLD) return;
    pressed = null;
    invoke('plugin:window|start_dragging').catch(() => {});
  }, true);
  document.addEventListener('mouseup', () => {
    pressed = null;
  }, true);

  // Desktop notifications go through the launcher.
  let permission = 'default';
  class Notification {
    constructor(title, options) {
      invoke('plugin:notification|notify', { options: Object.assign({}, options || {}, { title: String(title) }) })
        .catch((err) => console.error(err));
    }
    static get permission() { return permission; }
    static async requestPermission() {
      const answer = await invoke('plugin:notification|request_permission');
      permission = answer === 'prompt' || answer === 'prompt-with-rationale' ? 'default' : answer;
      return answer;
    }
  }
  Object.defineProperty(window, 'Notification', { value: Notification, writable: false, configurable: true });
  invoke('plugin:notification|is_permission_granted').then((granted) => {
    permission = granted === null || granted === undefined ? 'default' : (granted ? 'granted' : 'denied');
  }, () => {});
})();
)JS";

// The handler name must equal kMessageHandler, and the handler must exist when this runs, or the
// script throws before it listens. For call 7 a native rejection is recognised by the prefix
// {"id":7,"ok": so the native side must write id and ok first and without spaces; other text is
// wrapped as an error reply for call 7. A detail that is not JSON text gets no reply at all.
// "ready" may be sent twice, at the start and for a "hello", and the page acts on the first only.
constexpr std::string_view kBridgeScript = R"JS((() => {
  'use strict';
  const handler = window.webkit.messageHandlers.orvane;
  const answer = (detail) => document.dispatchEvent(new CustomEvent('orvane:reply', { detail }));
  document.addEventListener('orvane:invoke', (e) => {
    const detail = e.detail;
    if (typeof detail !== 'string') return;
    let id;
    try { id = JSON.parse(detail).id; } catch (_) { return; }
    // The launcher's answer comes as the message of the rejection: the reply's JSON text itself,
    // which starts with the call's id. Any other rejection is WebKit's own failure.
    const own = '{"id":' + id + ',"ok":';
    handler.postMessage(detail).then(answer, (err) => {
      const text = String(err && err.message !== undefined ? err.message : err);
      answer(text.startsWith(own) ? text : JSON.stringify({ id, ok: false, error: text }));
    });
  });
  const ready = () => document.dispatchEvent(new CustomEvent('orvane:ready'));
  document.addEventListener('orvane:hello', ready);
  ready();
})();
)JS";

}  // namespace

// The view refers to a constant and stays valid for the whole run. Inject the text exactly as
// returned: a policy hash covers every byte, the final newline included.
std::string_view page_script() { return kPageScript; }
// Uses the same "orvane:" event names as the page script, so a change to a name or to the shape of
// a message must be made in both.
std::string_view bridge_script() { return kBridgeScript; }

// Gives the page script's hash first, then the bridge script's. Both are computed from the
// constants at each call, so an edit to a script changes its hash with no second place to update.
std::vector<std::string> bootstrap_script_hashes() {
  return {manifest::csp_script_hash(kPageScript), manifest::csp_script_hash(kBridgeScript)};
}

}  // namespace orvane::bridge
