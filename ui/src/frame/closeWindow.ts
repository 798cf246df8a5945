import { errorText } from '../bridge/core';
import { windowApi } from '../bridge/native';

/**
 * Asks to close the main window: the launcher hides it to the tray, or quits where the desktop
 * shows no tray to bring it back from.
 */
export function closeWindow(): void {
  windowApi.close().catch((err) => console.error('close() failed', errorText(err)));
}
