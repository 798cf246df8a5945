// Builds the loading screen's stylesheet (src/loading.css) apart from the interface's own and
// writes it into the page as a <style> element, in place of a stylesheet link: the pre-rendered
// loading screen then paints without a stylesheet request. Built as an entry of its own, it is
// nothing that the interface's lazily loaded parts wait for. The page's security policy allows
// inline styles.
import { fileURLToPath } from 'node:url';

const SOURCE = fileURLToPath(new URL('../../src/loading.css', import.meta.url));
const MARK = '<!-- loading screen styles -->';

/** @returns {import('vite').Plugin} */
export function inlineStylesheetPlugin() {
  return {
    name: 'orvane-inline-stylesheet',
    apply: 'build',
    buildStart() {
      this.emitFile({ type: 'chunk', id: SOURCE, name: 'loading-styles' });
    },
    transformIndexHtml: {
      order: 'post',
      handler(html, ctx) {
        if (!html.includes(MARK)) throw new Error(`index.html lacks "${MARK}"`);
        const bundle = ctx.bundle ?? {};
        // A stylesheet entry comes out as the stylesheet alone.
        const sheet = Object.values(bundle).find((f) => f.type === 'asset' && f.names?.includes('loading-styles.css'));
        if (!sheet) throw new Error('the loading screen styles were not built');
        const css = String(sheet.source);
        if (css.includes('</style')) throw new Error('the loading screen styles cannot be written into the page');
        delete bundle[sheet.fileName];
        // The faces stay declared by the page; declared again by the whole stylesheet, each would
        // be a second face of the same family.
        const faces = css.match(/@font-face\{[^}]*\}/g) ?? [];
        for (const file of Object.values(bundle)) {
          if (file.type !== 'asset' || !file.fileName.endsWith('.css')) continue;
          let text = String(file.source);
          for (const face of faces) text = text.replaceAll(face, '');
          file.source = text;
        }
        return html.replace(MARK, () => `<style>${css}</style>`);
      },
    },
  };
}
