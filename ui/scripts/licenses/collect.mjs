// Collects the licence notices the launcher ships: the Debian packages whose libraries the
// launcher links or whose sources it compiles in (their copyright files), the npm packages whose
// code is in the built interface (package metadata and licence files), and the launcher's own
// components. The result is one JSON document: {texts, native, interface}.
//
// The same input gives the same document, byte for byte: every list is sorted and texts are
// numbered in the order they are first used.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));

/** Debian packages of the libraries the launcher binary links (checked against ldd by a test). */
export const LINKED_LIST = join(here, 'native-linked.txt');
/** Debian packages whose headers or sources are compiled into the binary. */
export const COMPILED_LIST = join(here, 'native-compiled.txt');

/**
 * Packages only needed to build the interface whose own code still lands in the built files:
 * the bundler's runtime helpers and the lazy-loading helper, and the base styles of the CSS
 * framework.
 */
export const BUILD_TOOLS_IN_OUTPUT = ['rollup', 'tailwindcss', 'vite'];

/** The launcher's own parts, listed without a licence text. */
export const OWN_NATIVE = ['kiv-core', 'orvane-ipc', 'orvane-launcher', 'orvane-launcher-core', 'orvane-platform', 'quarn-core'];
export const OWN_INTERFACE = ['orvane-launcher-ui'];

const LICENSE_NAME = /^(licen[cs]e|copying|notice|unlicense)([-._].*)?$/i;
const CODE_FILE = /\.([cm]?[jt]sx?|json|css|map)$/i;
const isLicenseFile = (name) => LICENSE_NAME.test(name) && !CODE_FILE.test(name);

