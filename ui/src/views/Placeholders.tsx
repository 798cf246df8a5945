import { useSyncExternalStore } from 'react';
import { ChatScreen } from '../chat/ChatScreen';
import { EmptyState } from '../components/EmptyState';
import { PageHeader } from '../components/Headers';
import { Alert, AlertDescription, AlertTitle } from '../components/Alert';
import { peekPendingCreateLink, subscribeCreateLink, type CreateLink } from '../store/createLink';

function describeLink(link: CreateLink): string {
  switch (link.kind) {
    case 'install':
      return `Install ${link.name}${link.version ? ` ${link.version}` : ''}${link.repo ? ` from ${link.repo}` : ''}`;
    case 'addRepo':
      return `Add the repository ${link.url}`;
    case 'invalid':
      return link.reason;
    case 'route':
      return `Open ${link.tab}`;
  }
}

export function CreateView() {
  const link = useSyncExternalStore(subscribeCreateLink, peekPendingCreateLink, peekPendingCreateLink);
  return (
    <div>
      <PageHeader title="Create" />
      <div className="space-y-4 px-page py-8">
        {link && (
          <Alert variant={link.kind === 'invalid' ? 'attention' : 'info'}>
            <AlertTitle>{link.kind === 'invalid' ? 'This package link cannot be used' : 'A package link is waiting'}</AlertTitle>
            <AlertDescription data-selectable>{describeLink(link)}</AlertDescription>
          </Alert>
        )}
        <EmptyState
          title="Unity projects and packages arrive with the Create area."
          description="Projects, packages, repositories, templates, Unity editors and the Unity Accelerator will be managed here."
        />
      </div>
    </div>
  );
}

export function ChatView() {
  return <ChatScreen />;
}
