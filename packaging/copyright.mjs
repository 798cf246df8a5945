// Writes the copyright file of the launcher's Debian package, in Debian's machine-readable
// format, from the licence notices that the launcher's acknowledgements collect
// (ui/scripts/licenses/collect.mjs): the launcher's own files under the licence that
// own-license.txt names; the interface's npm packages built into it, grouped by licence text;
// the sources and headers of other Debian packages compiled into it, with the licence of their
// package's "Files: *" paragraph; and, in the header's comment, the Debian packages whose
// libraries it uses, with the licences their own copyright files state.
//   node copyright.mjs <output file> <upstream contact>
import { readFileSync, writeFileSync } from 'node:fs';
import { COMPILED_LIST, OWN_NATIVE, collectLicenses, parseDeb822, readList } from '../ui/scripts/licenses/collect.mjs';

const [output, contact] = process.argv.slice(2);
if (!output || !contact) {
  console.error('usage: copyright.mjs <output file> <upstream contact>');
  process.exit(2);
}

// Where the build takes what it compiles in of each Debian package (cmake/blake3.cmake, the
// headers of Boost and nlohmann-json).
const COMPILED_FROM = {
  'libboost1.81-dev': ['/usr/include/boost/*'],
  'librust-blake3-dev': ['/usr/share/cargo/registry/blake3-*/c/*'],
  'nlohmann-json3-dev': ['/usr/include/nlohmann/*'],
};

// Licences whose texts Debian keeps in /usr/share/common-licenses: the file names them instead
// of copying them.
const COMMON_LICENSES = {
  'Apache-2.0': 'Apache-2.0',
  'Artistic-1.0': 'Artistic',
  'CC0-1.0': 'CC0-1.0',
  'GPL-2.0': 'GPL-2',
  'GPL-2.0-only': 'GPL-2',
  'GPL-2.0-or-later': 'GPL-2',
  'GPL-3.0': 'GPL-3',
  'GPL-3.0-only': 'GPL-3',
  'GPL-3.0-or-later': 'GPL-3',
  'LGPL-2.1': 'LGPL-2.1',
  'LGPL-2.1-only': 'LGPL-2.1',
  'LGPL-2.1-or-later': 'LGPL-2.1',
  'LGPL-3.0': 'LGPL-3',
  'LGPL-3.0-only': 'LGPL-3',
  'LGPL-3.0-or-later': 'LGPL-3',
  'MPL-1.1': 'MPL-1.1',
  'MPL-2.0': 'MPL-2.0',
};

// A field of a paragraph: its first line, then the lines of `more` indented, an empty one as ".".
const field = (name, first, more = []) =>
  [`${name}: ${first}`.trimEnd(), ...more.map((l) => (l.trim() === '' ? ' .' : ` ${l.trimEnd()}`))].join('\n');

const textLines = (text) => text.replace(/\r\n?/g, '\n').replace(/^\n+|\s+$/g, '').split('\n');

// The copyright holders a licence text names on its "Copyright" lines.
function holders(text) {
  const out = [];
  for (const line of textLines(text ?? '')) {
    const m = line.match(/^\s*copyright\s*(?:\(c\)|©)?\s*(.+)$/i);
    if (m && /\w/.test(m[1]) && !/^(notice|holders?|owners?|and\b|law|\(c\)$)/i.test(m[1])) {
      out.push(m[1].replace(/^(\(c\)|©)\s*/i, '').trim());
    }
  }
  return [...new Set(out)];
}

// The body of a licence: the text of `name` where Debian keeps it, else `text` as it came.
function licenseBody(name, text) {
  const common = COMMON_LICENSES[name];
  if (common) {
    return [`On Debian systems, the complete text of ${name} can be found in`, `/usr/share/common-licenses/${common}.`];
  }
  return text ? textLines(text) : [];
}

const doc = collectLicenses();
const compiled = new Set(readList(COMPILED_LIST));
const own = new Set(OWN_NATIVE);

const ownLines = readFileSync(new URL('./own-license.txt', import.meta.url), 'utf8')
  .split('\n')
  .filter((l) => !l.startsWith('#'));
