import { Avatar, type AvatarSize } from '../components/Avatar';
import { StatusDot } from '../components/Badges';
import { cn } from '../lib/cn';
import type { PresenceClass, PresenceTone } from './chatRules';

export const PRESENCE_TEXT: Record<PresenceTone, string> = {
  lilac: 'text-lilac',
  info: 'text-info',
  muted: 'text-text-muted',
  label: 'text-text-label',
};

/** An avatar drawn with a presence style: a brand ring in a world, an info dot online, faded offline. */
export function PresenceAvatar({
  src,
  name,
  size = 32,
  presence,
  square,
}: {
  src?: string | null;
  name: string;
  size?: AvatarSize;
  presence?: PresenceClass | null;
  square?: boolean;
}) {
  return (
    <span className="relative inline-flex shrink-0">
      <Avatar
        src={src}
        name={name}
        size={size}
        round={!square}
        className={cn(presence?.avatar === 'ring' && 'ring-2 ring-brand', presence?.avatar === 'faded' && 'opacity-50')}
      />
      {presence?.avatar === 'dot' && <StatusDot tone="info" className="absolute right-0 bottom-0 ring-2 ring-canvas" />}
    </span>
  );
}
