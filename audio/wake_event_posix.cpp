// The wake event on Linux: an eventfd, so that neither side takes a lock.
#include "audio/wake_event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace minnow {

void WakeEvent::open() {
    const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    handle_.store(fd >= 0 ? fd : kNone, std::memory_order_release);
}

void WakeEvent::close() {
    const intptr_t fd = handle_.exchange(kNone, std::memory_order_acq_rel);
    if (fd != kNone) {
        ::close(static_cast<int>(fd));
    }
}

void WakeEvent::signal() {
    const intptr_t fd = handle_.load(std::memory_order_acquire);
    if (fd != kNone) {
        const uint64_t one = 1;
        if (write(static_cast<int>(fd), &one, sizeof one) < 0) {
            // Already signalled to the limit: the feeder wakes anyway.
        }
    }
}

void WakeEvent::wait(int timeoutMs) {
    // poll() skips a negative descriptor and just waits.
    pollfd waitFor{};
    waitFor.fd = static_cast<int>(handle_.load(std::memory_order_acquire));
    waitFor.events = POLLIN;
    if (poll(&waitFor, 1, timeoutMs) > 0 && (waitFor.revents & POLLIN) != 0) {
        uint64_t count = 0;
        if (read(waitFor.fd, &count, sizeof count) < 0) {
            // Taken by nobody else; a failed read only means a spurious wake.
        }
    }
}

} // namespace minnow
