// @vitest-environment node
// Every colour class the sources use names a colour of the design system. Tailwind drops a
// class whose colour it does not know without a word (a `border-line` border then takes the
// text colour), so the classes are found the way the build finds them and each one is compiled
// against the interface's own stylesheet.
import { __unstable__loadDesignSystem } from '@tailwindcss/node';
import { Scanner } from '@tailwindcss/oxide';
import { describe, expect, it } from 'vitest';

const src = decodeURIComponent(new URL('../../src', import.meta.url).pathname);

// The utilities that take a colour of the theme.
const COLOURED =
  /^-?(bg|text|border(-[trblxyse])?|divide|ring|ring-offset|inset-ring|outline|from|via|to|fill|stroke|shadow|inset-shadow|decoration|accent|caret|placeholder)-/;

// Read as a file: the test environment turns imports of stylesheets into empty ones.
async function readText(path: string): Promise<string> {
  const fs = (await import(/* @vite-ignore */ 'node:fs/promises' as string)) as { readFile(path: string, encoding: 'utf8'): Promise<string> };
  return fs.readFile(path, 'utf8');
}

async function colourClasses(): Promise<{ found: number; undefined: string[] }> {
  const candidates = new Scanner({ sources: [{ base: src, pattern: '**/*.{ts,tsx}', negated: false }] }).scan();
  const design = await __unstable__loadDesignSystem(await readText(`${src}/index.css`), { base: src });
  const coloured = candidates.filter((c) => COLOURED.test(c.split(':').pop()!.replace(/^!|!$/g, '')));
  const built = design.candidatesToCss(coloured);
  return { found: coloured.length, undefined: coloured.filter((_, i) => !built[i]).sort() };
}

describe('design tokens', () => {
  it('every colour class of the sources names a defined token', async () => {
    const classes = await colourClasses();
    // The scan found the sources' classes at all.
    expect(classes.found).toBeGreaterThan(50);
    expect(classes.undefined).toEqual([]);
  });
});
