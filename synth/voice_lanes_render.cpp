// The voice render chain over W voices in SIMD lanes: the scheduling of the voice
// units (their algorithms are synth/units/*_kernel.h) over groups of voices. The
// build compiles this file once per instruction set, naming MINNOW_ISA and
// MINNOW_LANE_WIDTH. Every lane performs its own voice's operations in the order of
// the scalar chain (voice.cpp), so each lane's bits are the voice-after-voice ones.
//
// What pays here: voices packed by waveform into parts of four lanes or more; the two
// groups' filter chains interleaved in one loop; kernels compiled for whether a part
// ring-modulates and whether it is whole; on AVX-512, parts of four lanes where a
// mode touches few voices and the two groups' oscillators packed together; the
// amplitude ramp leaving through transposes.
//
// Everything here is in namespace MINNOW_ISA (see simd.h) and includes only headers
// that declare records or define their code in that namespace, so no function
// compiled for a wider instruction set is ever shared with baseline code.

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "synth/lane_shuffle_x86.h"
#include "synth/units/distortion_kernel.h"
#include "synth/units/oscillator_kernel.h"
#include "synth/voice_lanes_group.h"

namespace minnow {
namespace MINNOW_ISA {
namespace {

// ---- Oscillators ------------------------------------------------------------------
// Each kernel runs on N lanes starting at lane `base` of a group whose buffer rows
// are W floats long, changing only the lanes in `mask`.

// An oscillator's samples into its part of the rows: multiplied into what is there in
// ring-modulating lanes, added elsewhere, and only in the lanes of `mask`. A kernel is
// compiled for whether any of its lanes ring-modulates and whether every lane of the
// part is its own, so the common case (all added, the whole part) costs one add; the
// selections left out would each have chosen the same value.
template <bool Ring, bool Full, class I, class F> MINNOW_INLINE F mixInto(I ring, I mask, F in, F v) {
    F out;
    if constexpr (Ring) {
        out = ringOrAdd(ring, in, v);
    } else {
        out = in + v;
    }
    if constexpr (Full) {
        return out;
    } else {
        return sel(mask, out, in);
    }
}

// The oscillator of lane `lane`: oscillator k of its voice, or, where k < 0, the one
// the part names for that lane.
inline OscillatorState& oscillatorOf(const Lanes& g, int k, Voice& voice, int lane) {
    return voice.oscillators[k >= 0 ? k : g.oscillator[lane]];
}

template <int N> struct OscLanes {
    typename Vec<N>::u phase, increment, corner;
    typename Vec<N>::f gain;
    typename Vec<N>::i ring;
};

template <int N> OscLanes<N> gatherOsc(const Lanes& g, int k, int base) {
    typedef Vec<N> V;
    OscLanes<N> o;
    o.phase = gather<typename V::u>(g, [k, &g](Voice& v, int lane) -> uint32_t& { return oscillatorOf(g, k, v, lane).phase; }, base);
    o.increment = gather<typename V::u>(g, [k, &g](Voice& v, int lane) -> uint32_t& { return oscillatorOf(g, k, v, lane).increment; }, base);
    o.corner = gather<typename V::u>(g, [k, &g](Voice& v, int lane) -> uint32_t& { return oscillatorOf(g, k, v, lane).corner; }, base);
    o.gain = gather<typename V::f>(g, [k, &g](Voice& v, int lane) -> float& { return oscillatorOf(g, k, v, lane).gain; }, base);
    o.ring = gather<typename V::i>(g, [k, &g](Voice& v, int lane) { return (oscillatorOf(g, k, v, lane).ring & 1) != 0 ? -1 : 0; }, base);
    return o;
}

template <class I, class U> void storePhase(const Lanes& g, int k, int base, I mask, U phase) {
    scatter(g, mask, phase, [k, &g](Voice& v, int lane) -> uint32_t& { return oscillatorOf(g, k, v, lane).phase; }, base);
}

// A part's rows where its lanes lie side by side in the group's rows.
template <int N> struct DirectRows {
    typedef typename Vec<N>::f F;
    float* first; // the part's first lane in row 0

    MINNOW_INLINE F load(int32_t i) const { return MINNOW_ISA::load<F>(first + i * W); }
    MINNOW_INLINE void store(int32_t i, F v) const { MINNOW_ISA::store(first + i * W, v); }
};

// TriSaw and Pulse.
template <template <class> class Wave, int N, bool Ring, bool Full, class R>
void renderCornered(const Lanes& g, int k, int base, typename Vec<N>::i mask, const R& rows, int32_t n) {
    typedef typename Vec<N>::u U;
    const OscLanes<N> o = gatherOsc<N>(g, k, base);
    const Wave<typename Vec<N>::f> wave(o.increment, o.corner, o.gain);
    U phase = o.phase;
    U previous = phase - o.increment;
    for (int32_t i = 0; i < n; ++i) {
        const auto v = wave.sample(previous, phase, mask);
        rows.store(i, mixInto<Ring, Full>(o.ring, mask, rows.load(i), v));
        previous = phase;
        phase += o.increment;
    }
    storePhase(g, k, base, mask, phase);
}

template <int N, bool Ring, bool Full, class R>
void renderSine(const Lanes& g, int k, int base, typename Vec<N>::i mask, const R& rows, int32_t n) {
    typedef typename Vec<N>::u U;
    const OscLanes<N> o = gatherOsc<N>(g, k, base);
    const SineWave<typename Vec<N>::f> wave{o.gain};
    U phase = o.phase;
    for (int32_t i = 0; i < n; ++i) {
        rows.store(i, mixInto<Ring, Full>(o.ring, mask, rows.load(i), wave.sample(phase)));
        phase += o.increment;
    }
    storePhase(g, k, base, mask, phase);
}

template <int N, bool Ring, bool Full, class R>
void renderNoise(const Lanes& g, int k, int base, typename Vec<N>::i mask, const R& rows, int32_t n) {
    typedef typename Vec<N>::f F;
    typedef typename Vec<N>::i I;
    typedef typename Vec<N>::u U;
    NoiseWave<F> wave;
    wave.k = gather<F>(g, [k, &g](Voice& v, int lane) -> float& { return oscillatorOf(g, k, v, lane).noiseCoef; }, base);
    wave.d = gather<F>(g, [k, &g](Voice& v, int lane) -> float& { return oscillatorOf(g, k, v, lane).noiseDamp; }, base);
    wave.g = gather<F>(g, [k, &g](Voice& v, int lane) -> float& { return oscillatorOf(g, k, v, lane).gain; }, base);
    wave.seed = gather<U>(g, [k, &g](Voice& v, int lane) -> uint32_t& { return oscillatorOf(g, k, v, lane).seed; }, base);
    wave.low = gather<F>(g, [k, &g](Voice& v, int lane) -> float& { return oscillatorOf(g, k, v, lane).noiseLow; }, base);
    wave.band = gather<F>(g, [k, &g](Voice& v, int lane) -> float& { return oscillatorOf(g, k, v, lane).noiseBand; }, base);
    const I ring = gather<I>(g, [k, &g](Voice& v, int lane) { return (oscillatorOf(g, k, v, lane).ring & 1) != 0 ? -1 : 0; }, base);
    for (int32_t i = 0; i < n; ++i) {
        const F v = wave.sample();
        rows.store(i, mixInto<Ring, Full>(ring, mask, rows.load(i), v));
    }
    scatter(g, mask, wave.seed, [k, &g](Voice& v, int lane) -> uint32_t& { return oscillatorOf(g, k, v, lane).seed; }, base);
    scatter(g, mask, wave.low, [k, &g](Voice& v, int lane) -> float& { return oscillatorOf(g, k, v, lane).noiseLow; }, base);
    scatter(g, mask, wave.band, [k, &g](Voice& v, int lane) -> float& { return oscillatorOf(g, k, v, lane).noiseBand; }, base);
}

template <int N, bool Ring, bool Full, class R>
void renderFmSine(const Lanes& g, int k, int base, typename Vec<N>::i mask, const R& rows, int32_t n) {
    typedef typename Vec<N>::f F;
    typedef typename Vec<N>::u U;
    const OscLanes<N> o = gatherOsc<N>(g, k, base);
    const FmSineWave<F> wave{o.gain};
    U phase = o.phase;
    for (int32_t i = 0; i < n; ++i) {
        const F b = rows.load(i);
        F v = wave.sample(b, phase);
        if constexpr (Ring) {
            v = sel(o.ring, v * b, v);
        }
        if constexpr (Full) {
            rows.store(i, v);
        } else {
            rows.store(i, sel(mask, v, b));
        }
        phase += o.increment;
    }
    storePhase(g, k, base, mask, phase);
}

// One waveform's kernel over lanes base .. base + N - 1 of the group, for the lanes of
// that part whose bit is set in `lanes`.
template <int N, bool Ring, bool Full, class R>
void runKernel(int mode, const Lanes& g, int k, int base, typename Vec<N>::i mask, const R& rows, int32_t n) {
    switch (mode) {
    case 1:
        renderCornered<TriSawWave, N, Ring, Full>(g, k, base, mask, rows, n);
        break;
    case 2:
        renderCornered<PulseWave, N, Ring, Full>(g, k, base, mask, rows, n);
        break;
    case 3:
        renderSine<N, Ring, Full>(g, k, base, mask, rows, n);
        break;
    case 4:
        renderNoise<N, Ring, Full>(g, k, base, mask, rows, n);
        break;
    default:
        renderFmSine<N, Ring, Full>(g, k, base, mask, rows, n);
        break;
    }
}

template <int N> void runOscillator(int mode, const Lanes& g, int k, int base, uint32_t lanes,
                                    float* buf, int32_t n) {
    typedef typename Vec<N>::i I;
    I mask = splat<I>(0);
    bool ring = false, full = true;
    for (int l = 0; l < N; ++l) {
        const bool mine = ((lanes >> (base + l)) & 1u) != 0;
        mask[l] = mine ? -1 : 0;
        full &= mine;
        ring |= mine && (g.voice[base + l]->oscillators[k].ring & 1) != 0;
    }
    const DirectRows<N> rows{buf + base};
    if (ring) {
        if (full) {
            runKernel<N, true, true>(mode, g, k, base, mask, rows, n);
        } else {
            runKernel<N, true, false>(mode, g, k, base, mask, rows, n);
        }
    } else if (full) {
        runKernel<N, false, true>(mode, g, k, base, mask, rows, n);
    } else {
        runKernel<N, false, false>(mode, g, k, base, mask, rows, n);
    }
}

// Runs a waveform's kernel on the parts of the group's rows that hold its voices:
// the narrowest parts (four lanes) cost a quarter of the widest per sample, so a
// waveform that only a few voices of a wide group use is not computed for all lanes.
template <int N> void runOscillatorParts(int mode, const Lanes& g, int k, uint32_t lanes,
                                         float* buf, int32_t n) {
    const uint32_t partMask = N >= 32 ? 0xFFFFFFFFu : (1u << N) - 1u;
    if constexpr (N > 4) {
        int parts = 0, narrowParts = 0;
        for (int base = 0; base < W; base += N) {
            parts += ((lanes >> base) & partMask) != 0;
        }
        for (int base = 0; base < W; base += 4) {
            narrowParts += ((lanes >> base) & 0xFu) != 0;
        }
        // Whole parts of N lanes unless quarter-size ones save at least half the work.
        if (narrowParts * 4 * 2 <= parts * N) {
            runOscillatorParts<N / 2>(mode, g, k, lanes, buf, n);
            return;
        }
    }
    for (int base = 0; base < W; base += N) {
        if (((lanes >> base) & partMask) != 0) {
            runOscillator<N>(mode, g, k, base, lanes, buf, n);
        }
    }
}

// AVX-512 packs the two groups' oscillators together instead (renderOscillatorsPacked).
#if MINNOW_LANE_WIDTH < 16
void renderOscillators(const Lanes& g, vf* rows, int32_t n) {
    float* buf = reinterpret_cast<float*>(rows);
    for (int k = 0; k < 3; ++k) {
        uint32_t lanesOfMode[8] = {};
        for (int l = 0; l < g.count; ++l) {
            if (g.voice[l] != nullptr) {
                lanesOfMode[g.voice[l]->oscillators[k].mode & 7] |= 1u << l;
            }
        }
        // Selectors 0, 6 and 7 are silent.
        for (int mode = 1; mode <= 5; ++mode) {
            if (lanesOfMode[mode] != 0) {
                runOscillatorParts<W>(mode, g, k, lanesOfMode[mode], buf, n);
            }
        }
    }
}
#endif

#if MINNOW_LANE_WIDTH == 16
// A part whose lanes are voices picked from anywhere in the two groups' rows. A
// waveform's voices are seldom side by side in the rows (the groups are sorted by all
// three oscillators' waveforms at once), so each waveform's voices at an oscillator
// are packed into as few parts of 4, 8 or 16 lanes as they fill: a permutation brings
// their samples in from the rows and another, with a masked store, puts them back.
// Each lane still does its own voice's operations, in its own order.
template <int N> struct PackedRows {
    typedef typename Vec<N>::f F;
    float* rowsA;
    float* rowsB;
    const float* rowsOne; // the only group the part touches, or null if it touches both
    LanePick lanes;

    MINNOW_INLINE F load(int32_t i) const {
        return rowsOne != nullptr ? lanes.fromOne<N>(rowsOne + i * W) : lanes.fromTwo<N>(rowsA + i * W, rowsB + i * W);
    }
    MINNOW_INLINE void store(int32_t i, F v) const { lanes.put<N>(rowsA + i * W, rowsB + i * W, v); }
};

// One part: `count` voices (1..N) at lanes `at` (group * W + lane) of the two groups,
// each lane rendering its voice's oscillator `osc[slot]`.
template <int N> void runPacked(int mode, const Lanes* groups, const int* osc, const int* at, int count,
                                float* rowsA, float* rowsB, int32_t n) {
    typedef typename Vec<N>::i I;
    Lanes part;
    part.count = N;
    part.active = splat<vi>(0);
    I mask = splat<I>(0);
    int32_t pick[16] = {}, backA[16] = {}, backB[16] = {};
    uint32_t inA = 0, inB = 0;
    bool ring = false;
    for (int l = 0; l < N; ++l) {
        part.voice[l] = nullptr;
        part.oscillator[l] = 0;
        if (l >= count) {
            continue;
        }
        const int group = at[l] / W, lane = at[l] % W;
        Voice* voice = groups[group].voice[lane];
        part.voice[l] = voice;
        part.oscillator[l] = osc[at[l]];
        mask[l] = -1;
        pick[l] = at[l];
        ring |= (voice->oscillators[osc[at[l]]].ring & 1) != 0;
        if (group == 0) {
            backA[lane] = l;
            inA |= 1u << lane;
        } else {
            backB[lane] = l;
            inB |= 1u << lane;
        }
    }
    // A part that is a whole aligned run of one group's lanes, in order (a group of
    // voices all alike, say), needs no permutation.
    bool inPlace = count == N && at[0] % N == 0;
    for (int l = 1; l < count && inPlace; ++l) {
        inPlace = at[l] == at[0] + l;
    }
    if (inPlace) {
        const DirectRows<N> direct{(at[0] < W ? rowsA : rowsB) + at[0] % W};
        if (ring) {
            runKernel<N, true, true>(mode, part, -1, 0, mask, direct, n);
        } else {
            runKernel<N, false, true>(mode, part, -1, 0, mask, direct, n);
        }
        return;
    }
    const PackedRows<N> rows{rowsA, rowsB, inB == 0 ? rowsA : (inA == 0 ? rowsB : nullptr),
                             LanePick(pick, backA, backB, inA, inB)};
    // Every lane of the part is stored through the masks, so the kernels need no
    // selection of their own (Full); the mask still limits what goes back to voices.
    if (ring) {
        runKernel<N, true, true>(mode, part, -1, 0, mask, rows, n);
    } else {
        runKernel<N, false, true>(mode, part, -1, 0, mask, rows, n);
    }
}

// The next sounding oscillator of a voice from k on (selectors 0, 6 and 7 are
// silent), or 3 if none is left.
inline int nextSounding(const Voice& voice, int k) {
    while (k < 3 && ((voice.oscillators[k].mode & 7) == 0 || (voice.oscillators[k].mode & 7) > 5)) {
        ++k;
    }
    return k;
}

// Both groups' oscillators, voices of one waveform packed into parts. A voice's
// oscillators must reach its row in order (ring modulation multiplies what is there,
// FM reads it), but different voices' oscillators are independent: so each round
// renders, for the waveform most voices are ready for, every voice whose next
// oscillator has it, whichever oscillator that is.
void renderOscillatorsPacked(const Lanes* groups, int groupCount, vf* rowsA, vf* rowsB, int32_t n) {
    int next[2 * W];
    int slots[2 * W];
    int slotCount = 0;
    for (int gi = 0; gi < groupCount; ++gi) {
        for (int l = 0; l < groups[gi].count; ++l) {
            const Voice* voice = groups[gi].voice[l];
            if (voice != nullptr) {
                const int slot = gi * W + l;
                next[slot] = nextSounding(*voice, 0);
                if (next[slot] < 3) {
                    slots[slotCount++] = slot;
                }
            }
        }
    }
    float* a = reinterpret_cast<float*>(rowsA);
    float* b = reinterpret_cast<float*>(rowsB);
    while (slotCount > 0) {
        // A waveform none of whose oscillators still waits behind another goes first:
        // rendering it now leaves nothing of it for later rounds. Otherwise the one
        // the most voices are ready for.
        int count[8] = {}, pending[8] = {};
        for (int s = 0; s < slotCount; ++s) {
            const int slot = slots[s];
            const Voice& voice = *groups[slot / W].voice[slot % W];
            ++count[voice.oscillators[next[slot]].mode & 7];
            for (int k = next[slot]; k < 3; ++k) {
                ++pending[voice.oscillators[k].mode & 7];
            }
        }
        int mode = 0;
        for (int m = 1; m <= 5; ++m) {
            if (count[m] > 0 && count[m] == pending[m]) {
                mode = m;
                break;
            }
        }
        if (mode == 0) {
            mode = 1;
            for (int m = 2; m <= 5; ++m) {
                if (count[m] > count[mode]) {
                    mode = m;
                }
            }
        }
        int at[2 * W];
        int c = 0, kept = 0;
        for (int s = 0; s < slotCount; ++s) {
            const int slot = slots[s];
            if ((groups[slot / W].voice[slot % W]->oscillators[next[slot]].mode & 7) == mode) {
                at[c++] = slot;
            } else {
                slots[kept++] = slot;
            }
        }
        // A part of 4 lanes costs no more than one of 8, and one of 16 twice as much
        // where 512-bit operations are split in two.
        for (int first = 0; first < c;) {
            const int left = c - first;
            if (left > 8) {
                const int take = left < 16 ? left : 16;
                runPacked<16>(mode, groups, next, at + first, take, a, b, n);
                first += take;
            } else if (left > 4) {
                runPacked<8>(mode, groups, next, at + first, left, a, b, n);
                first += left;
            } else {
                runPacked<4>(mode, groups, next, at + first, left, a, b, n);
                first += left;
            }
        }
        // The rendered voices move on to their next sounding oscillator.
        for (int j = 0; j < c; ++j) {
            const int slot = at[j];
            next[slot] = nextSounding(*groups[slot / W].voice[slot % W], next[slot] + 1);
            if (next[slot] < 3) {
                slots[kept++] = slot;
            }
        }
        slotCount = kept;
    }
}
#endif

// ---- Filters ----------------------------------------------------------------------

void renderFilters(const Lanes& g, vf* buf, int32_t n) {
    FilterChain c(g);
    if (!anyLane(c.f2.mode.active & g.active)) {
        if (anyLane(c.f1.mode.active & g.active)) {
            for (int32_t i = 0; i < n; ++i) {
                const vf x = buf[i];
                const vf y1 = filterStep(c.f1, x);
                buf[i] = sel(c.parallel, parallelSum(y1, c.w1, x, c.w2), y1);
            }
        } else {
            for (int32_t i = 0; i < n; ++i) {
                const vf x = buf[i];
                buf[i] = sel(c.parallel, parallelSum(x, c.w1, x, c.w2), x);
            }
        }
    } else {
        for (int32_t i = 0; i < n; ++i) {
            buf[i] = c.step<true>(buf[i]);
        }
    }
    c.store(g);
}


void renderFiltersPair(const Lanes& a, vf* bufA, const Lanes& b, vf* bufB, int32_t n) {
    FilterChain ca(a), cb(b);
    const bool a2 = anyLane(ca.f2.mode.active & a.active);
    const bool b2 = anyLane(cb.f2.mode.active & b.active);
    if (a2 && b2) {
        runFiltersPair<true, true>(ca, bufA, cb, bufB, n);
    } else if (a2) {
        runFiltersPair<true, false>(ca, bufA, cb, bufB, n);
    } else if (b2) {
        runFiltersPair<false, true>(ca, bufA, cb, bufB, n);
    } else {
        runFiltersPair<false, false>(ca, bufA, cb, bufB, n);
    }
    ca.store(a);
    cb.store(b);
}

// ---- Distortion -------------------------------------------------------------------

FilterState& distortionFilter(Voice& v) { return v.distortion.filterA; }

// The distortion's mode as the scalar unit acts on it: 0 to 9, anything else Off.
int activeDistortionMode(const Voice& v) {
    const int32_t mode = v.distortion.mode;
    return static_cast<uint32_t>(mode) < 10u ? mode : 0;
}

// Lanes base .. base + N - 1 of a row vector.
template <class V, class Row> inline V slice(Row row, int base) {
    V v;
    for (int l = 0; l < lanesOf<V>(); ++l) {
        v[l] = row[base + l];
    }
    return v;
}

template <int N> struct Width {
    static constexpr int value = N;
};

// Calls body(Width<N>, base, part mask) for the parts of the rows a distortion mode
// has to touch: on AVX-512, where a full-width operation costs as much as two of four
// lanes, the parts of four lanes that hold its voices when there are at most two of
// them, else (and on the narrower paths) the whole row.
template <class Body> inline void forDistortionParts(vi mask, Body body) {
#if MINNOW_LANE_WIDTH == 16
    int parts = 0;
    for (int base = 0; base < W; base += 4) {
        parts += (mask[base] | mask[base + 1] | mask[base + 2] | mask[base + 3]) != 0;
    }
    if (parts <= 2) {
        for (int base = 0; base < W; base += 4) {
            const Vec<4>::i part = slice<Vec<4>::i>(mask, base);
            if ((part[0] | part[1] | part[2] | part[3]) != 0) {
                body(Width<4>(), base, part);
            }
        }
        return;
    }
#endif
    body(Width<W>(), 0, mask);
}

// A per-sample shape over the rows' lanes `base` .. `base` + N - 1, kept in the lanes
// of `part`.
template <class Shape, class I> void applyShape(float* rows, int base, I part, const Shape& shape, int32_t n) {
    typedef typename Vec<lanesOf<I>()>::f F;
    float* row = rows + base;
    for (int32_t i = 0; i < n; ++i, row += W) {
        const F x = load<F>(row);
        store(row, sel(part, shape(x), x));
    }
}

void renderDistortion(const Lanes& g, vf* buf, int32_t n) {
    const vi mode = gather<vi>(g, [](Voice& v) { return activeDistortionMode(v); });
    const vf gain = gather<vf>(g, [](Voice& v) -> float& { return v.distortion.gain; });
    const vf offset = gather<vf>(g, [](Voice& v) -> float& { return v.distortion.offset; });
    const vf level = gather<vf>(g, [](Voice& v) -> float& { return v.distortion.level; });
    float* const rows = reinterpret_cast<float*>(buf);

    vi mask = (mode == 1) & g.active;
    if (anyLane(mask)) {
        // Its double-precision arithmetic costs the same per lane at any vector width,
        // so it runs only on the parts of four lanes that hold an arctangent voice
        // (there are seldom more than one or two in a group).
        typedef Vec<4>::f F4;
        typedef Vec<4>::i I4;
        for (int base = 0; base < W; base += 4) {
            const I4 part = slice<I4>(mask, base);
            if ((part[0] | part[1] | part[2] | part[3]) != 0) {
                const ArctanShape<F4> shape{slice<F4>(gain, base), slice<F4>(offset, base), slice<F4>(level, base)};
                applyShape(rows, base, part, shape, n);
            }
        }
    }
    mask = (mode == 2) & g.active;
    if (anyLane(mask)) {
        forDistortionParts(mask, [&](auto width, int base, auto part) {
            typedef typename Vec<decltype(width)::value>::f F;
            const ClipShape<F> shape{slice<F>(gain, base), slice<F>(offset, base), slice<F>(level, base)};
            applyShape(rows, base, part, shape, n);
        });
    }
    mask = (mode == 3) & g.active;
    if (anyLane(mask)) {
        const vf scale = gather<vf>(g, [](Voice& v) -> float& { return v.distortion.crushScale; });
        const vu step = gather<vu>(g, [](Voice& v) { return static_cast<uint32_t>(v.distortion.crushStep); });
        const vi xorMask = gather<vi>(g, [](Voice& v) -> int32_t& { return v.distortion.xorMask; });
        forDistortionParts(mask, [&](auto width, int base, auto part) {
            typedef Vec<decltype(width)::value> V;
            const CrushShape<typename V::f> shape{slice<typename V::f>(scale, base), slice<typename V::u>(step, base),
                                                  slice<typename V::i>(xorMask, base)};
            applyShape(rows, base, part, shape, n);
        });
    }
    mask = (mode == 4) & g.active;
    if (anyLane(mask)) {
        const vu step = gather<vu>(g, [](Voice& v) -> uint32_t& { return v.distortion.holdStep; });
        const vu counters = gather<vu>(g, [](Voice& v) -> uint32_t& { return v.distortion.holdCount; });
        const vf helds = gather<vf>(g, [](Voice& v) -> float& { return v.distortion.heldLeft; });
        forDistortionParts(mask, [&](auto width, int base, auto part) {
            typedef Vec<decltype(width)::value> V;
            typedef typename V::f F;
            typedef typename V::u U;
            const U st = slice<U>(step, base);
            U counter = slice<U>(counters, base);
            F held = slice<F>(helds, base);
            float* row = rows + base;
            for (int32_t i = 0; i < n; ++i, row += W) {
                const F x = load<F>(row);
                store(row, sel(part, decimateStep(x, counter, st, held), x));
            }
            scatter(g, part, counter, [](Voice& v) -> uint32_t& { return v.distortion.holdCount; }, base);
            scatter(g, part, held, [](Voice& v) -> float& { return v.distortion.heldLeft; }, base);
        });
    }
    mask = (mode >= 5) & g.active;
    if (anyLane(mask)) {
        FilterLanes s = gatherFilter(g, distortionFilter);
        for (int32_t i = 0; i < n; ++i) {
            buf[i] = sel(mask, filterStep(s, buf[i]), buf[i]);
        }
        scatterFilter(g, mask & s.mode.active, s, distortionFilter);
    }
}

// ---- Amplitude ramp -----------------------------------------------------------------

// The amplitude ramp, and each voice's samples out of the interleaved lanes.
void renderAmplitude(const Lanes& g, vf* buf, float* const* outs, int32_t n) {
    vf amplitude = gather<vf>(g, [](Voice& v) -> float& { return v.amplitude; });
    const vf step = gather<vf>(g, [](Voice& v) -> float& { return v.amplitudeStep; });
    int32_t done = 0;
    // A lane's worth of rows at a time through registers: the ramp, then a
    // transposition that leaves each voice's samples in one vector for one store.
    for (; done + W <= n; done += W) {
        vf v[W];
        for (int r = 0; r < W; ++r) {
            v[r] = buf[done + r] * amplitude;
            amplitude += step;
        }
        transposeRows(v);
        for (int l = 0; l < g.count; ++l) {
            if (outs[l] != nullptr) {
                store(outs[l] + done, v[l]);
            }
        }
    }
    for (int32_t i = done; i < n; ++i) {
        buf[i] = buf[i] * amplitude;
        amplitude += step;
    }
    scatter(g, g.active, amplitude, [](Voice& v) -> float& { return v.amplitude; });
    // The rest: plain loads and stores beat extracting lanes from registers.
    const float* samples = reinterpret_cast<const float*>(buf);
    for (int l = 0; l < g.count; ++l) {
        float* out = outs[l];
        if (out == nullptr) {
            continue;
        }
        for (int32_t i = done; i < n; ++i) {
            out[i] = samples[i * W + l];
        }
    }
}

void renderFilterGroups(const Lanes* g, int groups, vf (*buf)[kLaneBlockCapacity], int32_t n) {
    if (groups == 2) {
        renderFiltersPair(g[0], buf[0], g[1], buf[1], n);
    } else {
        renderFilters(g[0], buf[0], n);
    }
}

} // namespace

void renderGroup(Voice* const* voices, float* const* outs, int count, int32_t n) {
    Lanes g[2];
    const int groups = setUpGroups(g, voices, count);
    alignas(64) vf buf[2][kLaneBlockCapacity];
    for (int k = 0; k < groups; ++k) {
        for (int32_t i = 0; i < n; ++i) {
            buf[k][i] = splat<vf>(0.0f);
        }
    }
#if MINNOW_LANE_WIDTH == 16
    renderOscillatorsPacked(g, groups, buf[0], buf[1], n);
#else
    for (int k = 0; k < groups; ++k) {
        renderOscillators(g[k], buf[k], n);
    }
#endif
    renderFilterGroups(g, groups, buf, n);
    for (int k = 0; k < groups; ++k) {
        renderDistortion(g[k], buf[k], n);
        renderAmplitude(g[k], buf[k], outs + k * W, n);
    }
}

} // namespace MINNOW_ISA
} // namespace minnow
