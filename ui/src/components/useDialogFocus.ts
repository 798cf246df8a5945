import { useEffect, useRef, type RefObject } from 'react';

// Keyboard focus of modal dialogs: a dialog takes the focus when it opens, keeps Tab and
// Shift+Tab among its own controls while it is the top one, and gives the focus back to what
// had it before when it closes. Escape goes to the top dialog only.

interface OpenDialog {
  surface: HTMLElement;
  level: number;
  /** The control the dialog was opened from, and the one that opened that one's dialog. */
  opener: HTMLElement | null;
  fallback: HTMLElement | null;
  lastInside: HTMLElement | null;
  escape: () => void;
}

const open: OpenDialog[] = [];

const TABBABLE = [
  'a[href]',
  'button',
  'input:not([type="hidden"])',
  'select',
  'textarea',
  'summary',
  'iframe',
  '[tabindex]',
  '[contenteditable]:not([contenteditable="false"])',
].join(',');

function shown(el: HTMLElement): boolean {
  // Without layout (a test's DOM) everything counts as shown.
  return typeof el.checkVisibility !== 'function' || el.checkVisibility({ visibilityProperty: true });
}

/** The controls Tab reaches inside `root`, in document order; of a radio group only the one Tab stops at. */
export function tabbables(root: HTMLElement): HTMLElement[] {
  const all = Array.from(root.querySelectorAll<HTMLElement>(TABBABLE)).filter(
    (el) => el.tabIndex >= 0 && !(el as HTMLButtonElement).disabled && !el.closest('[inert]') && shown(el),
  );
  return all.filter((el) => {
    if (!(el instanceof HTMLInputElement) || el.type !== 'radio' || !el.name) return true;
    const group = all.filter((o) => o instanceof HTMLInputElement && o.type === 'radio' && o.name === el.name) as HTMLInputElement[];
    const checked = group.find((o) => o.checked);
    return checked ? checked === el : group[0] === el;
  });
}

function top(): OpenDialog | undefined {
  let best: OpenDialog | undefined;
  for (const d of open) {
    if (!best || d.level > best.level) best = d;
    else if (d.level === best.level && best.surface.compareDocumentPosition(d.surface) & Node.DOCUMENT_POSITION_FOLLOWING) best = d;
  }
  return best;
}

function focusable(el: HTMLElement | null): el is HTMLElement {
  return !!el && el.isConnected && !(el as HTMLButtonElement).disabled;
}

/**
 * Whether the key is Tab. WebKitGTK on X gives Shift+Tab (the keyval ISO_Left_Tab) the key
 * "Unidentified", with the code of the Tab key.
 */
export const isTabKey = (e: KeyboardEvent): boolean => e.key === 'Tab' || (e.key === 'Unidentified' && e.code === 'Tab');

function onKeyDown(e: KeyboardEvent) {
  if (!isTabKey(e) || e.altKey || e.ctrlKey || e.metaKey) return;
  const dialog = top();
  if (!dialog) return;
  const list = tabbables(dialog.surface);
  e.preventDefault();
  if (list.length === 0) {
    dialog.surface.focus();
    return;
  }
  const active = document.activeElement as HTMLElement | null;
  if (!active || !dialog.surface.contains(active)) {
    list[e.shiftKey ? list.length - 1 : 0].focus();
    return;
  }
  const at = list.indexOf(active);
  if (at >= 0) {
    list[(at + (e.shiftKey ? -1 : 1) + list.length) % list.length].focus();
    return;
  }
  // On the dialog itself or on a control Tab does not stop at: the next one after it in
  // document order (or before it, going back), round to the other end.
  if (e.shiftKey) {
    const before = list.filter((el) => active.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_PRECEDING);
    (before[before.length - 1] ?? list[list.length - 1]).focus();
  } else {
    (list.find((el) => active.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING) ?? list[0]).focus();
  }
}

