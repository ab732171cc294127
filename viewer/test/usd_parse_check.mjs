// Checks a strands.usda with an independent USD parser (the tinyusdz WebAssembly build from npm):
// the layer must parse, and the parser's own rendering of it must hold the BasisCurves prim with
// the expected number of point and velocity samples, the metadata, and the collider prims.
// Usage: node usd_parse_check.mjs NODE_MODULES FILE.usda FRAMES COLLIDERS
// Prints "N passed, M failed" and exits non-zero on a failure.
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const [modules, file, framesText, collidersText] = process.argv.slice(2);
const frames = Number(framesText), colliderCount = Number(collidersText);

// The package is built for browsers only; it runs here once it sees a window and no node.
process.type = 'renderer';
globalThis.window = globalThis;
const dir = path.join(modules, 'tinyusdz');
const { default: init } = await import(pathToFileURL(path.resolve(dir, 'tinyusdz.js')).href);
const native = await init({ wasmBinary: fs.readFileSync(path.join(dir, 'tinyusdz.wasm')) });

const results = [];
const check = (name, ok, detail = '') => {
  results.push(ok);
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${name}${ok || !detail ? '' : ': ' + detail}`);
};

const bytes = fs.readFileSync(file);
const stage = new native.TinyUSDZLoaderNative();
check('parses as a stage', stage.loadFromBinary(bytes, file), stage.error());
const layer = new native.TinyUSDZLoaderNative();
const parsed = layer.loadAsLayerFromBinary(bytes, file);
check('parses as a layer', parsed, layer.error());
// The parser's rendering of a layer takes several times its size, and a WebAssembly module has at
// most 2 GB: a cache of hundreds of megabytes (the built-in scene's 120 frames) is only parsed.
if (bytes.length > 150e6) {
  console.log(`skipped the structure checks: ${bytes.length} bytes is too large to render back`);
  const failed = results.filter((ok) => !ok).length;
  console.log(`${results.length - failed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}
const text = parsed ? layer.layerToString() : '';

// The time samples of an attribute as the parser sees them: the number of "t: [" entries.
function sampleCount(header) {
  const start = text.indexOf(header);
  if (start < 0) return -1;
  const end = text.indexOf('\n        }', start);
  return (text.slice(start, end).match(/^\s*[\d.e+-]+: \[/gm) || []).length;
}
check('one BasisCurves prim', (text.match(/def BasisCurves /g) || []).length === 1);
check('linear, nonperiodic', /uniform token type = "linear"/.test(text) && /uniform token wrap = "nonperiodic"/.test(text));
check(`${frames} point samples`, sampleCount('point3f[] points.timeSamples') === frames,
      String(sampleCount('point3f[] points.timeSamples')));
check(`${frames} velocity samples`, sampleCount('vector3f[] velocities.timeSamples') === frames,
      String(sampleCount('vector3f[] velocities.timeSamples')));
check('constant widths', /float\[\] widths = \[[^\]]+\] \(\s*interpolation = "constant"/.test(text));
check('metadata', ['defaultPrim = "Simulation"', 'upAxis = "Y"', 'metersPerUnit = 1', 'startTimeCode = 0',
                   `endTimeCode = ${frames - 1}`].every((m) => text.includes(m)));
check('frame rates', /timeCodesPerSecond = \d/.test(text) && /framesPerSecond = \d/.test(text));
const colliders = (text.match(/def (Sphere|Capsule) /g) || []).length;
check(`${colliderCount} collider prims`, colliders === colliderCount, String(colliders));

const failed = results.filter((ok) => !ok).length;
console.log(`${results.length - failed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
