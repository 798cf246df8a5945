import '@testing-library/jest-dom/vitest';
import { cleanup, configure } from '@testing-library/react';
import { afterEach } from 'vitest';
import { resetToasts } from '../../src/lib/toasts';

// Generous waits: the suite also runs beside the rest of the project's tests on a busy machine,
// where one role query over the whole application can take a second or more.
configure({ asyncUtilTimeout: 15_000 });

afterEach(() => {
  cleanup();
  resetToasts();
});
