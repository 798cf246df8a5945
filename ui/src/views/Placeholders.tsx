import { ChatScreen } from '../chat/ChatScreen';
import { CreateArea } from '../create/CreateArea';

export function CreateView() {
  return <CreateArea />;
}

export function ChatView() {
  return <ChatScreen />;
}
