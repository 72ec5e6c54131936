// The audio output's lock: the feeder thread holds it for a whole refill, the
// client's callback included, and RunWithOutputLocked holds it for work from other
// threads. A unit of its own, so that whatever serves the output interface (the
// sound device's output, or an offline renderer's) shares the one lock.
#pragma once

#include <mutex>

namespace minnow {

std::mutex& OutputLock();

} // namespace minnow
