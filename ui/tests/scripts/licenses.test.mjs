// The build step that collects the licence notices, on small folders of its own.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, it } from 'node:test';
import {
  buildDocument,
  debianEntries,
  licenseText,
  npmEntries,
  parseDeb822,
  readDebianCopyright,
  readDpkgStatus,
  readList,
  repositoryUrl,
  runtimePackages,
  shipsCode,
} from '../../scripts/licenses/collect.mjs';
import { ldconfigPaths, lddPaths } from '../../scripts/licenses/linked-packages.mjs';

describe('collecting the notices', () => {
  let dir;
  beforeEach(() => {
    dir = mkdtempSync(join(tmpdir(), 'licenses-'));
  });
  afterEach(() => rmSync(dir, { recursive: true, force: true }));
  const write = (path, text) => {
    mkdirSync(join(dir, path, '..'), { recursive: true });
    writeFileSync(join(dir, path), text);
  };

  const dep5 = [
    'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/',
    'Upstream-Name: foo',
    'Upstream-Contact: Ada <ada@example.test>',
    '  Bob <bob@example.test>',
    'Source: https://example.test/foo/releases',
    '',
    'Files: debian/*',
    'Copyright: 2020 Packager',
    'License: GPL-2+',
    '',
    'Files: * src/*',
    'Copyright: 2019 Foo authors',
    'License: LGPL-2.1+',
    ' The long text of the licence.',
    '',
  ].join('\n');

  it('reads what a machine-readable copyright file declares', () => {
    assert.deepEqual(readDebianCopyright(dep5), {
      license: 'LGPL-2.1+',
      source: 'https://example.test/foo/releases',
      authors: ['Ada <ada@example.test>', 'Bob <bob@example.test>'],
    });
    assert.deepEqual(readDebianCopyright('This package was debianized by someone.\n'), { license: 'Unknown', source: null, authors: [] });
    assert.deepEqual(parseDeb822('A: 1\n b\n\nC: 2\n'), [new Map([['a', '1\nb']]), new Map([['c', '2']])]);
  });

  it('reads the licence of copyright files without a Format line first, without "Files: *", or in free text', () => {
    const licenseOf = (lines) => readDebianCopyright(lines.join('\n')).license;
    const cases = [
      // Machine-readable, its header without the Format line.
      [['Upstream-Name: foo', 'Source: https://example.test/foo', '', 'Files: debian/*', 'Copyright: 2020 P', 'License: X11', '', 'Files: *', 'Copyright: 2019 F', 'License: MIT'], 'MIT'],
      // No "Files: *": the licences of the upstream files, the packaging's left out.
      [['Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/', '', 'Files: src/a.c', 'Copyright: 1 A', 'License: LGPL-2.1 or LGPL-3', '', 'Files: debian/*', 'Copyright: 2 P', 'License: GPL-3', '', 'Files: cmake/*', 'Copyright: 3 C', 'License: BSD-2-clause', '', 'Files: src/b.c', 'Copyright: 4 B', 'License: LGPL-2.1 or LGPL-3'], 'LGPL-2.1 or LGPL-3, BSD-2-clause'],
      // Free text: the GNU licence stated first, by its version.
      [['This is the Debian prepackaged version of the GNU C Library.', '', '* Most of it is under the following copyright:', '', '    The GNU C Library is free software; you can redistribute it and/or', '    modify it under the terms of the GNU Lesser General Public', '    License as published by the Free Software Foundation; either', '    version 2.1 of the License, or (at your option) any later version.', '', '* The utilities are under the GNU General Public License; version 2 of the License.'], 'LGPL-2.1+'],
      [['GCC is free software; you can redistribute it under the terms of the GNU General Public', 'License as published by the Free Software Foundation; either version 3, or (at your option) any later', 'version.', '', 'The following runtime libraries are licensed under the terms of the', 'GNU General Public License (v3 or later) with version 3.1 of the GCC', 'Runtime Library Exception (included in this file):'], 'GPL-3+ with GCC-exception-3.1'],
      [['Most of the package is licensed under the GNU Lesser General Public', 'License (LGPL) version 2.1 (or later), except for helper binaries.', 'The documentation is under the GPLv2 (or later).'], 'LGPL-2.1+'],
      // One GNU licence alone, and two that differ.
      [['You can redistribute it under the terms of the GNU General Public License as published by', 'the Free Software Foundation, version 2.'], 'GPL-2'],
      [['Parts under the GNU General Public License, version 2.', 'Others under the GNU General Public License, version 3.'], 'Unknown'],
      // A notice of one file before the package's own licences: more than one, so none is named.
      [['Copyright 1999 Tom', '', 'Permission to use, copy, modify, distribute, and sell this software', '', 'The library is under the GNU Lesser General Public License (LGPL) version 2.1 or the Mozilla', 'Public License (MPL) version 1.1.'], 'Unknown'],
      [['This package was downloaded from x.org.', '', 'Permission is hereby granted, free of charge, to any person obtaining a copy of this software'], 'MIT'],
      [['Copyright 1999 Someone', '', 'Permission to use, copy, modify, distribute, and sell this software and its', 'documentation for any purpose is hereby granted without fee.'], 'HPND'],
      [['This library is public domain software, i.e. not copyrighted.'], 'Unknown'],
    ];
    for (const [lines, license] of cases) assert.equal(licenseOf(lines), license, lines.join('\n'));
  });

  it('takes the installed version, and the homepage when the source is not named', () => {
    const status = readDpkgStatus(
      [
        'Package: libfoo1',
        'Status: install ok installed',
        'Architecture: amd64',
        'Version: 1.2-3',
        '',
        'Package: libbar0',
        'Status: install ok installed',
        'Version: 0.9',
        'Homepage: https://bar.example.test',
        '',
        'Package: gone',
        'Status: deinstall ok config-files',
        'Version: 1',
      ].join('\n'),
    );
    assert.deepEqual([...status.keys()], ['libfoo1', 'libbar0']);
    write('doc/libfoo1/copyright', dep5);
    write('doc/libbar0/copyright', 'Copyright (C) someone.\n');
    assert.deepEqual(debianEntries(['libfoo1', 'libbar0'], status, join(dir, 'doc')), [
      { name: 'libfoo1', version: '1.2-3', license: 'LGPL-2.1+', repository: 'https://example.test/foo/releases', authors: ['Ada <ada@example.test>', 'Bob <bob@example.test>'], text: dep5 },
      { name: 'libbar0', version: '0.9', license: 'Unknown', repository: 'https://bar.example.test', authors: [], text: 'Copyright (C) someone.\n' },
    ]);
    const warnings = [];
    assert.deepEqual(debianEntries(['missing'], status, dir, (w) => warnings.push(w)), []);
    assert.deepEqual(warnings, ['licences: Debian packages not installed, left out: missing']);
  });

  it('joins several licence files under their names', () => {
    write('pkg/LICENSE-MIT', 'MIT terms\n');
    write('pkg/LICENSE-APACHE', 'Apache terms');
    write('pkg/license.js', 'not a licence');
    write('pkg/index.js', '');
    assert.equal(licenseText(join(dir, 'pkg')), '=== LICENSE-APACHE ===\nApache terms\n\n=== LICENSE-MIT ===\nMIT terms\n');
    write('one/LICENSE.md', 'Only one');
    assert.equal(licenseText(join(dir, 'one')), 'Only one');
  });

  it('reads npm metadata and leaves packages of type declarations out', () => {
    write('node_modules/@scope/a/package.json', JSON.stringify({
      name: '@scope/a', version: '2.0.0', license: { type: 'MIT' },
      repository: 'github:scope/a', author: { name: 'Ada', email: 'ada@example.test' }, contributors: ['Bob'],
    }));
    write('node_modules/@scope/a/LICENSE', 'MIT');
    write('node_modules/@scope/a/dist/a.js', '');
    write('node_modules/types-only/package.json', '{"name":"types-only","version":"1.0.0"}');
    write('node_modules/types-only/index.d.ts', '');
    write('node_modules/types-only/README.md', '');
    assert.deepEqual(npmEntries(['@scope/a'], join(dir, 'node_modules')), [
      { name: '@scope/a', version: '2.0.0', license: 'MIT', repository: 'https://github.com/scope/a', authors: ['Ada <ada@example.test>', 'Bob'], text: 'MIT' },
    ]);
    assert.equal(shipsCode(join(dir, 'node_modules/@scope/a')), true);
    assert.equal(shipsCode(join(dir, 'node_modules/types-only')), false);
    const lock = { packages: { '': {}, 'node_modules/a': {}, 'node_modules/b': { dev: true }, 'node_modules/a/node_modules/c': {} } };
    assert.deepEqual(runtimePackages(lock), ['a', 'c']);
  });

  it('turns repository fields into addresses a browser opens', () => {
    for (const [field, url] of [
      ['git+https://github.com/facebook/react.git', 'https://github.com/facebook/react'],
      ['git://github.com/x/y.git', 'https://github.com/x/y'],
      [{ type: 'git', url: 'https://github.com/a/b.git' }, 'https://github.com/a/b'],
      ['user/repo', 'https://github.com/user/repo'],
      ['gitlab:group/project', 'https://gitlab.com/group/project'],
      ['file:../local', null],
      [undefined, null],
    ]) {
      assert.equal(repositoryUrl(field), url, String(field));
    }
  });

  it('sorts each list and shares equal texts', () => {
    const doc = buildDocument(
      [
        { name: 'zlib1g', version: '1', license: 'Zlib', repository: null, authors: [], text: 'Z' },
        { name: 'libb', version: '2', license: 'MIT', repository: null, authors: [], text: 'M' },
        { name: 'liba', version: '1', license: 'MIT', repository: null, authors: [], text: 'M' },
        { name: 'orvane-launcher', version: '0.6.37', license: 'Unknown', repository: null, authors: [], text: null },
      ],
      [
        { name: 'react', version: '19.1.0', license: 'MIT', repository: null, authors: [], text: 'M' },
        { name: 'react', version: '19.0.0', license: 'MIT', repository: null, authors: [], text: 'M' },
      ],
    );
    assert.deepEqual(doc.texts, ['M', 'Z']);
    assert.deepEqual(doc.native.map((e) => [e.name, e.textId]), [
      ['liba', 0],
      ['libb', 0],
      ['orvane-launcher', -1],
      ['zlib1g', 1],
    ]);
    assert.deepEqual(doc.interface.map((e) => e.version), ['19.0.0', '19.1.0']);
  });

  it('reads package lists, the libraries of ldd and the loader cache', () => {
    write('list.txt', '# comment\nlibfoo1   # why\n\n libbar0\n');
    assert.deepEqual(readList(join(dir, 'list.txt')), ['libfoo1', 'libbar0']);
    assert.deepEqual(
      lddPaths(
        [
          '\tlinux-vdso.so.1 (0x00007ffd)',
          '\tlibzstd.so.1 => /lib/x86_64-linux-gnu/libzstd.so.1 (0x00007fb4)',
          '\t/lib64/ld-linux-x86-64.so.2 (0x00007fb4)',
        ].join('\n'),
      ),
      ['/lib/x86_64-linux-gnu/libzstd.so.1', '/lib64/ld-linux-x86-64.so.2'],
    );
    const cache = ldconfigPaths(
      [
        '3 libs found in cache `/etc/ld.so.cache\'',
        '\tlibtray.so.1 (libc6) => /usr/lib/i386-linux-gnu/libtray.so.1',
        '\tlibtray.so.1 (libc6,x86-64) => /lib/x86_64-linux-gnu/libtray.so.1',
        '\tlibtray.so (libc6,x86-64) => /lib/x86_64-linux-gnu/libtray.so',
      ].join('\n'),
    );
    assert.deepEqual([...cache], [
      ['libtray.so.1', '/lib/x86_64-linux-gnu/libtray.so.1'],
      ['libtray.so', '/lib/x86_64-linux-gnu/libtray.so'],
    ]);
  });
});
