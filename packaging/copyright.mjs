// Writes the copyright file of the launcher's Debian package from the licence notices that the
// launcher's acknowledgements collect (ui/scripts/licenses/collect.mjs): every component they
// list, with its version, licence and source; the full notices of what is built into the
// launcher (the interface's packages, the sources and headers compiled in); and, for the
// libraries it uses from other Debian packages, where those packages keep their own.
//   node copyright.mjs <output file>
import { writeFileSync } from 'node:fs';
import { COMPILED_LIST, OWN_NATIVE, collectLicenses, readList } from '../ui/scripts/licenses/collect.mjs';

const [output] = process.argv.slice(2);
if (!output) {
  console.error('usage: copyright.mjs <output file>');
  process.exit(2);
}

const doc = collectLicenses();
// What the launcher's file holds of the native entries: its own parts and what is compiled in.
const builtIn = new Set([...OWN_NATIVE, ...readList(COMPILED_LIST)]);

const texts = new Map(); // textId -> number in this file
const lines = [];
const entry = (e, shipped) => {
  lines.push(`Component: ${e.name} ${e.version}`);
  lines.push(`License: ${e.license}`);
  if (e.repository) lines.push(`Source: ${e.repository}`);
  for (const author of e.authors) lines.push(`Author: ${author}`);
  if (!shipped) {
    lines.push(`Notice: see /usr/share/doc/${e.name}/copyright`);
  } else if (e.textId >= 0) {
    if (!texts.has(e.textId)) texts.set(e.textId, texts.size + 1);
    lines.push(`Notice: licence text ${texts.get(e.textId)} below`);
  }
  lines.push('');
};

lines.push('Orvane Launcher');
lines.push('Copyright: Orvane');
lines.push('');
lines.push('This package holds the Orvane Launcher, whose own parts are listed with the licence');
lines.push('"Unknown", and the parts of other projects that are built into it. Each component');
lines.push('follows with its licence and source, as the acknowledgements in the launcher');
lines.push('(Settings, About) list them; the licence texts of what is built in come last. The');
lines.push('libraries the launcher uses from other Debian packages are listed too: their notices');
lines.push('are those packages\' own copyright files.');
lines.push('');
lines.push('== Native program ==');
lines.push('');
for (const e of doc.native) entry(e, builtIn.has(e.name));
lines.push('== Interface ==');
lines.push('');
for (const e of doc.interface) entry(e, true);
for (const [textId, n] of [...texts.entries()].sort((a, b) => a[1] - b[1])) {
  lines.push(`== Licence text ${n} ==`);
  lines.push('');
  lines.push(doc.texts[textId].replace(/\s+$/, ''));
  lines.push('');
}
writeFileSync(output, `${lines.join('\n').replace(/\n+$/, '')}\n`);
