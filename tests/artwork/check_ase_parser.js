// Every Aseprite fixture read by an independent reader (the npm package
// ase-parser): the layers, cels (their stored pixels inflated), durations,
// palette and tags it reports must be what the fixture meant.
//   node check_ase_parser.js ASE_PARSER_DIR FIXTURE_DIR
'use strict';
const fs = require('fs');
const path = require('path');
const Aseprite = require(process.argv[2]);
const dir = process.argv[3];

let passed = 0;
let failed = 0;
function check(name, what, got, want) {
  const a = JSON.stringify(got);
  const b = JSON.stringify(want);
  if (a === b) {
    passed++;
  } else {
    failed++;
    console.log(`FAIL ${name}: ${what}: ${a}, meant ${b}`);
  }
}

const directions = ['Forward', 'Reverse', 'Ping-pong', 'Ping-pong Reverse'];
const flagNames = {visible: 1, background: 8, reference: 64};
const names = fs.readdirSync(dir).filter((f) => f.endsWith('.aseprite')).sort();
if (names.length === 0) {
  console.log(`no fixtures in ${dir}`);
  process.exit(1);
}
for (const file of names) {
  const name = path.basename(file, '.aseprite');
  const meant = JSON.parse(fs.readFileSync(path.join(dir, name + '.json'), 'utf8'));
  const ase = new Aseprite(fs.readFileSync(path.join(dir, file)), file);
  ase.parse();
  check(name, 'canvas', [ase.width, ase.height, ase.colorDepth], [meant.width, meant.height, meant.depth]);
  check(name, 'transparent index', ase.paletteIndex, meant.transparentIndex);
  check(name, 'layers', ase.layers.map((l) => ({
    name: l.name,
    flags: Object.keys(flagNames).reduce((v, k) => v | (l.flags[k] ? flagNames[k] : 0), 0),
    type: l.type, level: l.layerChildLevel, blend: l.blendMode, opacity: l.opacity,
  })), meant.layers.map((l) => ({
    name: l.name, flags: l.flags & (1 | 8 | 64), type: l.type, level: l.level, blend: l.blend, opacity: l.opacity,
  })));
  check(name, 'durations', ase.frames.map((f) => f.frameDuration), meant.frames.map((f) => f.duration));
  ase.frames.forEach((frame, i) => {
    const want = meant.frames[i].cels;
    check(name, `frame ${i + 1} cel fields`, frame.cels.map((c) => [c.layerIndex, c.celType, c.celType === 1 ? c.link : 0,
      c.celType === 1 ? 0 : c.xpos, c.celType === 1 ? 0 : c.ypos, c.celType === 1 ? 0 : c.opacity]),
      want.map((c) => [c.layer, c.type, c.link, c.type === 1 ? 0 : c.x, c.type === 1 ? 0 : c.y, c.type === 1 ? 0 : c.opacity]));
    frame.cels.forEach((c, k) => {
      // A linked cel shows its original's pixels, which the reader resolves.
      const source = want[k].type === 1 ? meant.frames[want[k].link].cels.find((o) => o.layer === want[k].layer) : want[k];
      check(name, `frame ${i + 1} cel ${k + 1} pixels`, [c.w, c.h, Buffer.from(c.rawCelData || []).toString('hex')],
        [source.width, source.height, source.pixels]);
    });
  });
  if (meant.palette.length > 0) {
    check(name, 'palette', ase.palette.colors.map((c) => [c.red, c.green, c.blue, c.alpha]), meant.palette);
  }
  check(name, 'tags', ase.tags.map((t) => [t.name, t.from, t.to, t.animDirection, t.repeat]),
    meant.tags.map((t) => [t.name, t.from, t.to, directions[t.direction], t.repeat]));
  console.log(`ok   ${name}: ${ase.layers.length} layers, ${ase.frames.length} frames, ${ase.tags.length} tags`);
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
