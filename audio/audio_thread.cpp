// Audio threads: blocked signals, raised priority, a patient join.
#include "audio/audio_thread.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <sched.h>

namespace minnow {

bool StartAudioThread(pthread_t& thread, void* (*body)(void*), void* argument, int priority) {
    // The new thread inherits the creator's signal mask: block everything just
    // around the creation.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    const bool started = pthread_create(&thread, nullptr, body, argument) == 0;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (!started) {
        return false;
    }
    sched_param param{};
    param.sched_priority = priority;
    if (pthread_setschedparam(thread, SCHED_FIFO, &param) != 0) {
        // Without the right to real-time scheduling the thread runs at normal
        // priority; the ring's length is the margin that covers for it.
    }
    return true;
}

bool TryJoinAudioThread(pthread_t thread, int patienceMs) {
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += patienceMs / 1000;
    deadline.tv_nsec += static_cast<long>(patienceMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return pthread_timedjoin_np(thread, nullptr, &deadline) == 0;
}

bool JoinAudioThread(pthread_t thread, int patienceMs) {
    if (TryJoinAudioThread(thread, patienceMs)) {
        return true;
    }
    // Still running: what it uses must not be released under it, so wait on.
    pthread_join(thread, nullptr);
    return false;
}

} // namespace minnow
