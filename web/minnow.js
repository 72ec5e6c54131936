// The page: loads the player's WebAssembly module (with WebAssembly SIMD where the
// browser has it, unless ?simd=0), plays songs through an AudioWorklet at 44,100 Hz,
// and offers window.minnow to tests and other pages:
//   minnow.ready                           resolves once the module is loaded
//   minnow.simd                            whether the SIMD module is the one loaded
//   minnow.renderOffline(bytes, frames, seed)
//       a .song or .mid file's bytes rendered through an OfflineAudioContext with the
//       same worklet: 2 x frames interleaved floats, the bits of
//       `minnow-tool render FILE --seed seed --format f32`.
import { instantiate } from './engine.js';

const RATE = 44100;
const QUANTUM = 128;
const TAIL_SECONDS = 3;          // played after the song's last event
const SEEK_STEP = 5 * RATE;      // the arrow keys' jump
const MAX_FILE_BYTES = 64 << 20; // as minnow-tool reads song files
const CHANNEL_KEYS = ['1', '2', '3', '4', '5', '6', '7', '8', '9', '0', 'a', 's', 'd', 'f', 'g', 'h'];
const SHIFTED_KEYS = ['!', '@', '#', '$', '%', '^', '&', '*', '(', ')', 'A', 'S', 'D', 'F', 'G', 'H'];

// A module of one function using a SIMD instruction: valid only where the browser
// has WebAssembly SIMD.
const SIMD_PROBE = Uint8Array.from(atob('AGFzbQEAAAABBQFgAAF7AwIBAAoKAQgAQQD9D/1iCw=='), (c) => c.charCodeAt(0));
const simd = new URLSearchParams(location.search).get('simd') !== '0' && WebAssembly.validate(SIMD_PROBE);
const moduleFile = simd ? 'minnow-simd.wasm' : 'minnow-plain.wasm';

let module = null;  // the compiled module, for the page and every worklet
let engine = null;  // the page's own instance: checks and builds songs

const ready = (async () => {
  const response = await fetch(moduleFile);
  if (!response.ok) throw new Error(`${moduleFile}: ${response.status} ${response.statusText}`);
  module = await WebAssembly.compile(await response.arrayBuffer());
  engine = instantiate(module);
})();

window.minnow = { ready, simd, renderOffline };

// A worklet node of `context` playing `song` ({image, frames}); resolves once the
// processor has the song loaded.
async function createPlayerNode(context, song, options) {
  await context.audioWorklet.addModule(new URL('worklet.js', import.meta.url));
  const node = new AudioWorkletNode(context, 'minnow', {
    numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2],
    processorOptions: { module, image: song.image, frames: song.frames, ...options },
  });
  await new Promise((resolve, reject) => {
    node.onprocessorerror = () => reject(new Error('the audio worklet failed'));
    node.port.onmessage = (e) => {
      if (e.data.type === 'ready') resolve();
      else if (e.data.type === 'error') reject(new Error(e.data.message));
    };
  });
  return node;
}

async function renderOffline(bytes, frames, seed) {
  await ready;
  if (!(bytes instanceof Uint8Array)) throw new TypeError('bytes must be a Uint8Array');
  if (!Number.isSafeInteger(frames) || frames < 0) throw new RangeError('frames must be a whole number >= 0');
  if (!Number.isInteger(seed) || seed < 0 || seed > 0xFFFFFFFF) throw new RangeError('seed must be an unsigned 32-bit integer');
  if (bytes.length > MAX_FILE_BYTES) throw new Error('the file is larger than 64 MiB');
  const song = engine.prepare(bytes);
  if (frames === 0) return new Float32Array(0);
  const context = new OfflineAudioContext({ numberOfChannels: 2, length: frames, sampleRate: RATE });
  const node = await createPlayerNode(context, song, { seed, play: true, tail: Infinity });
  node.connect(context.destination);
  const failed = new Promise((resolve, reject) => {
    node.onprocessorerror = () => reject(new Error('the audio worklet failed while rendering'));
    node.port.onmessage = (e) => { if (e.data.type === 'error') reject(new Error(e.data.message)); };
  });
  const buffer = await Promise.race([context.startRendering(), failed]);
  const left = buffer.getChannelData(0);
  const right = buffer.getChannelData(1);
  const out = new Float32Array(2 * frames);
  for (let i = 0; i < frames; i++) {
    out[2 * i] = left[i];
    out[2 * i + 1] = right[i];
  }
  return out;
}

// ---- The page ----

const $ = (id) => document.getElementById(id);
const ui = {
  play: $('play'), time: $('time'), seek: $('seek'), title: $('title'), canvas: $('view'),
  loudness: $('loudness'), voices: $('voices'), engine: $('engine'), channels: $('channels'),
  file: $('file'), message: $('message'), rate: $('rate'),
};

const state = {
  song: null,       // {image, frames, channels}, the song the page plays
  name: 'Nightglass',
  context: null, node: null, analyser: null,
  playing: false, seeking: false,
  frame: 0, frameAt: 0,  // the worklet's last reported frame, and the context time then
  muted: 0, soloed: 0,
  peaks: new Float32Array(16),
  seekDragging: false,
};
// The page's state, for looking into from the developer tools and the tests.
window.minnowPage = state;

