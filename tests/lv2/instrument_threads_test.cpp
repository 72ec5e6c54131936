// The instrument with its threads as a host runs them: the worker on a thread of
// its own, reading patch files while the audio thread plays and edits, and state
// saves from a third thread all along. Built under ThreadSanitizer too, which then
// reports any access the plugin's threads share without order.
#include "tests/lv2/lv2_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace minnow::test {
namespace {

// The property URI for a patch:Set whose value is a patch file for the plugin to load; the host
// sends it as an atom path.
constexpr char kPatchFile[] = "urn:minnow:patchFile";
constexpr char kSavePatches[] = "urn:minnow:savePatches";

std::string writeText(const std::string& name, const std::string& text) {
    const std::string path = std::string(P_tmpdir) + "/minnow-lv2-threads-" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

TEST(Lv2Threads, WorkerAndStateSavesBesideTheAudioThread) {
    const std::string good =
        writeText("good.toml", "[[patch]]\nosc1.mode = \"Pulse\"\n[[patch]]\nosc1.mode = \"Sine\"\n");
    const std::string bad = writeText("bad.toml", "[[patch]]\nosc1.mode = \"Kazoo\"\n");
    // The saved file starts empty, so any patch text read from it at the end came from a save job
    // in this run.
    const std::string saved = writeText("saved.toml", "");
    Lv2Host host(44100.0, Lv2Host::Worker::Thread);
    ASSERT_TRUE(host.loaded());
    host.activate();

    // The saver thread only reads these two atomics; the main thread sets stop, and the loop at
    // the end reads saves.
    std::atomic<bool> stop{false};
    std::atomic<int> saves{0};
    // Saves state in a loop on a third thread while the main thread runs blocks and sets controls.
    // Only saves whose text contains "[[patch]]" are counted.
    std::thread saver([&] {
        while (!stop.load()) {
            if (host.saveState().find("[[patch]]") != std::string::npos) {
                ++saves;
            }
        }
    });
    uint64_t frame = 0;
    // Moves each event's frame past the frames already played, because the host matches event
    // frames against its position since activation. For example, after 7 blocks frame is 896, so
    // SetPath(1, ...) lands at 897, which is frame 1 of the next block.
    auto play = [&](uint32_t blocks, std::vector<HostEvent> events) {
        for (HostEvent& e : events) {
            e.frame += frame;
        }
        host.run(128ull * blocks, 128, events);
        frame += 128ull * blocks;
    };
    // Indexed by round % 3, so bad is loaded in rounds 1 and 4. The check below expects exactly
    // two log lines naming Kazoo because of this.
    const std::vector<const std::string*> loads = {&good, &bad, &good};
    for (int round = 0; round < 6; ++round) {
        // These events must stay in ascending frame order, because run walks them in sequence. All
        // fall within the 512 frames of these four blocks.
        play(4, {SetPath(1, kPatchFile, *loads[round % loads.size()]),
                 Midi(3, {0x90, static_cast<uint8_t>(50 + round), 100}),
                 Midi(300, {0xC1, static_cast<uint8_t>(round % 2)}),
                 Midi(301, {0x91, 62, 90})});
        host.set("edit_channel", static_cast<float>(1 + round % 2));
        play(1, {});
        host.set("filter1_cutoff", static_cast<float>(20 + round));
        host.set("osc1_volume", static_cast<float>(100 - round));
        play(2, {SetPath(5, kSavePatches, saved)});
        // Plays single blocks until the worker's queues are empty and no job is in flight, for at
        // most 2000 blocks. Each round's load and save then finish before the next round starts.
        for (int wait = 0; host.workerBusy() && wait < 2000; ++wait) {
            play(1, {});
        }
    }
    // Plays on until at least three saves held patch text, so saves overlap audio blocks even if
    // the rounds ended first.
    while (saves.load() < 3) {
        play(1, {});
    }
    stop = true;
    saver.join();

    const std::vector<std::string> log = host.takeLog();
    int refused = 0;
    for (const std::string& line : log) {
        refused += line.find("Kazoo") != std::string::npos;
    }
    EXPECT_EQ(refused, 2);
    std::ifstream in(saved);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The last round loads good before its save. On failure, the first 400 characters of the saved
    // file are printed.
    EXPECT_NE(text.find("osc1 = { mode = \"Sine\""), std::string::npos) << text.substr(0, 400);
    for (const std::string* path : {&good, &bad, &saved}) {
        std::remove(path->c_str());
    }
}

} // namespace
} // namespace minnow::test
