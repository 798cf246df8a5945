import { lazy, Suspense } from 'react';

// Create (with Unity) and chat are loaded when first shown: the first screen needs neither, and
// the page's script stays small enough to be ready soon after the first paint.
const CreateArea = lazy(() => import('../create/CreateArea').then((m) => ({ default: m.CreateArea })));
const ChatScreen = lazy(() => import('../chat/ChatScreen').then((m) => ({ default: m.ChatScreen })));

export function CreateView() {
  return (
    <Suspense fallback={null}>
      <CreateArea />
    </Suspense>
  );
}

export function ChatView() {
  return (
    <Suspense fallback={null}>
      <ChatScreen />
    </Suspense>
  );
}
