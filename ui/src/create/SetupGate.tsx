// Shown instead of the tabs until the first-run setup is finished. The guided steps are not
// part of this version, so the gate says so and offers the way past it.
import { useState } from 'react';
import { errorText } from '../bridge/core';
import { Button } from '../components/Button';
import { ErrorPanel } from '../components/Fields';

export function SetupGate({ onFinish }: { onFinish: (project: string | null) => Promise<void> }) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const skip = () => {
    setBusy(true);
    setError(null);
    onFinish(null).catch((err) => {
      setError(errorText(err));
      setBusy(false);
    });
  };
  return (
    <section className="max-w-2xl space-y-4 rounded-lg border border-line-card bg-panel px-6 py-5">
      <h2 className="type-card-title text-text">Set up for creating</h2>
      <p className="text-sm text-text-secondary">
        A few steps from here to a Pellix project open in Unity, with the SDK installed. The guided setup is not available in this
        version of the launcher yet: skip it to reach your projects, packages and repositories.
      </p>
      <ErrorPanel error={error} />
      <Button onClick={skip} disabled={busy}>
        Skip setup
      </Button>
    </section>
  );
}
