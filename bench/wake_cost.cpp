// What a wake-up alone costs on this machine: a thread that does nothing but wait
// on the feeder's wake event with a timeout, as the feeder does between refills,
// measured from its own /proc/thread-self/schedstat (nanoseconds on the processor).
// This is the floor under any thread that must wake that often, whatever it does
// once awake; on a virtual machine it can be a large part of the player's load.
//
//     build/bench/wake_cost [seconds per timeout] [timeout ms ...]
//     build/bench/wake_cost 20 43 93
#include "audio/wake_event.h"

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

double threadCpuNs() {
    std::FILE* f = std::fopen("/proc/thread-self/schedstat", "r");
    if (f == nullptr) {
        return -1.0;
    }
    double ns = -1.0;
    if (std::fscanf(f, "%lf", &ns) != 1) {
        ns = -1.0;
    }
    std::fclose(f);
    return ns;
}

} // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    std::vector<int> timeouts;
    for (int i = 2; i < argc; ++i) {
        timeouts.push_back(std::atoi(argv[i]));
    }
    if (timeouts.empty()) {
        timeouts = {43, 93};
    }
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: wake_cost [seconds > 0] [timeout ms ...]\n");
        return 2;
    }
    for (const int ms : timeouts) {
        if (ms <= 0) {
            continue;
        }
        const int wakes = seconds * 1000 / ms;
        double spent = 0.0;
        std::thread waiter([&] {
            minnow::WakeEvent event;
            event.open();
            const double start = threadCpuNs();
            for (int i = 0; i < wakes; ++i) {
                event.wait(ms);
            }
            spent = threadCpuNs() - start;
            event.close();
        });
        waiter.join();
        std::printf("%4d ms timeout: %5d wakes, %6.1f us of CPU per wake, %.3f %% of one core\n",
                    ms, wakes, spent / wakes / 1000.0, spent / (seconds * 1e9) * 100.0);
    }
    return 0;
}
