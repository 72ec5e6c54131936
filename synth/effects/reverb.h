// The global reverberator: per side four damped combs with alternating input signs, two
// all-passes in series and an output low-cut, fed from the mono reverb bus.
#pragma once

#include <cstdint>

namespace minnow {

// All four on the 0..128 parameter scale.
struct ReverbParams {
    float time;      // decay; 63 keeps the loop gains at their base values
    float highCut;   // damping inside the comb loops: 128 none, 0 loops frozen
    float lowCut;    // output low-cut coefficient (lowCut / 128)^4; 0 = no cut
    float inputGain; // input scale inputGain / 128
};

// Loop lengths in samples, in the order of ReverbState::positions: left combs 1-4,
// left all-passes 1-2, right combs 1-4, right all-passes 1-2. The two sides differ only
// here, which decorrelates them.
inline constexpr int32_t kReverbLineCount = 12;
inline constexpr int32_t kReverbLengths[kReverbLineCount] = {1309, 1635, 1811, 1926, 220, 74,
                                                             1327, 1631, 1833, 1901, 205, 77};

struct ReverbState {
    // Coefficients.
    float loopGain[6]; // comb 1-4 feedback gains, then all-pass 1 and 2 coefficients
    float inputScale;
    float damp;       // comb low-pass coefficient
    float outCutCoef; // output low-cut coefficient
    // Signal state, from here to the end of the record.
    int32_t positions[kReverbLineCount];
    float combState[8]; // left 1-4, right 1-4
    float outCutState[2];
    float combLeft1[kReverbLengths[0]];
    float combLeft2[kReverbLengths[1]];
    float combLeft3[kReverbLengths[2]];
    float combLeft4[kReverbLengths[3]];
    float allPassLeft1[kReverbLengths[4]];
    float allPassLeft2[kReverbLengths[5]];
    float combRight1[kReverbLengths[6]];
    float combRight2[kReverbLengths[7]];
    float combRight3[kReverbLengths[8]];
    float combRight4[kReverbLengths[9]];
    float allPassRight1[kReverbLengths[10]];
    float allPassRight2[kReverbLengths[11]];
    // The reset's bookkeeping, cleared with the signal state: frames since a value of
    // normal size was last stored (counted in whole render calls, up to the longest
    // line), and whether anything nonzero was stored since the last clear.
    int32_t quietFrames;
    int32_t holdsValues;

    // Zeroes the whole record, coefficients included.
    void init();
    // Computes the coefficients; never touches the signal state.
    void set(const ReverbParams& p);
    // Zeroes the signal state (positions, filter states, lines); keeps the coefficients.
    void clear();
    // Reads `frames` mono samples from `bus` and adds the reverberation to the
    // interleaved stereo frames of `stereoOut`. Once no value of normal size (2^-126
    // or more) has been stored for as long as the longest line, so that the network
    // holds nothing but subnormal numbers and zeros, the state is cleared after the
    // call.
    void render(const float* bus, float* stereoOut, int32_t frames);
};

} // namespace minnow
