import { errorText } from '../bridge/core';
import { notificationApi } from '../bridge/native';

// Remembered for the rest of the page's life once granted.
let granted = false;

async function ensurePermission(): Promise<boolean> {
  if (granted) return true;
  const Notice = window.Notification;
  if (!Notice) return false;
  if (Notice.permission === 'granted') return (granted = true);
  if (Notice.permission === 'denied') return false;
  if ((await notificationApi.isPermissionGranted()) === true) return (granted = true);
  return (granted = (await Notice.requestPermission()) === 'granted');
}

/** A desktop notification; any failure is only logged. */
export async function notifyDesktop(title: string, body?: string): Promise<void> {
  try {
    if (!(await ensurePermission())) return;
    new window.Notification(title, body === undefined ? undefined : { body });
  } catch (err) {
    console.error('notification failed', errorText(err));
  }
}

export const NO_NOTIFICATION_SERVICE = 'No notification service answered, so this desktop cannot show notifications.';

/**
 * A notification whose outcome matters to the one who asked for it: null once the desktop took
 * it, else what to tell them. The page's notification object cannot say whether it was shown.
 */
export async function notifyDesktopAnswered(title: string, body?: string): Promise<string | null> {
  try {
    if (!(await ensurePermission())) return NO_NOTIFICATION_SERVICE;
    await notificationApi.notify(body === undefined ? { title } : { title, body });
    return null;
  } catch (err) {
    console.error('notification failed', errorText(err));
    return NO_NOTIFICATION_SERVICE;
  }
}

/** Forgets a granted permission; for tests. */
export function resetNotificationPermission(): void {
  granted = false;
}
