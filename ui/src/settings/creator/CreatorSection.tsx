import { AcceleratorSettingsCard } from '../../create/accelerator/AcceleratorSettingsCard';
import { useLauncher } from '../../store/LauncherProvider';
import { ApiKeysCard } from './ApiKeysCard';
import { CreatorPrefsCards } from './CreatorPrefsCards';
import { useKivPrefs } from './useKivPrefs';

export function CreatorSection() {
  const { profile, isAuthenticated } = useLauncher();
  const reader = useKivPrefs();
  return (
    <div className="space-y-5">
      <CreatorPrefsCards reader={reader} />
      <AcceleratorSettingsCard />
      <ApiKeysCard profile={profile} signedIn={isAuthenticated} />
    </div>
  );
}