/** The package names of a list file: one a line, "#" starts a comment. */
export function readList(path) {
  return readFileSync(path, 'utf8')
    .split('\n')
    .map((line) => line.replace(/#.*/, '').trim())
    .filter(Boolean);
}

const compare = (a, b) => (a < b ? -1 : a > b ? 1 : 0);
export const byNameThenVersion = (a, b) => compare(a.name, b.name) || compare(a.version, b.version);

// ---------------------------------------------------------------------------------------------
// Debian

/** Paragraphs of a deb822 file as maps of field name (lower case) to value (continuations joined by "\n"). */
export function parseDeb822(text) {
  const paragraphs = [];
  let current = null;
  let last = null;
  for (const line of text.split('\n')) {
    if (line.trim() === '') {
      if (current) paragraphs.push(current);
      current = null;
      last = null;
      continue;
    }
    if (/^[ \t]/.test(line)) {
      if (current && last) current.set(last, `${current.get(last)}\n${line.trim()}`);
      continue;
    }
    const colon = line.indexOf(':');
    if (colon <= 0) continue;
    current ??= new Map();
    last = line.slice(0, colon).trim().toLowerCase();
    current.set(last, line.slice(colon + 1).trim());
  }
  if (current) paragraphs.push(current);
  return paragraphs;
}

/** The installed packages of dpkg's status file: name -> {version, homepage}. */
export function readDpkgStatus(text) {
  const packages = new Map();
  for (const p of parseDeb822(text)) {
    const name = p.get('package');
    if (!name || !/\binstalled$/.test(p.get('status') ?? '')) continue;
    if (packages.has(name) && p.get('architecture') !== 'amd64') continue;
    packages.set(name, { version: p.get('version') ?? '', homepage: p.get('homepage') ?? null });
  }
  return packages;
}

const firstUrl = (value) => value?.match(/https?:\/\/[^\s<>"')]+/)?.[0] ?? null;

const GNU_LICENSE = /GNU (Lesser General Public|Library General Public|General Public) License[^.]*?version (\d(?:\.\d)?)([^.]*?\b(?:any later version|or later))?/i;

/** A GNU licence statement as its Debian name ("LGPL-2.1+"), or null. */
function gnuLicense(text) {
  const m = GNU_LICENSE.exec(text);
  if (!m) return null;
  return `${m[1].toLowerCase() === 'general public' ? 'GPL' : 'LGPL'}-${m[2]}${m[3] ? '+' : ''}`;
}

// The kinds of licence a free text can name, to tell a text of one licence from one of several.
const LICENSE_KINDS = [
  ['GNU', /GNU (Lesser |Library )?General Public License/i],
  ['MIT', /Permission is hereby granted, free of charge, to any person obtaining a copy/i],
  ['HPND', /Permission to use, copy, modify, distribute, and sell this software/i],
  ['other', /Mozilla Public License|Apache License|Artistic License|public domain|Redistribution and use in source and binary forms/i],
];

/**
 * The licence that a copyright file written as free text states for the package: GCC's runtime
 * libraries' licence where it names them; the GNU licence that it says covers most of the
 * package; else, where it names one licence only, that one (a GNU licence by its version, or one
 * of the two permission notices of the X11 libraries). Null where it says more than that.
 */
export function statedLicense(text) {
  const flat = text.replace(/\s+/g, ' ');
  if (/runtime libraries are licensed under the terms of the GNU General Public License \(v3 or later\) with version 3\.1 of the GCC Runtime Library Exception/i.test(flat)) {
    return 'GPL-3+ with GCC-exception-3.1';
  }
  const most = /\bmost of [^.:]*? (is|are) (licensed )?under/i.exec(flat);
  if (most) {
    const stated = gnuLicense(flat.slice(most.index, most.index + 600));
    if (stated) return stated;
  }
  const kinds = LICENSE_KINDS.filter(([, pattern]) => pattern.test(flat)).map(([kind]) => kind);
  if (kinds.length !== 1) return null;
  if (kinds[0] === 'GNU') {
    const stated = gnuLicense(flat);
    const again = gnuLicense(flat.slice(GNU_LICENSE.exec(flat).index + 1));
    return stated && (again === null || again === stated) ? stated : null;
  }
  return kinds[0] === 'other' ? null : kinds[0];
}

/**
 * What a Debian copyright file declares: in the machine-readable format (its Format line, or
 * paragraphs of Files), the licence of its "Files: *" paragraph, else of its header, else the
 * licences of its paragraphs of upstream files; in free text, the licence it states first
 * (`statedLicense`). The upstream source address and contacts come from a machine-readable
 * header.
 */
export function readDebianCopyright(text) {
  const out = { license: 'Unknown', source: null, authors: [] };
  const paragraphs = parseDeb822(text);
  const machineReadable = /^Format:/i.test(text) || paragraphs.some((p) => p.has('files') && p.has('license'));
  if (!machineReadable) {
    out.license = statedLicense(text) ?? 'Unknown';
    return out;
  }
  const header = paragraphs.find((p) => !p.has('files') && (p.has('format') || p.has('upstream-name') || p.has('source')));
  const rest = paragraphs.filter((p) => p !== header);
  const firstLine = (v) => (v ? v.split('\n')[0].trim() : '');
  const all = rest.find((p) => p.get('files')?.split(/\s+/).includes('*'));
  const upstream = [
    ...new Set(
      rest
        .filter((p) => p.has('files') && !p.get('files').split(/\s+/).every((f) => f.startsWith('debian/')))
        .map((p) => firstLine(p.get('license')))
        .filter(Boolean),
    ),
  ];
  out.license = firstLine(all?.get('license')) || firstLine(header?.get('license')) || upstream.join(', ') || 'Unknown';
  out.source = firstUrl(header?.get('source'));
  out.authors = (header?.get('upstream-contact') ?? '')
    .split('\n')
    .map((l) => l.trim())
    .filter((l) => l && l !== '.');
  return out;
}

function readTextOrNull(path) {
  try {
    return readFileSync(path, 'utf8');
  } catch {
    return null;
  }
}

/**
 * One native-side entry per installed Debian package; `docDir` holds the packages' documentation
 * folders. A listed package that is not installed is left out with a warning: the list was made
 * on another system, and the test that compares it with the launcher's libraries says so.
 */
export function debianEntries(names, status, docDir = '/usr/share/doc', warn = console.warn) {
  const missing = names.filter((name) => !status.has(name));
  if (missing.length) warn(`licences: Debian packages not installed, left out: ${missing.join(', ')}`);
  return names.filter((name) => status.has(name)).map((name) => {
    const installed = status.get(name);
    const text = readTextOrNull(join(docDir, name, 'copyright'));
    const declared = text ? readDebianCopyright(text) : { license: 'Unknown', source: null, authors: [] };
    return {
      name,
      version: installed.version,
      license: declared.license,
      repository: declared.source ?? firstUrl(installed.homepage),
      authors: declared.authors,
      text,
    };
  });
}

// ---------------------------------------------------------------------------------------------
// npm

/** The packages of the lock that the built interface needs at run time. */
export function runtimePackages(lock) {
  const names = [];
  for (const [path, entry] of Object.entries(lock.packages ?? {})) {
    if (!path || entry.dev || entry.link) continue;
    names.push(path.replace(/^.*node_modules\//, ''));
  }
  return names;
}

const DECLARATION_ONLY = /(\.d\.[cm]?ts|\.js\.flow|\.md|\.txt|\.map)$/i;

/** Whether a package ships anything but type declarations and documents. */
export function shipsCode(dir) {
  const walk = (d) => {
    for (const name of readdirSync(d)) {
      if (name === 'node_modules') continue;
      const path = join(d, name);
      if (statSync(path).isDirectory()) {
        if (walk(path)) return true;
      } else if (name !== 'package.json' && !isLicenseFile(name) && !DECLARATION_ONLY.test(name)) {
        return true;
      }
    }
    return false;
  };
  return walk(dir);
}

function licenseOf(pkg) {
  if (typeof pkg.license === 'string' && pkg.license) return pkg.license;
  if (pkg.license && typeof pkg.license === 'object' && pkg.license.type) return pkg.license.type;
  if (Array.isArray(pkg.licenses) && pkg.licenses.length) {
    return pkg.licenses.map((l) => (typeof l === 'string' ? l : l.type)).filter(Boolean).join(' OR ') || 'Unknown';
  }
  return 'Unknown';
}

/** A repository field as an address a browser can open. */
export function repositoryUrl(field) {
  let url = typeof field === 'string' ? field : field?.url;
  if (!url) return null;
  url = url.trim();
  const shorthand = url.match(/^(github|gitlab|bitbucket):(.+)$/);
  if (shorthand) url = `https://${shorthand[1]}.${shorthand[1] === 'bitbucket' ? 'org' : 'com'}/${shorthand[2]}`;
  else if (/^[\w.-]+\/[\w.-]+$/.test(url)) url = `https://github.com/${url}`;
  url = url.replace(/^git\+/, '').replace(/^git:\/\//, 'https://').replace(/^ssh:\/\/git@/, 'https://');
  url = url.replace(/\.git$/, '');
  return /^https?:\/\//.test(url) ? url : null;
}

function person(p) {
  if (typeof p === 'string') return p.trim();
  if (!p || typeof p !== 'object' || !p.name) return '';
  return [p.name, p.email ? `<${p.email}>` : '', p.url ? `(${p.url})` : ''].filter(Boolean).join(' ');
}

/** The licence files of a package folder as one text; several files each under "=== name ===". */
export function licenseText(dir) {
  const files = readdirSync(dir)
    .filter((name) => isLicenseFile(name) && statSync(join(dir, name)).isFile())
    .sort(compare);
  if (files.length === 0) return null;
  if (files.length === 1) return readFileSync(join(dir, files[0]), 'utf8');
  return files.map((name) => `=== ${name} ===\n${readFileSync(join(dir, name), 'utf8').replace(/\n*$/, '\n')}`).join('\n');
}

/** One interface-side entry per npm package, from its folder under node_modules. */
export function npmEntries(names, nodeModules) {
  return names.map((name) => {
    const dir = join(nodeModules, name);
    const pkg = JSON.parse(readFileSync(join(dir, 'package.json'), 'utf8'));
    const authors = [pkg.author, ...(Array.isArray(pkg.contributors) ? pkg.contributors : [])].map(person).filter(Boolean);
    return {
      name: pkg.name ?? name,
      version: pkg.version ?? '',
      license: licenseOf(pkg),
      repository: repositoryUrl(pkg.repository),
      authors,
      text: licenseText(dir),
    };
  });
}

// ---------------------------------------------------------------------------------------------

const ownEntries = (names, version) =>
  names.map((name) => ({ name, version, license: 'Unknown', repository: null, authors: [], text: null }));

/** Sorts both lists and replaces each text by its index in one shared list of texts. */
export function buildDocument(native, ui) {
  const texts = [];
  const ids = new Map();
  const finish = (entries) =>
    entries
      .slice()
      .sort(byNameThenVersion)
      .map(({ text, ...entry }) => {
        let textId = -1;
        if (text !== null && text !== undefined) {
          if (!ids.has(text)) {
            ids.set(text, texts.length);
            texts.push(text);
          }
          textId = ids.get(text);
        }
        return { ...entry, textId };
      });
  const nativeList = finish(native);
  const interfaceList = finish(ui);
  return { texts, native: nativeList, interface: interfaceList };
}

/** The launcher's version, as the top-level CMake project declares it. */
export function projectVersion(repoRoot) {
  const text = readFileSync(join(repoRoot, 'CMakeLists.txt'), 'utf8');
  return text.match(/project\(\s*\S+\s+VERSION\s+([0-9.]+)/)?.[1] ?? '0.0.0';
}

/** The whole document for the interface folder `uiDir`. */
export function collectLicenses({
  uiDir = resolve(here, '../..'),
  dpkgStatus = '/var/lib/dpkg/status',
  docDir = '/usr/share/doc',
} = {}) {
  const repoRoot = resolve(uiDir, '..');
  const status = readDpkgStatus(readTextOrNull(dpkgStatus) ?? '');
  const debian = [...new Set([...readList(LINKED_LIST), ...readList(COMPILED_LIST)])];
  const native = [...debianEntries(debian, status, docDir), ...ownEntries(OWN_NATIVE, projectVersion(repoRoot))];

  const nodeModules = join(uiDir, 'node_modules');
  const lock = JSON.parse(readFileSync(join(uiDir, 'package-lock.json'), 'utf8'));
  const shipped = runtimePackages(lock).filter((name) => shipsCode(join(nodeModules, name)));
  const npm = [...new Set([...shipped, ...BUILD_TOOLS_IN_OUTPUT])];
  const uiVersion = JSON.parse(readFileSync(join(uiDir, 'package.json'), 'utf8')).version ?? '0.0.0';
  const ui = [...npmEntries(npm, nodeModules), ...ownEntries(OWN_INTERFACE, uiVersion)];
  return buildDocument(native, ui);
}
