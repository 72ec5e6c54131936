// The AudioWorklet processor: one instance of the player's module, fed in 128-frame
// quanta through the same render pump as the native player. The page compiles the
// module and hands it over with the song (a worklet cannot fetch); the page's
// commands and its requests for the playing state arrive as messages, answered
// outside process(), which allocates nothing: it calls the module, which renders into
// static buffers, and copies from views made when the song was loaded.
import { instantiate } from './engine.js';

// Frames rendered silently per quantum while a seek catches up: about 30 times
// real time, so that a quantum's work stays far below its 2.9 ms even on a slow
// machine.
const SEEK_FRAMES_PER_QUANTUM = 4096;

class MinnowProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const o = options.processorOptions;
    this.engine = instantiate(o.module);
    this.playing = false;
    this.frame = 0;       // frames of the song rendered, seeks included
    this.seekTo = -1;     // while >= 0, the frame a seek renders up to
    this.endFrame = 0;    // where playing stops: the song and its tail
    this.tail = o.tail || 0;
    this.failed = false;
    this.port.onmessage = (e) => this.command(e.data);
    try {
      if (o.image) this.load(o.image, o.frames, o.seed, o.play);
      this.port.postMessage({ type: 'ready' });
    } catch (e) {
      this.failed = true;
      this.port.postMessage({ type: 'error', message: String(e.message || e) });
    }
  }

  load(image, frames, seed, play) {
    this.engine.load(image, frames, seed);
    this.frame = 0;
    this.seekTo = -1;
    this.endFrame = frames + this.tail;
    this.playing = play;
  }

  command(m) {
    const x = this.engine.x;
    try {
      switch (m.type) {
        case 'load':
          this.load(m.image, m.frames, undefined, m.play);
          break;
        case 'play':
          if (this.frame >= this.endFrame) this.seek(0);
          this.playing = true;
          break;
        case 'pause':
          this.playing = false;
          break;
        case 'seek':
          this.seek(m.frame);
          break;
        case 'silence':
          x.SetSilencedChannels(m.mask);
          break;
        case 'status':
          this.port.postMessage({
            type: 'status', frame: this.frame, playing: this.playing, seeking: this.seekTo >= 0,
            peaks: Array.from(new Float32Array(x.memory.buffer, x.ChannelPeaks(), 16)),
            voices: x.VoicesInUse(), loudness: x.Loudness(), allocations: x.AllocationCount(),
          });
          break;
      }
    } catch (e) {
      this.port.postMessage({ type: 'error', message: String(e.message || e) });
    }
  }

  // Seeks are exact: the song restarts and renders silently up to the target.
  seek(target) {
    const frame = Math.max(0, Math.min(Math.floor(target), this.endFrame));
    if (frame < this.frame || this.seekTo >= 0) {
      this.engine.x.Restart();
      this.frame = 0;
    }
    this.seekTo = frame;
  }

  process(inputs, outputs) {
    const left = outputs[0][0];
    const right = outputs[0][1];
    if (this.failed) return false;
    const x = this.engine.x;
    if (this.seekTo >= 0) {
      const n = Math.min(SEEK_FRAMES_PER_QUANTUM, this.seekTo - this.frame);
      if (n > 0) {
        x.Render(n);
        this.frame += n;
      }
      if (this.frame >= this.seekTo) this.seekTo = -1;
      left.fill(0);
      right.fill(0);
      return true;
    }
    if (!this.playing) {
      left.fill(0);
      right.fill(0);
      return true;
    }
    x.Render(left.length);
    left.set(this.engine.left);
    right.set(this.engine.right);
    this.frame += left.length;
    if (this.frame >= this.endFrame) this.playing = false;
    return true;
  }
}

registerProcessor('minnow', MinnowProcessor);
