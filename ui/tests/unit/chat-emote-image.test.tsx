import { render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ChatProvider } from '../../src/chat/ChatProvider';
import { MessageBody } from '../../src/chat/MessageBody';
import { LauncherProvider } from '../../src/store/LauncherProvider';
import { scriptChat, baseOps, signedInBridge } from './chatFake';

vi.mock('virtual:orvane-licenses', () => ({ LICENSES_JSON: '[]' }));

// jsdom loads no images: this one reports success, or failure for URLs that hold "broken".
class LoadingImage {
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;
  set src(url: string) {
    setTimeout(() => (url.includes('broken') ? this.onerror?.() : this.onload?.()), 0);
  }
}

beforeEach(() => {
  scriptChat(signedInBridge(), baseOps());
  vi.stubGlobal('Image', LoadingImage);
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const draw = (body: string, emotes: unknown[]) =>
  render(
    <LauncherProvider>
      <ChatProvider>
        <p data-testid="other">other text</p>
        <MessageBody body={body} emotes={emotes as never} />
      </ChatProvider>
    </LauncherProvider>,
  );

describe('emote images', () => {
  it('draws a sheet through the style object with the URL escaped', async () => {
    draw('<:wave:12>', [{ id: '12', shortcode: 'wave', download_url: 'https://cdn.test/a");*{color:red}("', frames: 4, fps: 0 }]);
    // What the page hands the style object: some DOMs drop a url() with escapes instead of
    // keeping it, so the value is read where it is set.
    const set = vi.spyOn(CSSStyleDeclaration.prototype, 'backgroundImage', 'set');
    const img = await screen.findByRole('img', { name: ':wave:' });
    expect(img.style.backgroundSize).toBe('200% 200%');
    // The quote of the URL is escaped, so the rest stays inside the url() value.
    expect(set.mock.calls.map(([value]) => value)).toContain('url("https://cdn.test/a\\22 );*{color:red}(\\22 ")');
    expect(img.style.color).toBe('');
    expect(document.querySelectorAll('style')).toHaveLength(0);
    expect(getComputedStyle(screen.getByTestId('other')).color).not.toBe('red');
  });

  it.each([
    ['an id that is not decimal', { id: '1;}*{display:none}', shortcode: 'evil', download_url: 'https://cdn.test/e.png' }, '<:evil:1>'],
    ['an image that fails', { id: '7', shortcode: 'gone', download_url: 'https://cdn.test/broken.png' }, '<:gone:7>'],
  ])('falls back to the shortcode for %s', async (_n, emote, body) => {
    draw(body, [{ ...emote, id: emote.id }]);
    // The token names id 1 or 7; a record whose id is not decimal never matches a token's id.
    await waitFor(() => expect(screen.getByText(`:${emote.shortcode}:`)).toBeInTheDocument());
    expect(screen.queryByRole('img')).toBeNull();
  });
});
