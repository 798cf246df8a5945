// A page for browser tests of shared parts that no screen of the launcher exercises yet: the
// toast host with its real module, driven from the test through window.harness.
import { createRoot } from 'react-dom/client';
import { ToastHost } from '../../../src/components/ToastHost';
import { dismissToast, showToast } from '../../../src/lib/toasts';
import '../../../src/index.css';

declare global {
  interface Window {
    harness: { showToast: typeof showToast; dismissToast: typeof dismissToast };
  }
}

window.harness = { showToast, dismissToast };
createRoot(document.getElementById('root')!).render(<ToastHost />);
