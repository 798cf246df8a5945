import { ToastHost } from './components/ToastHost';
import { AccessPrompt } from './frame/AccessPrompt';
import { AppFrame } from './frame/AppFrame';
import { CallRingDialog } from './chat/CallRingDialog';
import { ChatProvider } from './chat/ChatProvider';
import { LauncherUpdateOverlay } from './frame/LauncherUpdateOverlay';
import { StoppedMoveNotices } from './frame/StoppedMoveNotices';
import { SessionEndedDialog } from './frame/SessionEndedDialog';
import { SignInDialog } from './frame/SignInDialog';
import { LauncherProvider } from './store/LauncherProvider';
import { LibraryStatusProvider } from './store/LibraryStatusProvider';

// Stacking: dialogs at level 50, toasts at 60, the launcher-update overlay at 100 above all.
export function App() {
  return (
    <LauncherProvider>
      <LibraryStatusProvider>
        <ChatProvider>
          <AppFrame />
          <SessionEndedDialog />
          <SignInDialog />
          <AccessPrompt />
          <CallRingDialog />
          <ToastHost />
          <StoppedMoveNotices />
          <LauncherUpdateOverlay />
        </ChatProvider>
      </LibraryStatusProvider>
    </LauncherProvider>
  );
}
