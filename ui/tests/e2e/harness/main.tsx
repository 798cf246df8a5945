// A page for browser tests of parts that no screen of the launcher shows yet, driven from the
// test through window.harness: the toast host with its real module, (at #templates) the
// Templates tab with the New project dialog it opens, asking for approvals through a prompt the
// test answers, and (at #dialogs) every modal dialog behind a button of its own.
import { useState, type ReactElement } from 'react';
import { createRoot } from 'react-dom/client';
import { ToastHost } from '../../../src/components/ToastHost';
import { DialogsHost } from './dialogs';
import type { ApprovalItem } from '../../../src/bridge/types';
import { NewProjectDialog } from '../../../src/create/templates/NewProjectDialog';
import { AskApprovalContext } from '../../../src/create/templates/seams';
import { TemplatesTab } from '../../../src/create/templates/TemplatesTab';
import { dismissToast, showToast } from '../../../src/lib/toasts';
import { LauncherProvider } from '../../../src/store/LauncherProvider';
import './harness.css';

interface Harness {
  showToast: typeof showToast;
  dismissToast: typeof dismissToast;
  /** The approval prompts asked for so far, and the answer the next one gets. */
  prompts: ApprovalItem[][];
  allow: boolean;
  created: string[];
}

declare global {
  interface Window {
    harness: Harness;
  }
}

window.harness = { showToast, dismissToast, prompts: [], allow: true, created: [] };

const ask = async (items: ApprovalItem[]) => {
  window.harness.prompts.push(items);
  return window.harness.allow;
};

function TemplatesHost() {
  const [creating, setCreating] = useState<string | null>(null);
  return (
    <LauncherProvider>
      <AskApprovalContext.Provider value={ask}>
        <div className="p-6">
          <TemplatesTab onCreateFrom={setCreating} />
          {creating !== null && (
            <NewProjectDialog
              initialTemplate={creating}
              projectsDir="/home/ada/Unity/"
              onClose={() => setCreating(null)}
              onCreated={(path) => {
                window.harness.created.push(path);
                setCreating(null);
              }}
            />
          )}
        </div>
      </AskApprovalContext.Provider>
    </LauncherProvider>
  );
}

const pages: Record<string, () => ReactElement> = { '#templates': () => <TemplatesHost />, '#dialogs': () => <DialogsHost /> };
createRoot(document.getElementById('root')!).render((pages[location.hash] ?? (() => <ToastHost />))());