function say(text, info = false) {
  ui.message.textContent = text;
  ui.message.className = info ? 'info' : '';
}

function clock(frames) {
  const s = Math.max(0, Math.floor(frames / RATE));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

function silencedMask() {
  const unsoloed = state.soloed ? ~state.soloed & 0xFFFF : 0;
  return (state.muted | unsoloed) & 0xFFFF;
}

function send(message) {
  if (state.node) state.node.port.postMessage(message);
}

function toggleChannel(c, solo) {
  if (solo) state.soloed ^= 1 << c;
  else state.muted ^= 1 << c;
  send({ type: 'silence', mask: silencedMask() });
  drawChannels();
}

function buildChannels() {
  ui.channels.replaceChildren();
  for (let c = 0; c < 16; c++) {
    if (!(state.song.channels & (1 << c))) continue;
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'channel';
    b.dataset.channel = c;
    b.title = `channel ${c + 1}: click to mute, shift-click to solo (key ${CHANNEL_KEYS[c]})`;
    b.innerHTML = `<span class="level"></span><span class="label">${c + 1}</span>`;
    b.addEventListener('click', (e) => toggleChannel(c, e.shiftKey));
    ui.channels.append(b);
  }
}

function drawChannels() {
  for (const b of ui.channels.children) {
    const c = Number(b.dataset.channel);
    b.classList.toggle('muted', (state.muted >> c) & 1);
    b.classList.toggle('soloed', (state.soloed >> c) & 1);
    const db = 20 * Math.log10(Math.max(state.peaks[c], 1e-6));
    b.firstChild.style.height = `${Math.max(0, Math.min(100, (db + 60) / 60 * 100))}%`;
  }
}

function showSong() {
  ui.title.textContent = state.name;
  ui.seek.max = String(state.song.frames);
  buildChannels();
  drawChannels();
  showPosition(0);
}

function heardFrame() {
  if (!state.context) return state.frame;
  let frame = state.frame;
  if (state.playing && !state.seeking) {
    frame += (state.context.currentTime - state.frameAt) * RATE;
    frame -= ((state.context.outputLatency || 0) + state.context.baseLatency) * RATE;
  }
  return Math.max(0, Math.min(frame, state.song.frames));
}

function showPosition(frame) {
  ui.time.textContent = `${clock(frame)} / ${clock(state.song.frames)}`;
  if (!state.seekDragging) ui.seek.value = String(Math.round(frame));
}

// The device's own rate, to say whether the browser resamples the 44,100 Hz output.
function deviceRateNote() {
  try {
    const probe = new AudioContext();
    const rate = probe.sampleRate;
    probe.close();
    return rate === RATE ? 'The device plays at 44,100 Hz.'
      : `The device plays at ${rate.toLocaleString('en')} Hz: the browser resamples minnow's 44,100 Hz.`;
  } catch {
    return '';
  }
}

async function startAudio() {
  const note = deviceRateNote();
  const context = new AudioContext({ sampleRate: RATE, latencyHint: 'playback' });
  ui.rate.textContent = note;
  const node = await createPlayerNode(context, state.song, { play: false, tail: TAIL_SECONDS * RATE });
  const analyser = context.createAnalyser();
  analyser.fftSize = 2048;
  analyser.smoothingTimeConstant = 0;
  node.connect(context.destination);
  node.connect(analyser);
  node.port.onmessage = (e) => onWorkletMessage(e.data);
  Object.assign(state, { context, node, analyser });
  send({ type: 'silence', mask: silencedMask() });
  setInterval(() => send({ type: 'status' }), 50);
}

function onWorkletMessage(m) {
  if (m.type === 'status') {
    state.frame = m.frame;
    state.frameAt = state.context.currentTime;
    state.seeking = m.seeking;
    if (state.playing && !m.playing && !m.seeking) setPlaying(false);
    for (let c = 0; c < 16; c++) state.peaks[c] = Math.max(m.peaks[c], state.peaks[c] * 0.85);
    ui.voices.textContent = `voices ${m.voices}/32`;
    ui.loudness.textContent = Number.isFinite(m.loudness) ? `${m.loudness.toFixed(1)} LUFS` : '— LUFS';
  } else if (m.type === 'error') {
    say(m.message);
  }
}

function setPlaying(playing) {
  state.playing = playing;
  ui.play.textContent = playing ? 'Pause' : 'Play';
}

async function togglePlay() {
  try {
    if (!state.context) await startAudio();
    await state.context.resume();
    setPlaying(!state.playing);
    send({ type: state.playing ? 'play' : 'pause' });
  } catch (e) {
    say(`Cannot play: ${e.message}`);
  }
}

function seekTo(frame) {
  frame = Math.max(0, Math.min(Math.round(frame), state.song.frames));
  state.frame = frame;
  state.seeking = true;
  send({ type: 'seek', frame });
  showPosition(frame);
}

async function openFile(file) {
  if (!file) return;
  if (file.size > MAX_FILE_BYTES) {
    say(`${file.name}: larger than 64 MiB, not a song or MIDI file this page plays; still playing ${state.name}.`);
    return;
  }
  try {
    const song = engine.prepare(new Uint8Array(await file.arrayBuffer()));
    state.song = song;
    state.name = file.name;
    state.muted = state.soloed = 0;
    send({ type: 'silence', mask: 0 });
    send({ type: 'load', image: song.image, frames: song.frames, play: state.playing });
    state.frame = 0;
    showSong();
    say(`Loaded ${file.name}.`, true);
  } catch (e) {
    say(`${file.name}: ${e.message}. Still playing ${state.name}.`);
  }
}

function onKey(e) {
  if (e.ctrlKey || e.metaKey || e.altKey || !state.song) return;
  if (e.target instanceof HTMLInputElement && e.target.type !== 'range') return;
  const key = e.key;
  if (key === ' ') togglePlay();
  else if (key === 'ArrowLeft') seekTo(heardFrame() - SEEK_STEP);
  else if (key === 'ArrowRight') seekTo(heardFrame() + SEEK_STEP);
  else if (key === 'Home') seekTo(0);
  else if (CHANNEL_KEYS.includes(key)) toggleChannel(CHANNEL_KEYS.indexOf(key), false);
  else if (SHIFTED_KEYS.includes(key)) toggleChannel(SHIFTED_KEYS.indexOf(key), true);
  else if (e.shiftKey && /^Digit\d$/.test(e.code)) toggleChannel((Number(e.code[5]) + 9) % 10, true);
  else return;
  e.preventDefault();
}

// The picture: a spectrogram scrolling left over the top, the output's level below.
const view = { ctx: ui.canvas.getContext('2d'), bins: null, wave: null, levelHeight: 60 };

function drawView() {
  const { ctx } = view;
  const w = ui.canvas.width;
  const h = ui.canvas.height;
  const specHeight = h - view.levelHeight;
  if (state.analyser && state.playing && !state.seeking) {
    const a = state.analyser;
    view.bins ||= new Uint8Array(a.frequencyBinCount);
    view.wave ||= new Float32Array(a.fftSize);
    a.getByteFrequencyData(view.bins);
    a.getFloatTimeDomainData(view.wave);
    ctx.drawImage(ui.canvas, 2, 0, w - 2, h, 0, 0, w - 2, h);
    // Rows on a logarithmic frequency scale, 30 Hz to 20 kHz.
    const nyquist = RATE / 2;
    for (let y = 0; y < specHeight; y++) {
      const f = 30 * Math.pow(20000 / 30, 1 - y / specHeight);
      const v = view.bins[Math.min(view.bins.length - 1, Math.round(f / nyquist * view.bins.length))] / 255;
      ctx.fillStyle = `hsl(${250 - 220 * v}, 80%, ${v * 60}%)`;
      ctx.fillRect(w - 2, y, 2, 1);
    }
    let peak = 0;
    for (const s of view.wave) peak = Math.max(peak, Math.abs(s));
    const db = 20 * Math.log10(Math.max(peak, 1e-6));
    const bar = Math.max(0, Math.min(1, (db + 60) / 60)) * view.levelHeight;
    ctx.fillStyle = '#000';
    ctx.fillRect(w - 2, specHeight, 2, view.levelHeight);
    ctx.fillStyle = db > -1 ? '#f07a7a' : '#5fd3c4';
    ctx.fillRect(w - 2, h - bar, 2, bar);
  }
  if (state.song) {
    showPosition(heardFrame());
    drawChannels();
  }
  requestAnimationFrame(drawView);
}

function drawIdle() {
  const { ctx } = view;
  ctx.fillStyle = '#000';
  ctx.fillRect(0, 0, ui.canvas.width, ui.canvas.height);
  ctx.fillStyle = '#161b26';
  ctx.fillRect(0, ui.canvas.height - view.levelHeight, ui.canvas.width, 1);
}

async function startPage() {
  drawIdle();
  try {
    await ready;
  } catch (e) {
    say(`The player could not load: ${e.message}`);
    return;
  }
  state.song = engine.prepare(null);
  ui.engine.textContent = simd ? 'WebAssembly SIMD' : 'WebAssembly (no SIMD)';
  showSong();
  ui.play.disabled = false;
  ui.play.addEventListener('click', togglePlay);
  ui.seek.addEventListener('input', () => {
    state.seekDragging = true;
    ui.time.textContent = `${clock(Number(ui.seek.value))} / ${clock(state.song.frames)}`;
  });
  ui.seek.addEventListener('change', () => { state.seekDragging = false; seekTo(Number(ui.seek.value)); });
  ui.file.addEventListener('change', () => openFile(ui.file.files[0]));
  document.addEventListener('keydown', onKey);
  document.addEventListener('dragover', (e) => { e.preventDefault(); document.body.classList.add('dragging'); });
  document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
  document.addEventListener('drop', (e) => {
    e.preventDefault();
    document.body.classList.remove('dragging');
    openFile(e.dataTransfer.files[0]);
  });
  requestAnimationFrame(drawView);
}

startPage();