const ownLicense = ownLines[0].trim();
const ownText = ownLines.slice(1).join('\n');

const paragraphs = [];

// The header, with the libraries of other Debian packages that the launcher uses.
const used = doc.native.filter((e) => !own.has(e.name) && !compiled.has(e.name));
paragraphs.push(
  [
    field('Format', 'https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/'),
    field('Upstream-Name', 'Orvane Launcher'),
    field('Upstream-Contact', contact),
    field('Source', 'https://orvane.com'),
    field('Comment', 'The launcher uses the shared libraries of these Debian packages, each', [
      'under the licence its own copyright file in /usr/share/doc/<package>/',
      'states ("see its copyright file" where that file names none in a form',
      'this list can read):',
      '',
      ...used.map((e) => `${e.name} ${e.version}: ${e.license === 'Unknown' ? 'see its copyright file' : e.license}`),
    ]),
  ].join('\n'),
);

// The launcher's own files.
paragraphs.push(
  [field('Files', '*'), field('Copyright', 'Orvane'), field('License', ownLicense, textLines(ownText))].join('\n'),
);

// The interface's npm packages, one paragraph per licence text.
const groups = new Map();
for (const e of doc.interface) {
  if (e.name === 'orvane-launcher-ui') continue;
  const key = `${e.license}\u0000${e.textId}`;
  if (!groups.has(key)) groups.set(key, []);
  groups.get(key).push(e);
}
for (const entries of groups.values()) {
  const { license, textId } = entries[0];
  const text = textId >= 0 ? doc.texts[textId] : null;
  const named = holders(text);
  const copyright = named.length
    ? named
    : [...new Set(entries.flatMap((e) => (e.authors.length ? e.authors : [`the authors of ${e.name}`])))];
  paragraphs.push(
    [
      field('Files', entries.map((e) => `ui/node_modules/${e.name}/*`).join(' ')),
      field('Copyright', copyright[0], copyright.slice(1)),
      field('License', license, licenseBody(license, text)),
      field(
        'Comment',
        'Built into the launcher\'s interface, from the npm packages:',
        entries.map((e) => `${e.name} ${e.version}${e.repository ? `, ${e.repository}` : ''}`),
      ),
    ].join('\n'),
  );
}

// What other Debian packages' sources and headers put into the launcher.
for (const e of doc.native.filter((x) => compiled.has(x.name))) {
  const from = COMPILED_FROM[e.name];
  if (!from) throw new Error(`copyright.mjs: where the build takes ${e.name} from is not known (COMPILED_FROM)`);
  const [, ...rest] = parseDeb822(readFileSync(`/usr/share/doc/${e.name}/copyright`, 'utf8'));
  const all = rest.find((p) => p.get('files')?.split(/\s+/).includes('*'));
  if (!all) throw new Error(`copyright.mjs: the copyright file of ${e.name} has no "Files: *" paragraph`);
  const [license, ...inline] = all.get('license').split('\n');
  // The licence's text: the paragraph's own, else the file's paragraph for each licence named.
  let body = inline.map((l) => (l === '.' ? '' : l));
  if (body.length === 0) {
    body = license.split(/\s+(?:or|and)\s+/i).flatMap((name, i) => {
      const p = rest.find((q) => !q.has('files') && q.get('license')?.split('\n')[0].trim() === name);
      const lines = p ? p.get('license').split('\n').slice(1).map((l) => (l === '.' ? '' : l)) : [];
      const text = COMMON_LICENSES[name] ? licenseBody(name, null) : lines;
      return [...(i ? [''] : []), `${name}:`, ...text];
    });
  }
  const copyright = all.get('copyright').split('\n');
  paragraphs.push(
    [
      field('Files', from.join(' ')),
      field('Copyright', copyright[0], copyright.slice(1)),
      field('License', license, body),
      field('Comment', `Compiled into the launcher from the Debian package ${e.name} ${e.version};`, [
        `its copyright file, /usr/share/doc/${e.name}/copyright, has the rest.`,
      ]),
    ].join('\n'),
  );
}

writeFileSync(output, `${paragraphs.join('\n\n')}\n`);
