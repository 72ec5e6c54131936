// The real-time factor of the WebAssembly engine in Chromium beside the native one,
// on this machine in one run: the whole of "Nightglass" and a five-second tail, fixed
// seeds, as build/bench/nightglass_bench renders it. In the browser: the module alone
// on the page's thread, 1,024 frames per call as the native benchmark asks, and the
// page's renderOffline (the AudioWorklet in an OfflineAudioContext, 128-frame quanta);
// each with the SIMD and the plain module. Natively: the scalar reference and the
// SSE2 lanes (nightglass_bench's paths 0 and 1). A benchmark, not a test.
//
//   ./dev web && ./dev build && (cd web && npm ci)
//   node bench/web_speed.mjs build-web build/bench/nightglass_bench
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const puppeteer = createRequire(path.join(root, 'web/package.json'))('puppeteer-core');
const [buildWeb, nativeBench] = process.argv.slice(2);
if (!buildWeb || !nativeBench) {
  console.error('usage: web_speed.mjs BUILD_WEB NIGHTGLASS_BENCH');
  process.exit(2);
}

const native = JSON.parse(execFileSync(nativeBench, ['--benchmark_filter=BM_NightglassSynthesisPath/path:[01]',
  '--benchmark_format=json'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }));
const nativeMedian = (p) => native.benchmarks.find((b) => b.run_name.includes(`path:${p}/`) && b.aggregate_name === 'median').realtime_x;

const server = spawn('python3', ['-u', '-m', 'http.server', '0', '--bind', '127.0.0.1', '--directory', path.resolve(buildWeb)],
  { stdio: ['ignore', 'pipe', 'ignore'] });
const port = await new Promise((resolve) => {
  let out = '';
  server.stdout.on('data', (d) => { out += d; const m = out.match(/port (\d+)/); if (m) resolve(Number(m[1])); });
});
const browser = await puppeteer.launch({
  executablePath: '/usr/bin/chromium', headless: true,
  userDataDir: fs.mkdtempSync(path.join(os.tmpdir(), 'minnow-bench-')),
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
  protocolTimeout: 600_000,
});
const results = {};
for (const variant of ['simd', 'plain']) {
  const page = await browser.newPage();
  await page.goto(`http://127.0.0.1:${port}/${variant === 'plain' ? '?simd=0' : ''}`);
  results[variant] = await page.evaluate(async (songBase64) => {
    await window.minnow.ready;
    const { instantiate } = await import('./engine.js');
    const module = await WebAssembly.compileStreaming(fetch(window.minnow.simd ? 'minnow-simd.wasm' : 'minnow-plain.wasm'));
    const engine = instantiate(module);
    const song = engine.prepare(null);
    const image = Uint8Array.from(atob(songBase64), (c) => c.charCodeAt(0));
    const frames = song.frames + 5 * 44100;
    const direct = [];
    const offline = [];
    for (let run = 0; run < 3; run++) {
      engine.load(song.image, song.frames, 1);
      let t = performance.now();
      for (let done = 0; done < frames; done += 1024) engine.x.Render(Math.min(1024, frames - done));
      direct.push(frames / 44100 / ((performance.now() - t) / 1000));
      t = performance.now();
      await window.minnow.renderOffline(image, frames, 1);
      offline.push(frames / 44100 / ((performance.now() - t) / 1000));
    }
    const median = (a) => a.sort((x, y) => x - y)[1];
    return { direct: median(direct), offline: median(offline) };
  }, fs.readFileSync(path.join(root, 'song/nightglass.song')).toString('base64'));
  await page.close();
}
await browser.close();
server.kill();

const sse2 = nativeMedian(1);
const row = (name, x) => console.log(`| ${name} | ${x.toFixed(0)}x | ${(x / sse2).toFixed(2)} |`);
console.log(`Chromium ${execFileSync('/usr/bin/chromium', ['--version'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim()}, ${os.cpus()[0].model}`);
console.log('| Engine | Real-time factor | vs native SSE2 |');
console.log('|---|---:|---:|');
row('native, SSE2 lanes (nightglass_bench path 1)', sse2);
row('native, scalar reference (path 0)', nativeMedian(0));
row('WebAssembly SIMD, module alone', results.simd.direct);
row('WebAssembly SIMD, renderOffline (AudioWorklet)', results.simd.offline);
row('WebAssembly plain, module alone', results.plain.direct);
row('WebAssembly plain, renderOffline (AudioWorklet)', results.plain.offline);
