// The wake event on Windows: an auto-reset event object.
#include "audio/wake_event.h"

#include <windows.h>

namespace minnow {

void WakeEvent::open() {
    const HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    handle_.store(event != nullptr ? reinterpret_cast<intptr_t>(event) : kNone,
                  std::memory_order_release);
}

void WakeEvent::close() {
    const intptr_t event = handle_.exchange(kNone, std::memory_order_acq_rel);
    if (event != kNone) {
        CloseHandle(reinterpret_cast<HANDLE>(event));
    }
}

void WakeEvent::signal() {
    const intptr_t event = handle_.load(std::memory_order_acquire);
    if (event != kNone) {
        SetEvent(reinterpret_cast<HANDLE>(event));
    }
}

void WakeEvent::wait(int timeoutMs) {
    const intptr_t event = handle_.load(std::memory_order_acquire);
    if (event == kNone) {
        Sleep(static_cast<DWORD>(timeoutMs)); // never a busy loop, event or not
        return;
    }
    // A timeout and a signal are alike to the feeder.
    WaitForSingleObject(reinterpret_cast<HANDLE>(event), static_cast<DWORD>(timeoutMs));
}

} // namespace minnow
