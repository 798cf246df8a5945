// The words of the card that a finished install leaves.
import { formatBytes, type ByteUnits } from '../../lib/format';
import type { UpdateResult } from '../../store/progress';

export function resultTitle(r: UpdateResult): string {
  switch (r.mode) {
    case 'verify': {
      const fixed = r.patched + r.downloaded;
      return fixed > 0 ? `Repaired ${fixed} ${fixed === 1 ? 'file' : 'files'}` : 'All files verified';
    }
    case 'install':
      return `Installed ${r.version}`;
    case 'rollback':
      return `Rolled back to ${r.version}`;
    default:
      return `Updated to ${r.version}`;
  }
}

export function resultDetail(r: UpdateResult): string {
  const parts: string[] = [];
  if (r.mode !== 'install') parts.push(`${r.unchanged} of ${r.files} files already correct`);
  if (r.patched > 0) parts.push(`${r.patched} patched`);
  if (r.downloaded > 0) parts.push(r.mode === 'verify' ? `${r.downloaded} repaired` : `${r.downloaded} downloaded`);
  if (r.moved > 0) parts.push(`${r.moved} moved`);
  return parts.join(', ');
}

export function resultTransfer(r: UpdateResult, units: ByteUnits): string {
  const checked = r.mode === 'verify' ? `${formatBytes(r.bytesChecked, units)} checked, ` : '';
  const failed = r.quarantined > 0 ? `, ${r.quarantined} could not be fixed` : '';
  return `${checked}${formatBytes(r.bytesDownloaded, units)} downloaded in ${r.seconds.toFixed(1)} s${failed}`;
}
