// The page in headless Chromium, as a user and another page meet it: served by a
// plain HTTP server on 127.0.0.1, renders through an OfflineAudioContext compared bit
// for bit with `minnow-tool render --format f32`, on the SIMD and the plain module;
// bad files refused with a message while the song plays on; the page playing,
// seeking, muting and drawing, with a screenshot.
//
//   node web/test/browser_test.mjs BUILD_WEB MINNOW_TOOL [SCREENSHOT.png]
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';

const [buildWeb, minnowTool, screenshotPath] = process.argv.slice(2);
if (!buildWeb || !minnowTool) {
  console.error('usage: browser_test.mjs BUILD_WEB MINNOW_TOOL [SCREENSHOT.png]');
  process.exit(2);
}
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'minnow-web-'));
const SEED = 7;
const FRAMES = 3 * 44100 + 61; // not a whole number of quanta
const STEP_TIMEOUT = 120_000;

let passed = 0;
let failed = 0;
function check(name, ok, detail = '') {
  if (ok) {
    passed++;
    console.log(`[ PASS ] ${name}`);
  } else {
    failed++;
    console.log(`[ FAIL ] ${name}${detail ? `: ${detail}` : ''}`);
  }
}

// Python's plain static server, on a port the system picks.
async function startServer(dir) {
  const server = spawn('python3', ['-u', '-m', 'http.server', '0', '--bind', '127.0.0.1', '--directory', dir],
    { stdio: ['ignore', 'pipe', 'pipe'] });
  const port = await new Promise((resolve, reject) => {
    let out = '';
    server.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/port (\d+)/);
      if (m) resolve(Number(m[1]));
    });
    server.on('exit', (code) => reject(new Error(`the HTTP server ended (${code})`)));
  });
  server.stderr.resume();
  return { server, url: `http://127.0.0.1:${port}/` };
}

// The floats of an f32 WAV file: the data chunk's bytes.
function wavFloats(file) {
  const b = fs.readFileSync(file);
  for (let at = 12; at + 8 <= b.length;) {
    const size = b.readUInt32LE(at + 4);
    if (b.toString('latin1', at, at + 4) === 'data') return b.subarray(at + 8, at + 8 + size);
    at += 8 + size + (size & 1);
  }
  throw new Error(`${file}: no data chunk`);
}

function nativeRender(song, frames) {
  const out = path.join(scratch, `${path.basename(song)}.wav`);
  execFileSync(minnowTool, ['render', song, '--seed', String(SEED), '--format', 'f32',
    '--seconds', String(frames / 44100), '-o', out], { stdio: ['ignore', 'ignore', 'inherit'] });
  return wavFloats(out);
}

function firstDifference(a, b) {
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; i += 4) {
    if (a.readUInt32LE(i) !== b.readUInt32LE(i)) {
      return `float ${i / 4}: ${a.readFloatLE(i)} in the browser, ${b.readFloatLE(i)} native`;
    }
  }
  return a.length === b.length ? null : `${a.length / 4} floats in the browser, ${b.length / 4} native`;
}

// renderOffline in the page; the floats' bytes, or the rejection's message.
async function renderInPage(page, bytes, frames, seed) {
  return page.evaluate(async (b64, frames, seed) => {
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    try {
      const floats = await window.minnow.renderOffline(bytes, frames, seed);
      if (!(floats instanceof Float32Array)) return { error: 'not a Float32Array' };
      let s = '';
      const u8 = new Uint8Array(floats.buffer, floats.byteOffset, floats.byteLength);
      for (let i = 0; i < u8.length; i += 0x8000) s += String.fromCharCode(...u8.subarray(i, i + 0x8000));
      return { floats: btoa(s) };
    } catch (e) {
      return { error: String(e.message || e) };
    }
  }, Buffer.from(bytes).toString('base64'), frames, seed);
}

async function openPage(browser, url, server) {
  const page = await browser.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(String(e)));
  page.on('requestfailed', (r) => problems.push(`request failed: ${r.url()}`));
  page.on('request', (r) => {
    if (!r.url().startsWith(server)) problems.push(`request outside the page's server: ${r.url()}`);
  });
  await page.goto(url, { waitUntil: 'load' });
  const loaded = await page.evaluate(() => window.minnow.ready.then(() => 'ok', (e) => String(e)));
  return { page, problems, loaded };
}

async function testRenders(browser, url, variant) {
  const expectSimd = variant === 'simd';
  const { page, problems, loaded } = await openPage(browser, expectSimd ? url : `${url}?simd=0`, url);
  check(`${variant}: the module loads`, loaded === 'ok', loaded);
  check(`${variant}: window.minnow.simd is ${expectSimd}`, await page.evaluate(() => window.minnow.simd) === expectSimd);

  const songs = [path.join(root, 'song/nightglass.song'), path.join(root, 'song/nightglass.mid')];
  for (const song of songs) {
    const expected = nativeRender(song, FRAMES);
    const got = await renderInPage(page, fs.readFileSync(song), FRAMES, SEED);
    const name = `${variant}: ${path.basename(song)}, ${FRAMES} frames, seed ${SEED}, bit-exact to render`;
    const difference = got.error || firstDifference(Buffer.from(got.floats, 'base64'), expected);
    check(name, difference === null, difference);
  }

  // Bad files: each rejected with a message, promptly.
  const song = fs.readFileSync(path.join(root, 'song/nightglass.song'));
  const midi = fs.readFileSync(path.join(root, 'song/nightglass.mid'));
  const bad = [
    ['text', Buffer.from('This is not a song.\n'.repeat(40))],
    ['empty file', Buffer.alloc(0)],
    ['truncated song', song.subarray(0, song.length >> 1)],
    ['truncated MIDI file', midi.subarray(0, 40)],
    ['song with a broken header', Buffer.concat([song.subarray(0, 8), Buffer.alloc(64, 0xFF)])],
  ];
  for (const [what, bytes] of bad) {
    const got = await renderInPage(page, bytes, 4410, 1);
    check(`${variant}: ${what} is refused with a message`, got.error && got.error.length > 0,
      got.error === undefined ? 'rendered' : 'empty message');
  }
  check(`${variant}: nothing fetched from elsewhere, no script error`, problems.length === 0, problems.join('; '));
  await page.close();
}

