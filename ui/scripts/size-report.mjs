// Prints every file of a built interface with its size as built and Brotli-compressed at the
// quality the launcher's packer uses.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';

function walk(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? walk(path) : [path];
  });
}

const kib = (n) => `${(n / 1024).toFixed(1)} KiB`;

export function sizeReport(dist) {
  const rows = walk(dist)
    .sort()
    .map((path) => {
      const bytes = readFileSync(path);
      const brotli = brotliCompressSync(bytes, {
        params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_LGWIN]: 22, [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length },
      }).length;
      return { name: '/' + relative(dist, path), raw: bytes.length, brotli };
    });
  const width = Math.max(...rows.map((r) => r.name.length), 5);
  const line = (name, raw, brotli) => `  ${name.padEnd(width)}  ${raw.padStart(11)}  ${brotli.padStart(11)}`;
  const out = [line('file', 'raw', 'brotli')];
  for (const r of rows) out.push(line(r.name, kib(r.raw), kib(r.brotli)));
  const total = rows.reduce((t, r) => ({ raw: t.raw + r.raw, brotli: t.brotli + r.brotli }), { raw: 0, brotli: 0 });
  out.push(line('total', kib(total.raw), kib(total.brotli)));
  return out.join('\n');
}

if (import.meta.url === `file://${process.argv[1]}`) {
  console.log(sizeReport(process.argv[2] ?? 'dist'));
}
