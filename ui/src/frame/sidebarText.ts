import type { InstallIndicator } from '../store/progress';

/** The tooltip of a library entry: its text, and while it installs the label and percent. */
export function libraryItemTooltip(text: string, install: InstallIndicator | null): string {
  if (!install) return text;
  return `${text} - ${install.label}${install.indeterminate ? '' : ` ${install.percent}%`}`;
}

/** What the compact progress shows at the right end: the label while paused or indeterminate, else the percent. */
export function installShortText(install: InstallIndicator): string {
  return install.paused || install.indeterminate ? install.label : `${install.percent}%`;
}

export function downloadsTooltip(install: InstallIndicator | null, updatesAvailable: number): string {
  if (install) {
    const percent = install.paused || install.indeterminate ? '' : ` ${install.percent}%`;
    return `Downloads - ${install.label}${percent}`;
  }
  if (updatesAvailable > 0) return `Downloads (${updatesAvailable} ${updatesAvailable === 1 ? 'update' : 'updates'} available)`;
  return 'Downloads';
}

export function chatTooltip(unread: number): string {
  return unread > 0 ? `Friends & Chat (${unread} unread)` : 'Friends & Chat';
}
