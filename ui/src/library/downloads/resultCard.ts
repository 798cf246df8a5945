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

const files = (n: number) => (n === 1 ? 'file' : 'files');

export function resultDetail(r: UpdateResult): string {
  const counts: [number, string][] = [];
  if (r.patched > 0) counts.push([r.patched, 'patched']);
  if (r.downloaded > 0) counts.push([r.downloaded, r.mode === 'verify' ? 'repaired' : 'downloaded']);
  if (r.moved > 0) counts.push([r.moved, 'moved']);
  // The first count names what it counts; the others follow it.
  const parts = counts.map(([n, done], i) => (i === 0 && r.mode === 'install' ? `${n} ${files(n)} ${done}` : `${n} ${done}`));
  if (r.mode !== 'install') parts.unshift(`${r.unchanged} of ${r.files} files already correct`);
  return parts.join(', ');
}

export function resultTransfer(r: UpdateResult, units: ByteUnits): string {
  const checked = r.mode === 'verify' ? `${formatBytes(r.bytesChecked, units)} checked, ` : '';
  const failed = r.quarantined > 0 ? `, ${r.quarantined} could not be fixed` : '';
  // The time it took is that of the transfer: there is none to tell of when nothing came.
  const time = r.bytesDownloaded > 0 ? ` in ${r.seconds.toFixed(1)} s` : '';
  return `${checked}${formatBytes(r.bytesDownloaded, units)} downloaded${time}${failed}`;
}
