// Draws the Morrowdesk logo as a PNG of any size (the page's is 64 x 64): an indigo-to-sky
// rounded square with a white terminal prompt "›_". The drawing is laid out on a 64-unit
// square and sampled at each pixel size of its own, so small images stay sharp instead of
// being shrunk from a larger one. Pure arithmetic with supersampling, written with node's
// zlib, so the image is the same on every machine and needs no image tool.
//
//   node ui/scripts/icon.mjs SIZE > icon.png
//
// writes the SIZE x SIZE image to standard output (program/win32/make_icon.py uses it).
import process from "node:process";
import { pathToFileURL } from "node:url";
import { deflateSync } from "node:zlib";

// The drawing's own square, in which every shape below is laid out.
const SIZE = 64;

const CRC_TABLE = new Uint32Array(256).map((_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
}

/** Distance from p to the segment a-b. */
function segDist(px, py, ax, ay, bx, by) {
  const dx = bx - ax;
  const dy = by - ay;
  const t = Math.max(0, Math.min(1, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)));
  return Math.hypot(px - (ax + t * dx), py - (ay + t * dy));
}

function insideRoundedSquare(x, y) {
  const r = 14;
  const cx = Math.min(Math.max(x, r), SIZE - r);
  const cy = Math.min(Math.max(y, r), SIZE - r);
  return Math.hypot(x - cx, y - cy) <= r;
}

function glyph(x, y) {
  const w = 3.2; // half stroke width
  const chevron = Math.min(segDist(x, y, 18, 20, 31, 32), segDist(x, y, 31, 32, 18, 44));
  const bar = segDist(x, y, 35, 44, 47, 44);
  return chevron <= w || bar <= w;
}

function lerp(a, b, t) {
  return a + (b - a) * t;
}

// Samples per pixel along each side: 4 at 64 pixels and above, and at smaller sizes as many
// as keep at least 4 per unit of the drawing, so thin strokes still get a smooth edge.
function samplesPerSide(size) {
  return size >= SIZE ? 4 : 4 * Math.ceil(SIZE / size);
}

/** The logo as a size x size RGBA PNG (size 64 is the page's icon). */
export function drawIcon(size = SIZE) {
  if (!Number.isInteger(size) || size < 1 || size > 1024) throw new RangeError(`icon size ${size}`);
  const SS = samplesPerSide(size);
  const scale = SIZE / size; // drawing units per pixel
  const stride = size * 4 + 1;
  const raw = Buffer.alloc(size * stride);
  for (let y = 0; y < size; y++) {
    raw[y * stride] = 0; // filter: none
    for (let x = 0; x < size; x++) {
      let r = 0;
      let g = 0;
      let b = 0;
      let a = 0;
      for (let sy = 0; sy < SS; sy++) {
        for (let sx = 0; sx < SS; sx++) {
          const px = (x + (sx + 0.5) / SS) * scale;
          const py = (y + (sy + 0.5) / SS) * scale;
          if (!insideRoundedSquare(px, py)) continue;
          // 135-degree gradient #6366f1 -> #38bdf8
          const t = (px + py) / (2 * SIZE);
          let cr = lerp(0x63, 0x38, t);
          let cg = lerp(0x66, 0xbd, t);
          let cb = lerp(0xf1, 0xf8, t);
          if (glyph(px, py)) {
            cr = 255;
            cg = 255;
            cb = 255;
          }
          r += cr;
          g += cg;
          b += cb;
          a += 1;
        }
      }
      const o = y * stride + 1 + x * 4;
      const n = SS * SS;
      // colour averaged over covered samples (straight alpha), coverage as alpha
      raw[o] = a ? Math.round(r / a) : 0;
      raw[o + 1] = a ? Math.round(g / a) : 0;
      raw[o + 2] = a ? Math.round(b / a) : 0;
      raw[o + 3] = Math.round((255 * a) / n);
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 6; // RGBA
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(raw, { level: 9 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

const [, script, sizeArg, ...extra] = process.argv;
if (script !== undefined && import.meta.url === pathToFileURL(script).href) {
  if (extra.length !== 0 || !/^[0-9]+$/.test(sizeArg ?? "")) {
    console.error("usage: node ui/scripts/icon.mjs SIZE > icon.png");
    process.exitCode = 2;
  } else {
    process.stdout.write(drawIcon(Number(sizeArg)));
  }
}
