import { errorText } from '../bridge/core';
import { windowApi } from '../bridge/native';

/** Hides the main window to the tray; the launcher keeps running there. */
export function hideWindow(): void {
  windowApi.hide().catch((err) => console.error('hide() failed', errorText(err)));
}
