import { render } from '@testing-library/react';
import { afterEach, expect, it, vi } from 'vitest';
import { App } from '../../src/App';
import { installFakeBridge } from '../fake-bridge.js';
import indexHtml from '../../index.html?raw';

vi.mock('virtual:orvane-licenses', () => ({ LICENSES_JSON: '[]' }));
afterEach(() => vi.restoreAllMocks());

// The ids React's useId hands out differ between renders; the rest must not.
const sameIds = (html: string) => html.replace(/_r_[0-9a-z]+_/g, '_id_');

it('the page paints the loading screen before its script runs, as the interface first renders it', () => {
  const painted = new DOMParser().parseFromString(indexHtml, 'text/html').getElementById('root')!.innerHTML;
  expect(painted).toContain('Loading…');
  installFakeBridge(window);
  const { container } = render(<App />);
  expect(sameIds(painted)).toBe(sameIds(container.innerHTML));
});
