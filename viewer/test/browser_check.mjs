// Opens a run's viewer.html from disk in headless Chromium (software WebGL) and checks that it
// works as a person would use it: the frame count and slider, WebGL, decoded positions that match
// the run's OBJ frames within the 16-bit steps of the box, and two frames that draw differently.
// Usage: node browser_check.mjs NODE_MODULES CHROMIUM RUN_FOLDER FRAMES SCREENSHOT_FOLDER
// Prints "N passed, M failed"; exits 1 on a failure.
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { pathToFileURL } from 'node:url';

const [modules, chromium, run, framesText, shots] = process.argv.slice(2);
const frames = Number(framesText);
const { chromium: launcher } = createRequire(path.resolve(modules) + '/')('playwright-core');

const results = [];
const check = (name, ok, detail = '') => {
  results.push(ok);
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${name}${ok || detail === '' ? '' : ': ' + detail}`);
};

// The first points of an OBJ frame.
function objPoints(file, count) {
  const points = [];
  for (const line of fs.readFileSync(file, 'utf8').split('\n')) {
    if (!line.startsWith('v ')) continue;
    points.push(line.slice(2).split(' ').map((s) => Math.fround(Number(s))));  // the run's own floats
    if (points.length === count) break;
  }
  return points;
}

fs.mkdirSync(shots, { recursive: true });
const browser = await launcher.launch({
  executablePath: chromium,
  headless: true,
  args: ['--no-sandbox', '--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--disable-background-networking',
         '--disable-sync', '--disable-component-update', '--no-first-run'],
  // A fresh profile in a temporary folder of its own, removed on close.
});
try {
  const page = await browser.newPage({ viewport: { width: 800, height: 600 } });
  const problems = [];
  page.on('pageerror', (e) => problems.push(String(e)));
  page.on('requestfailed', (r) => problems.push(`request failed: ${r.url()}`));
  page.on('request', (r) => { if (!r.url().startsWith('file:')) problems.push(`network request: ${r.url()}`); });
  const url = pathToFileURL(path.resolve(run, 'viewer.html')).href;

  const shot = async (frame) => {
    await page.goto(`${url}#frame=${frame}`);
    await page.waitForFunction((f) => document.body.dataset.rendered === String(f), frame, { timeout: 60000 });
    const file = path.join(shots, `viewer_frame_${frame}.png`);
    await page.screenshot({ path: file });
    return fs.readFileSync(file);
  };
  const first = await shot(0);
  const body = await page.evaluate(() => ({ ...document.body.dataset }));
  check(`data-frames is ${frames}`, body.frames === String(frames), body.frames);
  check('WebGL comes up', body.webgl === 'yes', JSON.stringify(body));
  check('slider and label', await page.evaluate((n) => document.getElementById('slider').max === String(n - 1) &&
        document.getElementById('label').textContent === `frame 0 / ${n}`, frames));

  // Decoded points against the OBJ frames: within half a 16-bit step of each axis of the box
  // (the OBJ numbers are the run's floats in shortest round-trip form).
  const box = (await page.evaluate(() => window.QUILLMERE_VIEWER.box)).map(Math.fround);
  for (const frame of [0, frames - 1]) {
    const obj = objPoints(path.join(run, 'frames', `frame_${String(frame).padStart(4, '0')}.obj`), 200);
    const decoded = await page.evaluate(([f, n]) => Array.from({ length: n }, (_, i) => window.quillmereViewer.point(f, i)),
                                        [frame, obj.length]);
    let worst = 0;
    obj.forEach((p, i) => p.forEach((v, a) => {
      worst = Math.max(worst, Math.abs(decoded[i][a] - v) / ((box[a + 3] - box[a]) / 65535));
    }));
    check(`frame ${frame} decodes to its OBJ points (worst ${worst.toFixed(3)} steps)`, obj.length > 0 && worst <= 0.5001);
  }

  const last = await shot(frames - 1);
  const shown = await page.evaluate(() => document.body.dataset.frame);
  check(`#frame=${frames - 1} shows that frame`, shown === String(frames - 1), shown);
  // A blank canvas compresses to a few kilobytes; the two frames must not be the same picture.
  check('screenshots are not blank', first.length > 20000 && last.length > 20000, `${first.length} ${last.length} bytes`);
  check('two frames draw differently', !first.equals(last));
  check('no page error and no network', problems.length === 0, problems.join('; '));
} finally {
  await browser.close();
}
const failed = results.filter((ok) => !ok).length;
console.log(`${results.length - failed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
