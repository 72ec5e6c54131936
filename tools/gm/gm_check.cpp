// Rendering single programs and drum keys, and the measurements on them.
#include "tools/gm/gm_check.h"

#include "audio/pcm.h"
#include "format/song_writer.h"
#include "player/timing.h"
#include "tools/analysis/spectrum.h"
#include "tools/files/file_io.h"
#include "tools/gm/gm_song.h"
#include "tools/render/offline_output.h"
#include "tools/render/render.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <ebur128.h>
#include <string>

namespace minnow::tool {

namespace {

constexpr uint16_t kTicksPerQuarter = 500; // one tick is 1 ms at the default tempo
constexpr uint32_t kTestSeed = 1;
constexpr double kMinPitchHz = 25.0;
// Together with kMinPitchHz, this bounds the lags searched: minLag is kSampleRate / 4000 and
// maxLag is kSampleRate / 25, both truncated.
constexpr double kMaxPitchHz = 4000.0;
// The first lag whose cumulative-mean-normalised difference falls below this value is taken as the
// period.
constexpr double kYinThreshold = 0.1;
// A first dip this shallow may be an upper partial; a dip at a multiple of its lag
// this much deeper is then taken as the true period.
constexpr double kWeakPeriod = 0.05;
// A dip at two or three times the chosen lag replaces it only when its normalised value is under a
// quarter of the chosen one's.
constexpr double kMuchDeeper = 0.25;
// Below this normalised correlation the many-period refinement is not trusted.
constexpr double kWeakCorrelation = 0.5;

// Rounds seconds to whole ticks of 1 ms, so a note at 0.3 s starts at tick 300 and one lasting
// 0.25 s after 0.5 s ends at tick 750.
uint32_t ticks(double seconds) { return static_cast<uint32_t>(std::lround(seconds * 1000.0)); }

// Smallest power of two not below n, used to size the FFT buffers: 3000 gives 4096, and 0 or 1
// gives 1.
size_t nextPowerOfTwo(size_t n) {
    size_t p = 1;
    while (p < n) {
        p <<= 1;
    }
    return p;
}

} // namespace

// The listed programs get the short pair {0.1, 0.3}. Every other program starts at 0.2 and spans
// four vibrato periods, ending near 0.2 + 4 / 5.45 ≈ 0.934.
PitchWindow PitchWindowOf(int program) {
    constexpr double kVibratoPeriod = 1.0 / 5.45;
    switch (program) {
    case 28:  // muted guitar
    case 45:  // pizzicato strings
    case 113: // agogo
    case 114: // steel drums
    case 115: // woodblock
    case 116: // taiko drum
    case 117: // melodic tom
    case 118: // synth drum
        return {0.1, 0.3};
    default:
        break;
    }
    return {0.2, 0.2 + 4 * kVibratoPeriod};
}

// False for programs 55 and 86 and for every program from 119 up.
bool HasPitch(int program) { return program != 55 && program != 86 && program < 119; }

// The bank with every reverb and echo send at 0.
const PatchSet& dryBank() {
    // Built once, on the first call, from a copy of the GM bank. Zeroing the two channel bytes
    // alone is not enough: modulations whose destination is byte 59 + 1 = 60 or 59 + 2 = 61 are
    // also dropped.
    static const PatchSet bank = [] {
        constexpr uint8_t kReverbSend = 1, kDelaySend = 2, kFirstChannelByte = 59;
        PatchSet set = GmBank();
        for (PatchData& patch : set.patches) {
            patch.channel[kReverbSend] = 0;
            patch.channel[kDelaySend] = 0;
            std::erase_if(patch.modulations, [](const PatchModulation& m) {
                return m.destination == kFirstChannelByte + kReverbSend ||
                       m.destination == kFirstChannelByte + kDelaySend;
            });
        }
        return set;
    }();
    return bank;
}

RenderedSound RenderGmNotes(int program, bool drums, const std::vector<TestNote>& notes,
                            double seconds, bool dry, bool wholeKit) {
    // Drum notes use the drum channel and send no program change. Any other program plays on
    // channel 0 after a program change at tick 0.
    const uint8_t channel = drums ? kDrumChannel : 0;
    MidiFile midi;
    midi.format = 0;
    midi.tracks = 1;
    midi.ticksPerQuarter = kTicksPerQuarter;
    auto event = [](uint32_t tick, uint8_t status, uint8_t first, uint8_t second) {
        MidiChannelEvent e;
        e.tick = tick;
        e.status = status;
        e.first = first;
        e.second = second;
        return e;
    };
    if (!drums) {
        midi.events.push_back(event(0, static_cast<uint8_t>(0xC0 | channel),
                                    static_cast<uint8_t>(program), 0));
    }
    // Each note adds a note-on at its start and a note-off at start plus length. For example,
    // start 0.5 and length 0.3 give ticks 500 and 800.
    for (const TestNote& n : notes) {
        midi.events.push_back(
            event(ticks(n.start), static_cast<uint8_t>(0x90 | channel), n.key, n.velocity));
        midi.events.push_back(
            event(ticks(n.start + n.length), static_cast<uint8_t>(0x80 | channel), n.key, 0));
    }
    // The velocity-1 notes sit at seconds + 1.0, after the span RenderGmMidi renders. They are
    // part of the song the builder sees but add nothing to the rendered sound.
    if (wholeKit) {
        // Kicks and hats: two families, so the drum channel cannot give its one
        // family patch to a lone family.
        for (uint8_t key : {36, 42}) {
            midi.events.push_back(
                event(ticks(seconds + 1.0), static_cast<uint8_t>(0x90 | kDrumChannel), key, 1));
        }
        for (uint8_t ch = 0; ch < kChannels; ++ch) {
            if (ch != kDrumChannel) {
                midi.events.push_back(
                    event(ticks(seconds + 1.0), static_cast<uint8_t>(0x90 | ch), 60, 1));
            }
        }
    }
    // A stable sort keeps equal ticks in push order: the program change stays ahead of notes at
    // tick 0, and one note's note-off stays ahead of the next note-on at the same tick.
    std::stable_sort(midi.events.begin(), midi.events.end(),
                     [](const MidiChannelEvent& a, const MidiChannelEvent& b) {
                         return a.tick < b.tick;
                     });
    return RenderGmMidi(midi, seconds, dry);
}

// Renders round(seconds × kSampleRate) frames in requests of 1024 with a fixed seed, so repeated
// renders of the same notes match.
RenderedSound RenderGmMidi(const MidiFile& midi, double seconds, bool dry) {
    std::vector<std::string> warnings;
    const SongData song = BuildGmSong(midi, dry ? dryBank() : GmBank(), "test notes", warnings);
    const std::vector<uint8_t> image = WriteSongImage(song);

    RenderedSound sound;
    const uint64_t frames = static_cast<uint64_t>(std::llround(seconds * kSampleRate));
    sound.stereo.reserve(2 * frames);
    RenderSong(image.data(), frames, 1024, kTestSeed, [&](const float* samples, uint32_t n) {
        const float scale = GetOfflineOutput().scale;
        // Each callback carries n interleaved stereo frames, that is 2n floats. Each sample
        // updates finiteness and the peak, and counts as clamped when its PCM conversion at the
        // offline output scale lands on ±kPcmClamp.
        for (size_t i = 0; i < 2 * static_cast<size_t>(n); ++i) {
            const float x = samples[i];
            sound.finite = sound.finite && std::isfinite(x);
            sound.peak = std::max(sound.peak, std::fabs(x));
            const int16_t pcm = FloatToPcm(x, scale);
            sound.clampedSamples += pcm == kPcmClamp || pcm == -kPcmClamp;
            sound.stereo.push_back(x);
        }
    });
    return sound;
}

// Pairs the kit patch and the six family patches each with one key to play on it.
std::vector<DrumPatchKey> DrumPatchKeys() {
    return {{kGmKitPatch, 38, true},       {kGmFamilyPatch + 0, 36, false},
            {kGmFamilyPatch + 1, 38, false}, {kGmFamilyPatch + 2, 42, false},
            {kGmFamilyPatch + 3, 45, false}, {kGmFamilyPatch + 4, 49, false},
            {kGmFamilyPatch + 5, 56, false}};
}

// One note per key from kNoteRunFirst to kNoteRunLast at velocity 100, each 0.3 long, with starts
// kNoteRunStep apart.
std::vector<TestNote> NoteRun() {
    std::vector<TestNote> notes;
    for (int key = kNoteRunFirst; key <= kNoteRunLast; ++key) {
        notes.push_back({static_cast<uint8_t>(key), 100, kNoteRunStep * (key - kNoteRunFirst), 0.3});
    }
    return notes;
}

double NoteRunLevel(const RenderedSound& run, int key) {
    const double start = kNoteRunStep * (key - kNoteRunFirst);
    // Level in dB of the key's own step in the run. The 1e-30 keeps log10 finite on silence,
    // giving about −600 dB.
    return 20.0 * std::log10(Rms(MonoSection(run.stereo, start, start + kNoteRunStep)) + 1e-30);
}

// Integrated loudness of the interleaved stereo from libebur128. The result stays −HUGE_VAL when
// the meter reports a failure.
double IntegratedLoudness(const std::vector<float>& stereo) {
    ebur128_state* state = ebur128_init(2, kSampleRate, EBUR128_MODE_I);
    if (state == nullptr) {
        throw ToolError("cannot set up the loudness meter");
    }
    ebur128_add_frames_float(state, stereo.data(), stereo.size() / 2);
    double loudness = -HUGE_VAL;
    if (ebur128_loudness_global(state, &loudness) != EBUR128_SUCCESS) {
        loudness = -HUGE_VAL;
    }
    ebur128_destroy(&state);
    return loudness;
}

// Bounds are truncated to frame indices and clamped to the sound's length, so a span past the end
// or with from ≥ to gives an empty result. Channels are summed, not averaged.
std::vector<float> MonoSection(const std::vector<float>& stereo, double from, double to) {
    const size_t frames = stereo.size() / 2;
    const size_t first = std::min(frames, static_cast<size_t>(from * kSampleRate));
    const size_t last = std::min(frames, static_cast<size_t>(to * kSampleRate));
    std::vector<float> mono;
    for (size_t i = first; i < last; ++i) {
        mono.push_back(stereo[2 * i] + stereo[2 * i + 1]);
    }
    return mono;
}

double EstimatePitch(const std::vector<float>& mono) {
    const size_t n = mono.size();
    const size_t minLag = static_cast<size_t>(kSampleRate / kMaxPitchHz);
    const size_t maxLag = static_cast<size_t>(kSampleRate / kMinPitchHz);
    // Needs at least four of the longest periods searched, or it returns 0.
    if (n < 4 * maxLag) {
        return 0.0;
    }
    // d(lag) = sum over the first half of (x[i] - x[i + lag])^2, for every lag up to
    // the second half's length, from prefix sums of squares and one FFT correlation.
    const size_t window = n / 2;
    const size_t lags = n - window;
    const size_t size = nextPowerOfTwo(n + window);
    std::vector<std::complex<double>> a(size), b(size);
    for (size_t i = 0; i < n; ++i) {
        b[i] = mono[i];
        if (i < window) {
            a[i] = mono[i];
        }
    }
    Fft(a);
    Fft(b);
    for (size_t k = 0; k < size; ++k) {
        // Multiplying the window's conjugate spectrum by the whole signal's spectrum gives their
        // cross-correlation once transformed back. The real part carries a factor of size, divided
        // out below.
        a[k] = std::conj(std::conj(a[k]) * b[k]);
    }
    Fft(a); // the conjugate of the inverse transform, unscaled
    std::vector<double> prefix(n + 1, 0.0);
    for (size_t i = 0; i < n; ++i) {
        prefix[i + 1] = prefix[i] + static_cast<double>(mono[i]) * mono[i];
    }
    std::vector<double> d(lags);
    for (size_t lag = 0; lag < lags; ++lag) {
        const double cross = a[lag].real() / static_cast<double>(size);
        // Expands Σ(x[i] − x[i+lag])² as window energy plus shifted-window energy minus twice the
        // cross term.
        d[lag] = prefix[window] + (prefix[lag + window] - prefix[lag]) - 2.0 * cross;
    }
    if (prefix[n] <= 0.0) {
        return 0.0;
    }

    // The first dip of the cumulative-mean-normalised difference below the
    // threshold, else its deepest point.
    double running = 0.0;
    size_t best = 0;
    double bestValue = HUGE_VAL;
    size_t chosen = 0;
    // The running sum starts at lag 1 even below minLag, so normalisation covers every lag. After
    // the threshold is crossed, the lag walks on downhill to the bottom of that dip.
    for (size_t lag = 1; lag <= maxLag && lag < lags; ++lag) {
        running += d[lag];
        const double normalised = running > 0.0 ? d[lag] * static_cast<double>(lag) / running : 1.0;
        if (lag < minLag) {
            continue;
        }
        if (normalised < bestValue) {
            bestValue = normalised;
            best = lag;
        }
        if (chosen == 0 && normalised < kYinThreshold) {
            chosen = lag;
            while (chosen + 1 < lags && d[chosen + 1] < d[chosen]) {
                ++chosen;
            }
            break;
        }
    }
    if (chosen == 0) {
        chosen = best;
    }
    // A dip at a whole multiple of the chosen lag that is far deeper means the
    // chosen lag was a strong upper partial standing in for a weak fundamental.
    auto normalisedAt = [&](size_t lag) {
        double sum = 0.0;
        for (size_t j = 1; j <= lag; ++j) {
            sum += d[j];
        }
        return sum > 0.0 ? d[lag] * static_cast<double>(lag) / sum : 1.0;
    };
    if (chosen != 0) {
        const double atChosen = normalisedAt(chosen);
        // Only the second and third multiples are tried, and only when the chosen dip is not
        // already below 0.05. For example, chosen 100 at 0.2 with lag 200 reaching 0.03 gives 200,
        // halving the frequency.
        for (size_t k = 2; atChosen > kWeakPeriod && k <= 3 && k * chosen + 1 < std::min(lags, maxLag); ++k) {
            size_t lag = k * chosen;
            while (lag + 1 < lags && d[lag + 1] < d[lag]) {
                ++lag;
            }
            while (lag > 1 && d[lag - 1] < d[lag]) {
                --lag;
            }
            if (normalisedAt(lag) < kMuchDeeper * atChosen) {
                chosen = lag;
                break;
            }
        }
    }
    // Interpolation reads d[chosen + 1], so that index must exist.
    if (chosen == 0 || chosen + 1 >= lags) {
        return 0.0;
    }
    // Fits a parabola through three points and returns the vertex. With left 4, mid 1 and right 2,
    // the curvature is 4 and the offset is 0.5 × 2 / 4 = 0.25.
    auto interpolate = [&](size_t lag) {
        const double left = d[lag - 1], mid = d[lag], right = d[lag + 1];
        const double curvature = left - 2.0 * mid + right;
        return static_cast<double>(lag) +
               (curvature > 0.0 ? 0.5 * (left - right) / curvature : 0.0);
    };
    const double period = interpolate(chosen);
    // Written as a negation so that a NaN period is also rejected.
    if (!(period >= static_cast<double>(minLag) && period <= static_cast<double>(maxLag))) {
        return 0.0;
    }

    // Refine over many periods: the peak of the normalised correlation at m periods
    // pins the period m times more finely, and normalising keeps a decaying or
    // swelling note from pulling the peak towards shorter lags.
    std::vector<double> rho(lags, 0.0);
    // Correlation divided by the root of both windows' energies, so a perfect match gives 1
    // whatever the level.
    for (size_t lag = 0; lag < lags; ++lag) {
        const double energy = prefix[window] * (prefix[lag + window] - prefix[lag]);
        rho[lag] = energy > 0.0 ? a[lag].real() / static_cast<double>(size) / std::sqrt(energy)
                                : 0.0;
    }
    // The largest whole number of periods whose search span still fits below lags − 2. For
    // example, lags 4000 and period 100 give (3998 − 33.3) / 100 ≈ 39.6, so 39.
    const size_t multiple =
        static_cast<size_t>((static_cast<double>(lags) - 2.0 - period / 3.0) / period);
    if (multiple < 2) {
        return kSampleRate / period;
    }
    const double centre = period * static_cast<double>(multiple);
    // The search runs ±period/3 around the centre, clamped to [2, lags − 2] so that top − 1 and
    // top + 1 are valid indices.
    const size_t from = static_cast<size_t>(std::max(2.0, centre - period / 3.0));
    const size_t to = std::min(lags - 2, static_cast<size_t>(centre + period / 3.0));
    size_t top = from;
    for (size_t lag = from; lag <= to; ++lag) {
        if (rho[lag] > rho[top]) {
            top = lag;
        }
    }
    // A weak correlation peak falls back to the single-period estimate.
    if (rho[top] < kWeakCorrelation) {
        return kSampleRate / period;
    }
    const double left = rho[top - 1], mid = rho[top], right = rho[top + 1];
    const double curvature = left - 2.0 * mid + right;
    // Negative curvature marks a maximum here. With multiple 39 and a peak at 3901.2, the period
    // becomes 100.03 lags.
    const double peak =
        static_cast<double>(top) + (curvature < 0.0 ? 0.5 * (left - right) / curvature : 0.0);
    return kSampleRate * static_cast<double>(multiple) / peak;
}

// Whole octaves are rounded off and reported separately. For example, 445 Hz against 220 Hz gives
// 1219.6 cents, so octaves is 1 and the result is 19.6.
double CentsFrom(double hz, double expectedHz, int* octaves) {
    const double cents = 1200.0 * std::log2(hz / expectedHz);
    const int whole = static_cast<int>(std::lround(cents / 1200.0));
    if (octaves != nullptr) {
        *octaves = whole;
    }
    return cents - 1200.0 * whole;
}

// Power spectra of 2048-sample frames, hopping by 1024, are summed. Bin k stands for k ×
// kSampleRate / 2048 Hz. An empty or silent input gives 0.
double SpectralCentroid(const std::vector<float>& mono) {
    constexpr size_t kFrame = 2048;
    std::vector<double> sum(kFrame / 2 + 1, 0.0);
    for (size_t start = 0; start < mono.size(); start += kFrame / 2) {
        const std::vector<double> power = PowerSpectrum(mono.data(), mono.size(), start, kFrame);
        for (size_t k = 0; k < sum.size(); ++k) {
            sum[k] += power[k];
        }
    }
    double weighted = 0.0, total = 0.0;
    for (size_t k = 0; k < sum.size(); ++k) {
        weighted += sum[k] * static_cast<double>(k) * kSampleRate / kFrame;
        total += sum[k];
    }
    return total > 0.0 ? weighted / total : 0.0;
}

double DecayTime(const std::vector<float>& mono) {
    // Frames last kSampleRate / 100 samples, or 10 ms. A partial frame at the end is dropped.
    constexpr size_t kFrame = kSampleRate / 100;
    std::vector<double> levels;
    for (size_t start = 0; start + kFrame <= mono.size(); start += kFrame) {
        double energy = 0.0;
        for (size_t i = start; i < start + kFrame; ++i) {
            energy += static_cast<double>(mono[i]) * mono[i];
        }
        levels.push_back(energy / kFrame);
    }
    if (levels.empty()) {
        return 0.0;
    }
    const size_t loudest = static_cast<size_t>(
        std::max_element(levels.begin(), levels.end()) - levels.begin());
    const double floor = levels[loudest] * 1e-3; // 30 dB down
    size_t frame = loudest;
    // Counts frames from the loudest until mean energy first drops to a thousandth of its peak. If
    // it never does, the count runs to the end of the sound.
    while (frame < levels.size() && levels[frame] > floor) {
        ++frame;
    }
    return static_cast<double>(frame - loudest) * kFrame / kSampleRate;
}

double Rms(const std::vector<float>& mono) {
    // Empty input gives 0, avoiding a division by zero.
    if (mono.empty()) {
        return 0.0;
    }
    double energy = 0.0;
    for (float x : mono) {
        energy += static_cast<double>(x) * x;
    }
    return std::sqrt(energy / static_cast<double>(mono.size()));
}

} // namespace minnow::tool
