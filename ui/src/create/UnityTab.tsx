import { EmptyState } from '../components/EmptyState';

/** The Unity tab's place until the editor tools come to the interface. */
export function UnityTab() {
  return (
    <EmptyState
      title="Unity editors"
      description="Unity is installed through Unity Hub, under Unity's own terms. Finding editors and adding modules from here is not available in this version of the launcher yet."
    />
  );
}
