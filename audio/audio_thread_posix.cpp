// Audio threads on POSIX systems: blocked signals, real-time priority, a patient
// join.
#include "audio/audio_thread.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <pthread.h>
#include <sched.h>

namespace minnow {

namespace {

static_assert(sizeof(pthread_t) <= sizeof(uintptr_t), "a thread id fits the handle");

// SCHED_FIFO priorities: the device's pump outranks the feeder.
constexpr int kFeederPriority = 10;
constexpr int kDevicePumpPriority = 12;

pthread_t idOf(const AudioThread& thread) {
    return static_cast<pthread_t>(thread.handle);
}

} // namespace

bool StartAudioThread(AudioThread& thread, void* (*body)(void*), void* argument,
                      AudioThreadRole role) {
    thread.body = body;
    thread.argument = argument;
    // The new thread inherits the creator's signal mask: block everything just
    // around the creation.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    pthread_t id{};
    const bool started = pthread_create(&id, nullptr, body, argument) == 0;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (!started) {
        return false;
    }
    thread.handle = static_cast<uintptr_t>(id);
    sched_param param{};
    param.sched_priority = role == AudioThreadRole::feeder ? kFeederPriority : kDevicePumpPriority;
    if (pthread_setschedparam(id, SCHED_FIFO, &param) != 0) {
        // Without the right to real-time scheduling the thread runs at normal
        // priority; the ring's length is the margin that covers for it.
    }
    return true;
}

bool TryJoinAudioThread(AudioThread& thread, int patienceMs) {
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += patienceMs / 1000;
    deadline.tv_nsec += static_cast<long>(patienceMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return pthread_timedjoin_np(idOf(thread), nullptr, &deadline) == 0;
}

bool JoinAudioThread(AudioThread& thread, int patienceMs) {
    if (TryJoinAudioThread(thread, patienceMs)) {
        return true;
    }
    // Still running: what it uses must not be released under it, so wait on.
    pthread_join(idOf(thread), nullptr);
    return false;
}

} // namespace minnow
