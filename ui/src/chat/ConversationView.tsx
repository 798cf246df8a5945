import { ArrowLeft } from 'lucide-react';
import { Button } from '../components/Button';
import { conversationTitle } from './chatRules';
import type { Conversation } from './types';

export function ConversationView({ conversation, onBack }: { conversation: Conversation; onBack: () => void }) {
  return (
    <div className="flex h-full flex-col">
      <header className="flex items-center gap-3 border-b border-line px-4 py-3">
        <Button size="icon-sm" variant="ghost" aria-label="Back" onClick={onBack}>
          <ArrowLeft className="size-4" />
        </Button>
        <h3 className="type-card-title truncate text-text">{conversationTitle(conversation)}</h3>
      </header>
    </div>
  );
}
