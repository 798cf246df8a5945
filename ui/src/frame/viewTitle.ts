import type { LibraryGame } from '../bridge/types';
import type { View } from '../store/state';

export function viewTitle(view: View, game: LibraryGame | undefined): string {
  switch (view) {
    case 'game':
      return game ? game.display_name || game.id : 'Library';
    case 'create':
      return 'Create';
    case 'chat':
      return 'Friends & Chat';
    case 'downloads':
      return 'Downloads';
    case 'settings':
      return 'Settings';
    case 'profile':
      return 'Profile';
  }
}