async function status(page) {
  return page.evaluate(() => new Promise((resolve) => {
    const { node } = window.minnowPage;
    const listener = (e) => {
      if (e.data.type === 'status') {
        node.port.removeEventListener('message', listener);
        resolve(e.data);
      }
    };
    node.port.addEventListener('message', listener);
    node.port.postMessage({ type: 'status' });
  }));
}

async function testPlaying(browser, url) {
  const { page, problems } = await openPage(browser, url, url);
  await page.setViewport({ width: 1000, height: 760 });
  await page.click('#play');
  await page.waitForFunction(() => document.getElementById('play').textContent === 'Pause', { timeout: STEP_TIMEOUT });
  await new Promise((r) => setTimeout(r, 2500));
  const a = await status(page);
  await new Promise((r) => setTimeout(r, 1000));
  const b = await status(page);
  check('playing: the worklet renders on', b.frame > a.frame && b.playing, `${a.frame} then ${b.frame}`);
  check('playing: process() allocates nothing in the module', a.allocations === b.allocations,
    `${a.allocations} then ${b.allocations} allocations`);

  // The picture: the canvas drawn with more than a few colours.
  const shot = await page.screenshot({ type: 'png', path: screenshotPath || path.join(scratch, 'page.png') });
  const colours = await page.evaluate(() => {
    const c = document.getElementById('view');
    const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    const seen = new Set();
    let lit = 0;
    for (let i = 0; i < data.length; i += 4) {
      seen.add((data[i] << 16) | (data[i + 1] << 8) | data[i + 2]);
      if (data[i] + data[i + 1] + data[i + 2] > 60) lit++;
    }
    return { colours: seen.size, lit: lit / (data.length / 4) };
  });
  check('playing: the canvas is drawn', shot.length > 0 && colours.colours > 20 && colours.lit > 0.02,
    JSON.stringify(colours));
  check('playing: the loudness so far is shown', /-?\d+\.\d LUFS/.test(await page.$eval('#loudness', (e) => e.textContent)));

  // Seek forward: the worklet catches up silently and plays on from there.
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowRight');
  await page.waitForFunction(() => Number(document.getElementById('seek').value) > 10 * 44100, { timeout: STEP_TIMEOUT });
  let s = await status(page);
  for (let i = 0; i < 50 && s.seeking; i++) {
    await new Promise((r) => setTimeout(r, 100));
    s = await status(page);
  }
  check('seeking: two arrow presses play on from past 10 s', !s.seeking && s.frame > 10 * 44100, JSON.stringify(s.frame));

  // Mute channel 1 by its key and solo channel 2 by a click with Shift.
  await page.keyboard.press('1');
  await page.keyboard.down('Shift');
  await page.click('.channel[data-channel="1"]');
  await page.keyboard.up('Shift');
  check('channels: key 1 mutes channel 1, shift-click solos channel 2',
    await page.evaluate(() => document.querySelector('.channel[data-channel="0"]').classList.contains('muted')
      && document.querySelector('.channel[data-channel="1"]').classList.contains('soloed')));

  // Bad files through the file button: a message, and the song plays on.
  const files = {
    'noise.song': Buffer.from(Array.from({ length: 5000 }, (_, i) => (i * 7919) & 0xFF)),
    'half.mid': fs.readFileSync(path.join(root, 'song/nightglass.mid')).subarray(0, 100),
    'huge.song': null,
  };
  for (const [name, bytes] of Object.entries(files)) {
    const file = path.join(scratch, name);
    fs.writeFileSync(file, bytes || '');
    if (!bytes) fs.truncateSync(file, 65 << 20); // sparse, 65 MiB
    const input = await page.$('#file');
    await input.uploadFile(file);
    await page.waitForFunction((n) => document.getElementById('message').textContent.includes(n), { timeout: STEP_TIMEOUT }, name);
    const after = await status(page);
    const shown = await page.evaluate(() => [document.getElementById('message').textContent, document.getElementById('title').textContent]);
    check(`bad file ${name}: a message, the song kept and playing`, shown[1] === 'Nightglass' && after.playing, shown.join(' | '));
  }

  // A good file replaces the song.
  await (await page.$('#file')).uploadFile(path.join(root, 'song/nightglass.mid'));
  await page.waitForFunction(() => document.getElementById('title').textContent === 'nightglass.mid', { timeout: STEP_TIMEOUT });
  check('a MIDI file opened with the file button plays', (await status(page)).playing);
  check('playing: no script error', problems.length === 0, problems.join('; '));
  await page.close();
}

const { server, url } = await startServer(path.resolve(buildWeb));
const browser = await puppeteer.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  userDataDir: fs.mkdtempSync(path.join(scratch, 'profile-')),
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--autoplay-policy=no-user-gesture-required'],
  protocolTimeout: STEP_TIMEOUT,
});
try {
  await testRenders(browser, url, 'simd');
  await testRenders(browser, url, 'plain');
  await testPlaying(browser, url);
} catch (e) {
  check('the browser tests ran to their end', false, e.stack || String(e));
} finally {
  await browser.close();
  server.kill();
  fs.rmSync(scratch, { recursive: true, force: true });
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
