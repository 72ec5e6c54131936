// A small LV2 host on lilv, as the tests meet the instrument: the built bundle is
// loaded from its folder, instantiated with a URID map, a log that keeps what it is
// told and a worker, and run in blocks of any length with MIDI and patch:Set events
// on their frames. The worker's jobs run either between blocks (in order, as a
// host's worker thread would run them while the audio thread waits for the next
// block: reproducible) or on a thread of their own, their responses delivered
// after the block during which they arrived.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace minnow::test {

struct HostEvent {
    uint64_t frame = 0;        // from activation
    std::vector<uint8_t> midi; // a MIDI message, or empty for a patch:Set
    std::string property;      // patch:Set: the parameter's URI
    std::string path;          // patch:Set: the path it is set to
};

HostEvent Midi(uint64_t frame, std::vector<uint8_t> message);
HostEvent SetPath(uint64_t frame, const std::string& property, const std::string& path);

class Lv2Host {
  public:
    enum class Worker { BetweenBlocks, Thread };
    explicit Lv2Host(double sampleRate = 44100.0, Worker worker = Worker::BetweenBlocks);
    ~Lv2Host();
    Lv2Host(const Lv2Host&) = delete;
    Lv2Host& operator=(const Lv2Host&) = delete;

    bool loaded() const; // the bundle's plugin was found and instantiated

    // Control ports by symbol; taken at the next run.
    void set(const std::string& symbol, float value);
    float get(const std::string& symbol) const;

    void activate();
    void deactivate();

    // Runs `frames` frames in blocks of `block` (the last may be shorter), the events
    // (sorted by frame) in the blocks they fall in. Returns the frames interleaved,
    // left first. With `allocations`, the allocations counted inside run are added.
    std::vector<float> run(uint64_t frames, uint32_t block, const std::vector<HostEvent>& events,
                           long* allocations = nullptr);

    // The instance's state as Turtle, as a host saves it with a session; and back.
    std::string saveState();
    bool restoreState(const std::string& turtle);

    // Jobs and responses still on their way (Worker::Thread).
    bool workerBusy();

    // What the plugin logged, one entry a message.
    std::vector<std::string> takeLog();

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

// The folder holding minnow.lv2 in this build.
std::string BundleFolder();

} // namespace minnow::test
