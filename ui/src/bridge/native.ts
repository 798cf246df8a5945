// The framework operations the page uses directly: the window, dialogs, the opener, the
// autostart switch and the notification permission.
import { invoke } from './core';

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  defaultPath?: string;
  filters?: DialogFilter[];
  /** The label of the button that takes the choice, in place of the system's "Open". */
  acceptLabel?: string;
}

export interface MessageDialogOptions {
  message: string;
  title?: string;
  kind?: 'info' | 'warning' | 'error';
  okLabel?: string;
  cancelLabel?: string;
}

export const windowApi = {
  close: () => invoke<null>('plugin:window|close'),
  isFocused: () => invoke<boolean>('plugin:window|is_focused'),
};

export const dialogApi = {
  open: (options: OpenDialogOptions) => invoke<string | string[] | null>('plugin:dialog|open', { options }),
  message: (options: MessageDialogOptions) => invoke<boolean>('plugin:dialog|message', { ...options }),
};

export const openerApi = {
  openUrl: (url: string) => invoke<null>('plugin:opener|open_url', { url }),
  openPath: (path: string) => invoke<null>('plugin:opener|open_path', { path }),
};

export const autostartApi = {
  isEnabled: () => invoke<boolean>('plugin:autostart|is_enabled'),
  enable: () => invoke<null>('plugin:autostart|enable'),
  disable: () => invoke<null>('plugin:autostart|disable'),
};

export const notificationApi = {
  isPermissionGranted: () => invoke<boolean | null>('plugin:notification|is_permission_granted'),
  /** Rejects when the desktop's notification service did not take it. */
  notify: (options: { title: string; body?: string }) => invoke<null>('plugin:notification|notify', { options }),
};

/**
 * Focus changes of the main window. The launcher sends no focus event of its own, so the page's
 * focus and blur (and a return to a visible document) stand for them. Answers the release.
 */
export function onFocusChanged(handler: (focused: boolean) => void): () => void {
  const focus = () => handler(true);
  const blur = () => handler(false);
  const visibility = () => {
    if (document.visibilityState === 'visible' && document.hasFocus()) handler(true);
  };
  window.addEventListener('focus', focus);
  window.addEventListener('blur', blur);
  document.addEventListener('visibilitychange', visibility);
  return () => {
    window.removeEventListener('focus', focus);
    window.removeEventListener('blur', blur);
    document.removeEventListener('visibilitychange', visibility);
  };
}
