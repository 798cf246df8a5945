// Draws the stand-in hero picture (1440 x 961): violet and blue glows over the canvas colour,
// faint hexagon outlines and a few stars. Writes a PPM and turns it into WebP with Debian's
// cwebp (package webp). Run by hand when the picture should change:
//   node scripts/make-hero.mjs src/assets/hero.webp
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const W = 1440;
const H = 961;
const out = process.argv[2] ?? 'hero.webp';

// A small deterministic generator, so the picture is the same on every run.
let seed = 0x5eed;
const random = () => ((seed = (seed * 1664525 + 1013904223) >>> 0) / 2 ** 32);

const glows = [
  { x: 0.74, y: 0.3, r: 0.5, c: [122, 43, 255], a: 0.85 },
  { x: 0.22, y: 0.62, r: 0.42, c: [60, 47, 226], a: 0.7 },
  { x: 0.55, y: 0.05, r: 0.3, c: [201, 168, 255], a: 0.35 },
  { x: 0.95, y: 0.85, r: 0.35, c: [154, 193, 255], a: 0.22 },
];
const stars = Array.from({ length: 260 }, () => ({
  x: random() * W,
  y: random() * H,
  r: 0.4 + random() ** 3 * 1.8,
  a: 0.25 + random() * 0.75,
}));

function hexEdge(px, py) {
  // Distance to the nearest edge of a pointy-top hexagon grid of side s.
  const s = 64;
  const w = Math.sqrt(3) * s;
  const h = 1.5 * s;
  const row = Math.round(py / h);
  let best = Infinity;
  for (let dr = -1; dr <= 1; dr++) {
    const r = row + dr;
    const off = r % 2 ? w / 2 : 0;
    const col = Math.round((px - off) / w);
    for (let dc = -1; dc <= 1; dc++) {
      const cx = (col + dc) * w + off;
      const cy = r * h;
      const dx = Math.abs(px - cx);
      const dy = Math.abs(py - cy);
      const d = Math.max(dx, dx * 0.5 + dy * 0.8660254);
      best = Math.min(best, Math.abs(d - s * 0.8660254));
    }
  }
  return best;
}

const pixels = Buffer.alloc(W * H * 3);
for (let y = 0; y < H; y++) {
  for (let x = 0; x < W; x++) {
    const u = x / W;
    const v = y / H;
    let r = 5, g = 4, b = 8;
    for (const glow of glows) {
      const d = Math.hypot((u - glow.x) * 1.5, v - glow.y) / glow.r;
      const k = glow.a * Math.exp(-d * d * 2.2);
      r += glow.c[0] * k * 0.55;
      g += glow.c[1] * k * 0.55;
      b += glow.c[2] * k * 0.55;
    }
    // A soft diagonal beam from the upper right.
    const beam = Math.exp(-(((u - 0.58) - (v - 0.1) * 0.7) ** 2) / 0.004) * (1 - v) * 0.35;
    r += 150 * beam; g += 110 * beam; b += 255 * beam;
    // Hexagon outlines, strongest near the right where the glow is.
    const e = hexEdge(x, y);
    const line = Math.max(0, 1 - e / 1.2) * 0.12 * Math.min(1, u * 1.4);
    r += 190 * line; g += 160 * line; b += 255 * line;
    // Dither to keep the gradients free of bands.
    const n = (random() - 0.5) * 3;
    const i = (y * W + x) * 3;
    pixels[i] = Math.max(0, Math.min(255, r + n));
    pixels[i + 1] = Math.max(0, Math.min(255, g + n));
    pixels[i + 2] = Math.max(0, Math.min(255, b + n));
  }
}
for (const s of stars) {
  const x0 = Math.floor(s.x - 3), y0 = Math.floor(s.y - 3);
  for (let y = y0; y < y0 + 7; y++) {
    for (let x = x0; x < x0 + 7; x++) {
      if (x < 0 || y < 0 || x >= W || y >= H) continue;
      const k = s.a * Math.exp(-((x - s.x) ** 2 + (y - s.y) ** 2) / (s.r * s.r));
      const i = (y * W + x) * 3;
      pixels[i] = Math.min(255, pixels[i] + 230 * k);
      pixels[i + 1] = Math.min(255, pixels[i + 1] + 225 * k);
      pixels[i + 2] = Math.min(255, pixels[i + 2] + 255 * k);
    }
  }
}

const dir = mkdtempSync(join(tmpdir(), 'hero-'));
try {
  const ppm = join(dir, 'hero.ppm');
  writeFileSync(ppm, Buffer.concat([Buffer.from(`P6\n${W} ${H}\n255\n`), pixels]));
  execFileSync('cwebp', ['-quiet', '-q', '72', '-m', '6', '-sharp_yuv', ppm, '-o', out]);
} finally {
  rmSync(dir, { recursive: true, force: true });
}
console.log(`wrote ${out}`);
