import type { ChatConnectionStatus } from '../bridge/types';
import { Alert, AlertDescription } from '../components/Alert';
import { Spinner } from '../components/Progress';

export function ChatConnectionBanner({ connection }: { connection: ChatConnectionStatus }) {
  switch (connection.status) {
    case 'connecting':
      return (
        <Alert variant="info" role="status" icon={<Spinner size={16} />}>
          <AlertDescription>Connecting to Pellix chat…</AlertDescription>
        </Alert>
      );
    case 'disconnected':
      return (
        <Alert variant="attention" role="status">
          <AlertDescription>Chat is offline. Reconnecting… New messages will appear once it's back.</AlertDescription>
        </Alert>
      );
    case 'unauthenticated':
      return (
        <Alert variant="destructive" role="status">
          <AlertDescription>Pellix refused this session. Sign out and back in to use chat.</AlertDescription>
        </Alert>
      );
    default:
      return null;
  }
}
