import { openUrl } from '../../lib/dialogs';

/** Opens a link; a failure is logged, the screen stays as it is. */
export function openLink(url: string): void {
  openUrl(url).catch((err: unknown) => console.error('open link failed', err));
}
