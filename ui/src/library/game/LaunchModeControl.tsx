import type { LaunchProfileEntry } from '../../bridge/types';
import { cn } from '../../lib/cn';
import { launchModePicker } from './launchMode';

interface Choice {
  id: string;
  label: string;
}

function Segmented({ label, choices, value, small, disabled, onChoose }: {
  label: string;
  choices: Choice[];
  value: string | null;
  small?: boolean;
  disabled: boolean;
  onChoose: (id: string) => void;
}) {
  return (
    <div className="flex flex-col gap-1">
      <span className="type-field-label">{label}</span>
      <div role="radiogroup" aria-label={label} className="inline-flex rounded-md border border-line-control bg-control p-0.5">
        {choices.map((c) => (
          <button
            key={c.id}
            type="button"
            role="radio"
            aria-checked={c.id === value}
            disabled={disabled}
            onClick={() => c.id !== value && onChoose(c.id)}
            className={cn(
              'cursor-pointer rounded-[6px] font-bold disabled:cursor-default disabled:opacity-60',
              small ? 'h-6 px-2 text-xs' : 'h-7 px-3 text-sm',
              c.id === value ? 'bg-brand text-white' : 'text-text-secondary hover:text-text',
            )}
          >
            {c.label}
          </button>
        ))}
      </div>
    </div>
  );
}

/** "Launch mode", or "Play in" Desktop / VR with the VR runtimes, for a game with several profiles. */
export function LaunchModeControl({ profiles, chosen, disabled, onChoose }: {
  profiles: LaunchProfileEntry[];
  chosen: string | null;
  disabled: boolean;
  onChoose: (profileId: string) => void;
}) {
  const picker = launchModePicker(profiles, chosen);
  if (picker.kind === 'none') return null;
  if (picker.kind === 'list') {
    return (
      <Segmented
        label="Launch mode"
        choices={picker.profiles.map((p) => ({ id: p.id, label: p.name }))}
        value={chosen}
        disabled={disabled}
        onChoose={onChoose}
      />
    );
  }
  return (
    <div className="flex items-end gap-3">
      <Segmented
        label="Play in"
        choices={[
          { id: picker.desktop.id, label: 'Desktop' },
          { id: picker.vr.id, label: 'VR' },
        ]}
        value={picker.vrOn ? picker.vr.id : picker.desktop.id}
        disabled={disabled}
        onChoose={onChoose}
      />
      {picker.runtimes.length > 0 && (
        <Segmented
          label="VR runtime"
          small
          choices={picker.runtimes.map((p) => ({ id: p.id, label: p.name }))}
          value={chosen}
          disabled={disabled}
          onChoose={onChoose}
        />
      )}
    </div>
  );
}
