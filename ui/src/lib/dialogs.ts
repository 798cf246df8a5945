import { dialogApi, openerApi, type OpenDialogOptions } from '../bridge/native';

export interface ConfirmOptions {
  title?: string;
  kind?: 'info' | 'warning' | 'error';
  okLabel?: string;
  cancelLabel?: string;
}

/** A native question with two buttons; true when the OK button was chosen. */
export function confirmDialog(message: string, options: ConfirmOptions = {}): Promise<boolean> {
  const { title, kind, okLabel, cancelLabel } = options;
  // The native dialog adds a cancel button only when it is named, so the platform's pair is
  // spelled out when neither label is given.
  const labelled = okLabel !== undefined || cancelLabel !== undefined;
  return dialogApi.message({
    message,
    title,
    kind,
    okLabel: labelled ? (okLabel ?? 'Ok') : 'OK',
    cancelLabel: labelled ? (cancelLabel ?? 'Cancel') : 'Cancel',
  });
}

/** The native file dialog: a path (a list with multiple), or null when cancelled. */
export async function choosePath(options: OpenDialogOptions): Promise<string | string[] | null> {
  const answer = await dialogApi.open(options);
  return answer ?? null;
}

/** Opens a URL with the desktop's handler (the browser). */
export function openUrl(url: string): Promise<null> {
  return openerApi.openUrl(url);
}

/** Shows a folder or file with the desktop's handler (the file manager). */
export function openPath(path: string): Promise<null> {
  return openerApi.openPath(path);
}