function onFocusIn(e: FocusEvent) {
  const dialog = top();
  const target = e.target as HTMLElement | null;
  if (!dialog || !target || target === document.body) return;
  if (dialog.surface.contains(target)) {
    dialog.lastInside = target;
    return;
  }
  // A dialog that is opening takes the focus before it is listed.
  const other = target.closest<HTMLElement>('[aria-modal="true"]');
  if (other && !open.some((d) => d.surface === other)) return;
  const back = focusable(dialog.lastInside) && dialog.surface.contains(dialog.lastInside) ? dialog.lastInside : tabbables(dialog.surface)[0] ?? dialog.surface;
  back.focus();
}

function onEscapeKey(e: KeyboardEvent) {
  if (e.key !== 'Escape') return;
  const dialog = top();
  if (!dialog) return;
  e.stopPropagation();
  dialog.escape();
}

function listen(on: boolean) {
  if (on) {
    document.addEventListener('keydown', onKeyDown, true);
    document.addEventListener('focusin', onFocusIn, true);
    window.addEventListener('keydown', onEscapeKey);
  } else {
    document.removeEventListener('keydown', onKeyDown, true);
    document.removeEventListener('focusin', onFocusIn, true);
    window.removeEventListener('keydown', onEscapeKey);
  }
}

export interface DialogFocusOptions {
  /** Whether the dialog is shown; true by default. */
  active?: boolean;
  /** The control that takes the focus when the dialog opens; else its first control. */
  initial?: () => HTMLElement | null | undefined;
  /** What Escape does while this is the top dialog; nothing when not given. */
  onEscape?: () => void;
  /** Stacking level; dialogs of a higher level are above those of a lower one. */
  level?: number;
}

/** Gives the surface of a modal dialog the keyboard behaviour of one (see above). */
export function useDialogFocus(surface: RefObject<HTMLElement | null>, options: DialogFocusOptions = {}): void {
  const { active = true, level = 50 } = options;
  const latest = useRef(options);
  latest.current = options;
  // What had the focus before the dialog showed, read as it renders: a field of the dialog
  // may take the focus when it is put on the page, before any effect runs.
  const opener = useRef<{ el: HTMLElement | null; fallback: HTMLElement | null } | null>(null);
  if (active && opener.current === null && typeof document !== 'undefined') {
    const el = document.activeElement instanceof HTMLElement && document.activeElement !== document.body ? document.activeElement : null;
    const within = el ? open.find((d) => d.surface.contains(el)) : undefined;
    opener.current = { el, fallback: within ? (within.opener ?? within.fallback) : null };
  }

  useEffect(() => {
    const el = surface.current;
    if (!active || !el) return;
    if (!el.hasAttribute('tabindex')) el.tabIndex = -1;
    const entry: OpenDialog = {
      surface: el,
      level,
      opener: opener.current?.el ?? null,
      fallback: opener.current?.fallback ?? null,
      lastInside: null,
      escape: () => latest.current.onEscape?.(),
    };
    if (open.length === 0) listen(true);
    open.push(entry);
    if (!el.contains(document.activeElement)) {
      const chosen = latest.current.initial?.();
      const first = tabbables(el);
      const start = chosen && el.contains(chosen) ? chosen : (first.find((c) => !c.hasAttribute('data-dialog-close')) ?? first[0] ?? el);
      start.focus();
    }
    entry.lastInside = el.contains(document.activeElement) ? (document.activeElement as HTMLElement) : null;
    return () => {
      open.splice(open.indexOf(entry), 1);
      if (open.length === 0) listen(false);
      opener.current = null;
      // Back to the opener, unless the focus has gone on to something else meanwhile.
      const now = document.activeElement;
      if (now && now !== document.body && !el.contains(now)) return;
      const back = focusable(entry.opener) ? entry.opener : focusable(entry.fallback) ? entry.fallback : null;
      back?.focus();
    };
  }, [active, level, surface]);
}
