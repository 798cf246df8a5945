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

/** Forgets a granted permission; for tests. */
export function resetNotificationPermission(): void {
  granted = false;
}
