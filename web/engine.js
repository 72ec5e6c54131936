// The WebAssembly module of the player, instantiated by hand: the page's main thread
// (to check and build songs) and the AudioWorklet (to render) each make an instance
// of the same compiled module. The module is built standalone, so it asks for only a
// few system calls, answered here: a clock for the varying seeds, no files, no
// environment.

const EBADF = 8;
const ENOSYS = 52;

export function instantiate(module) {
  let memory = null;
  const now = () => BigInt(Math.round(Date.now() * 1e6));
  const wasi = {
    clock_time_get(id, precision, at) {
      new DataView(memory.buffer).setBigUint64(at, now(), true);
      return 0;
    },
    proc_exit(code) { throw new Error(`the module stopped (status ${code})`); },
    fd_close() { return EBADF; },
    fd_read() { return EBADF; },
    environ_sizes_get(count, size) {
      const view = new DataView(memory.buffer);
      view.setUint32(count, 0, true);
      view.setUint32(size, 0, true);
      return 0;
    },
    environ_get() { return 0; },
  };
  const env = {
    emscripten_notify_memory_growth() {},
    __syscall_fstat64() { return -ENOSYS; },
    __syscall_stat64() { return -ENOSYS; },
    __syscall_fstatat64() { return -ENOSYS; },
  };
  const instance = new WebAssembly.Instance(module, { wasi_snapshot_preview1: wasi, env });
  memory = instance.exports.memory;
  instance.exports._initialize();
  return new Engine(instance.exports);
}

// Typed access to the module's functions; views are made again only after the
// memory grew (growing detaches them).
export class Engine {
  constructor(exports) {
    this.x = exports;
    this.buffer = null;
    this.refresh();
  }

  refresh() {
    const buffer = this.x.memory.buffer;
    if (buffer === this.buffer) return;
    this.buffer = buffer;
    this.left = new Float32Array(buffer, this.x.Left(), 128);
    this.right = new Float32Array(buffer, this.x.Right(), 128);
    this.peaks = new Float32Array(buffer, this.x.ChannelPeaks(), 16);
  }

  get simd() { return this.x.UsesSimd() === 1; }

  // Copies bytes into the module's memory; returns the address, 0 when no room.
  copyIn(bytes) {
    const at = this.x.InputBuffer(bytes.length);
    this.refresh();
    if (at === 0) return 0;
    new Uint8Array(this.x.memory.buffer, at, bytes.length).set(bytes);
    return at;
  }

  // A song from a file's bytes (a song image or MIDI file; null: the embedded
  // song): {image, frames, channels}, or an Error with the module's message.
  prepare(bytes) {
    if (bytes === null) {
      this.x.PrepareEmbeddedSong();
    } else {
      const at = bytes.length > 0 ? this.copyIn(bytes) : 0;
      if (bytes.length > 0 && at === 0) throw new Error('the file is too large for this page\'s memory');
      const failed = this.x.PrepareSong(at, bytes.length);
      this.refresh();
      if (failed) throw new Error(this.text(this.x.PreparedMessage()));
    }
    this.refresh();
    const image = new Uint8Array(this.x.memory.buffer, this.x.PreparedImage(), this.x.PreparedImageSize()).slice();
    return { image, frames: this.x.PreparedFrames(), channels: this.x.PreparedChannels() };
  }

  // Opens the player on a prepared image, from its start; a fixed seed when given.
  load(image, frames, seed) {
    const at = this.copyIn(image);
    const fixed = seed !== undefined && seed !== null;
    if (at === 0 || this.x.LoadSong(at, image.length, frames, fixed ? seed >>> 0 : 0, fixed ? 1 : 0)) {
      this.refresh();
      throw new Error('no memory for the song');
    }
    this.refresh();
  }

  text(at) {
    const bytes = new Uint8Array(this.x.memory.buffer, at);
    return new TextDecoder().decode(bytes.subarray(0, bytes.indexOf(0)));
  }
}
