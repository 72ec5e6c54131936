// Path choice and grouping of voices into lanes.
#include "synth/voice_lanes.h"

#include "synth/engine.h"
#include "synth/lane_kernels.h"
#include "synth/units/numerics.h"
#include "synth/units/reference_loops.h"

namespace minnow {

namespace {

constexpr int kPathWidth[kRenderPathCount] = {1, 4, 8, 16};

// None until the program names its table: voice after voice.
const LaneKernels* kernels = nullptr;

bool processorHas(RenderPath path) {
    if (path == RenderPath::Scalar) {
        return true;
    }
    // A path the program's table lacks is as good as one the processor lacks.
    return kernels != nullptr && kernels->run[static_cast<int>(path)] != nullptr && kernels->processorHas(path);
}

RenderPath chosen = RenderPath::Scalar;

// A TriSaw or Pulse oscillator whose increment vanishes at 23-bit phase resolution
// takes the scalar unit's point-sampled branch; such a voice (a pitch far below
// hearing) is rendered voice by voice instead of blending that branch into the lanes.
bool laneCompatible(const Voice& voice) {
    for (const OscillatorState& osc : voice.oscillators) {
        const int32_t mode = osc.mode & 7;
        if ((mode == 1 || mode == 2) && phaseFraction(osc.increment) == 0.0f) {
            return false;
        }
    }
    return true;
}

// Voices whose oscillator and distortion modes agree share kernels best.
uint32_t shapeKey(const Voice& voice) {
    uint32_t key = 0;
    for (const OscillatorState& osc : voice.oscillators) {
        key = key * 8 + static_cast<uint32_t>(osc.mode & 7);
    }
    return key * 16 + static_cast<uint32_t>(voice.distortion.mode & 15);
}

} // namespace

void laneKernelsUse(const LaneKernels& table) {
    kernels = &table;
    chosen = bestRenderPath();
    referenceLoops = false;
}

bool renderPathAvailable(RenderPath path) {
    const int index = static_cast<int>(path);
    return index >= 0 && index < kRenderPathCount && processorHas(path);
}

RenderPath bestRenderPath() {
    for (int p = kRenderPathCount - 1; p > 0; --p) {
        if (processorHas(static_cast<RenderPath>(p))) {
            return static_cast<RenderPath>(p);
        }
    }
    return RenderPath::Scalar;
}

RenderPath renderPath() { return chosen; }

bool renderPathSet(RenderPath path) {
    if (!renderPathAvailable(path)) {
        return false;
    }
    chosen = path;
    referenceLoops = path == RenderPath::Scalar;
    return true;
}

void renderVoicesInLanes(Voice* const* voices, float* const* outs, int count, int32_t n) {
    const LaneGroupRun run = chosen == RenderPath::Scalar ? nullptr : kernels->run[static_cast<int>(chosen)];
    static_assert(kVoices <= 32);
    Voice* laneVoices[32];
    float* laneOuts[32];
    uint32_t keys[32];
    int lanes = 0;
    for (int k = 0; k < count; ++k) {
        if (run == nullptr || k >= 32 || !laneCompatible(*voices[k])) {
            voiceRenderMono(*voices[k], n, outs[k]);
            continue;
        }
        // Insertion by shape key, stable: the order within a group does not matter
        // to the output, only which kernels a group needs.
        const uint32_t key = shapeKey(*voices[k]);
        int at = lanes;
        while (at > 0 && keys[at - 1] > key) {
            laneVoices[at] = laneVoices[at - 1];
            laneOuts[at] = laneOuts[at - 1];
            keys[at] = keys[at - 1];
            --at;
        }
        laneVoices[at] = voices[k];
        laneOuts[at] = outs[k];
        keys[at] = key;
        ++lanes;
    }
    // A call takes up to two groups of the path's width. A wide group's arithmetic
    // costs the same however few of its lanes hold a voice, so a set that fits half
    // a group goes to the narrower path.
    int p = static_cast<int>(chosen);
    while (p > 1 && lanes <= kPathWidth[p - 1]) {
        --p;
    }
    // The oscillators run on parts of four lanes or more that hold voices of their
    // waveform, so a run of voices of one shape starts a new part of four where the
    // lanes the groups have anyway leave room for the gap; the voices after it must
    // still fit. (A gap is shorter than four lanes and follows a voice, so every
    // group's first lane holds one.)
    const int width = kPathWidth[p];
    const int capacity = (lanes + width - 1) / width * width;
    Voice* placed[32] = {};
    float* placedOuts[32] = {};
    int used = 0;
    for (int k = 0; k < lanes; ++k) {
        if (k > 0 && keys[k] != keys[k - 1]) {
            const int aligned = (used + 3) & ~3;
            if (aligned + (lanes - k) <= capacity) {
                used = aligned;
            }
        }
        placed[used] = laneVoices[k];
        placedOuts[used] = laneOuts[k];
        ++used;
    }
    const int perCall = 2 * width;
    for (int first = 0; first < used; first += perCall) {
        const int group = used - first < perCall ? used - first : perCall;
        kernels->run[p](placed + first, placedOuts + first, group, n);
    }
}

} // namespace minnow
