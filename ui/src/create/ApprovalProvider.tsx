// The Create area's two trust prompts: which sources to allow, and which repository to take a
// package from. Screens ask through useApproval and useChooseRepository; each kind of prompt is
// open at most once, and a new question declines the one still open.
import { createContext, useCallback, useContext, useMemo, useRef, useState, type ReactNode } from 'react';
import type { ApprovalItem } from '../bridge/types';
import { Button } from '../components/Button';
import { Modal } from '../components/Modal';
import type { Approve, ChooseRepository } from './changeFlow';
import { OriginBadge } from './OriginBadge';

interface Prompts {
  approve: Approve;
  choose: ChooseRepository;
}

const PromptContext = createContext<Prompts | null>(null);

interface Open<Q, A> {
  question: Q;
  resolve: (answer: A) => void;
}

function usePrompt<Q, A>(declined: A) {
  const [open, setOpen] = useState<Open<Q, A> | null>(null);
  const current = useRef<Open<Q, A> | null>(null);
  const ask = useCallback(
    (question: Q) =>
      new Promise<A>((resolve) => {
        current.current?.resolve(declined);
        const next = { question, resolve };
        current.current = next;
        setOpen(next);
      }),
    [declined],
  );
  const answer = useCallback((value: A) => {
    const was = current.current;
    current.current = null;
    setOpen(null);
    was?.resolve(value);
  }, []);
  return { open, ask, answer };
}

export function ApprovalProvider({ children }: { children: ReactNode }) {
  const approval = usePrompt<ApprovalItem[], boolean>(false);
  const choice = usePrompt<{ name: string; repositories: string[] }, string | null>(null);
  const askApproval = approval.ask;
  const askChoice = choice.ask;
  const prompts = useMemo<Prompts>(
    () => ({ approve: (items) => askApproval(items), choose: (name, repositories) => askChoice({ name, repositories }) }),
    [askApproval, askChoice],
  );
  return (
    <PromptContext.Provider value={prompts}>
      {children}
      {approval.open && <ApprovalPrompt key="approval" items={approval.open.question} onAnswer={approval.answer} />}
      {choice.open && (
        <RepositoryPrompt
          key={choice.open.question.repositories.join('\n')}
          name={choice.open.question.name}
          repositories={choice.open.question.repositories}
          onAnswer={choice.answer}
        />
      )}
    </PromptContext.Provider>
  );
}

/** The approval prompt: resolves true when the user allows the sources. */
export function useApproval(): Approve {
  const prompts = useContext(PromptContext);
  return prompts ? prompts.approve : () => Promise.reject('useApproval needs an ApprovalProvider');
}

/** The repository-choice prompt: resolves to the chosen URL, or null when cancelled. */
export function useChooseRepository(): ChooseRepository {
  const prompts = useContext(PromptContext);
  return prompts ? prompts.choose : () => Promise.reject('useChooseRepository needs an ApprovalProvider');
}

function ApprovalPrompt({ items, onAnswer }: { items: ApprovalItem[]; onAnswer: (allowed: boolean) => void }) {
  return (
    <Modal
      title="Allow packages from a new source?"
      strip="attention"
      onClose={() => onAnswer(false)}
      footer={
        <>
          <Button variant="secondary" onClick={() => onAnswer(false)}>
            Cancel
          </Button>
          <Button onClick={() => onAnswer(true)}>Allow and continue</Button>
        </>
      }
    >
      <p className="text-sm text-text-secondary">
        Packages run their Editor scripts as soon as Unity imports them, with the same access to this PC as Unity has. Only allow
        sources you trust. You are asked once per source; you can withdraw it later in Settings.
      </p>
      <ul className="mt-4 space-y-3">
        {items.map((item) => (
          <li key={item.key} className="rounded-md border border-line-card bg-panel px-3 py-2 text-sm">
            <div className="flex items-center gap-2">
              <OriginBadge origin={item.origin} />
              <span className="type-mono text-text">{item.name}</span>
            </div>
            <p data-selectable className="mt-1 break-all text-text-muted">
              {item.origin === 'third-party' ? 'Every package from the repository' : 'Every community package from the publisher'}{' '}
              {item.who}
            </p>
          </li>
        ))}
      </ul>
    </Modal>
  );
}

function RepositoryPrompt({
  name,
  repositories,
  onAnswer,
}: {
  name: string;
  repositories: string[];
  onAnswer: (url: string | null) => void;
}) {
  const [selected, setSelected] = useState<string | null>(repositories[0] ?? null);
  return (
    <Modal
      title="Which repository?"
      onClose={() => onAnswer(null)}
      footer={
        <>
          <Button variant="secondary" onClick={() => onAnswer(null)}>
            Cancel
          </Button>
          <Button disabled={selected === null} onClick={() => onAnswer(selected)}>
            Use this repository
          </Button>
        </>
      }
    >
      <p className="text-sm text-text-secondary">
        More than one repository offers {name}. Choose where to take it from; the project keeps using that one for it.
      </p>
      <fieldset className="mt-4 space-y-2">
        {repositories.map((url) => (
          <label key={url} className="flex cursor-pointer items-center gap-2 text-sm text-text">
            <input type="radio" name="repository" checked={selected === url} onChange={() => setSelected(url)} />
            <span data-selectable className="type-mono break-all">
              {url}
            </span>
          </label>
        ))}
      </fieldset>
    </Modal>
  );
}
