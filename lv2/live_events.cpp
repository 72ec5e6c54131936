// One frame's engine events in the player's order.
#include "lv2/live_events.h"

#include "synth/synth.h"

namespace minnow::lv2 {

// When the list is full the event is dropped. round counts the earlier events with the same status
// and list, that is, the same channel and kind; notes always get 0. For example, two events of
// controller 7 on one channel get rounds 0 and 1.
void FrameEvents::add(uint8_t status, uint8_t first, uint8_t second, uint8_t list) {
    if (count_ == kCapacity) {
        return;
    }
    uint16_t round = 0;
    if (list != kNotes) {
        for (int i = 0; i < count_; ++i) {
            round += events_[i].status == status && events_[i].list == list;
        }
    }
    events_[count_++] = {status, first, second, list, round};
}

void FrameEvents::note(int channel, uint8_t key, uint8_t velocity) {
    add(static_cast<uint8_t>(0x90 | channel), key, velocity, kNotes);
}

void FrameEvents::program(int channel, uint8_t program) {
    add(static_cast<uint8_t>(0xC0 | channel), program, 0, kProgram);
}

void FrameEvents::controller(int channel, uint8_t number, uint8_t value) {
    const auto status = static_cast<uint8_t>(0xB0 | channel);
    // Controller number n lands in list n, since kFirstController is 1.
    const auto list = static_cast<uint8_t>(kFirstController + number - 1);
    if (replaceRepeats_) {
        // Searching from the end overwrites the latest event of the same controller on this frame
        // in place, so the new value keeps that event's position.
        for (int i = count_ - 1; i >= 0; --i) {
            if (events_[i].status == status && events_[i].list == list) {
                events_[i].second = value;
                return;
            }
        }
    }
    add(status, number, value, list);
}

void FrameEvents::pitchBend(int channel, uint8_t first, uint8_t second) {
    add(static_cast<uint8_t>(0xE0 | channel), first, second, kPitchBend);
}

void FrameEvents::flush() {
    if (count_ == 0) {
        return;
    }
    // A stable insertion sort by round, channel and list: notes stay in the order
    // they came, and so do the events of one list across rounds.
    auto key = [this](int i) {
        const Event& e = events_[i];
        // round sits in bits 16 and up, the channel in bits 8..15 and the list in bits 0..7. For
        // example, a note on channel 1 has key 0x109, and the second event of controller 1 on
        // channel 0 has key 0x10001, so it sorts after every round-0 event.
        return static_cast<uint32_t>(e.round) << 16 | static_cast<uint32_t>(e.status & 0x0F) << 8 |
               e.list;
    };
    for (int i = 0; i < count_; ++i) {
        int j = i;
        const uint32_t k = key(i);
        // The strict comparison keeps events with equal keys in the order they arrived.
        while (j > 0 && key(order_[j - 1]) > k) {
            order_[j] = order_[j - 1];
            --j;
        }
        order_[j] = static_cast<uint16_t>(i);
    }
    uint8_t* out = buffer_.data();
    for (int i = 0; i < count_; ++i) {
        const Event& e = events_[order_[i]];
        *out++ = e.status;
        *out++ = e.first;
        // A program change carries only one data byte.
        if (e.list != kProgram) {
            *out++ = e.second;
        }
    }
    *out = kEndOfEvents;
    // buffer_ holds three bytes per event plus the end marker, which is enough for a full list.
    ProcessEvents(buffer_.data());
    count_ = 0;
}

} // namespace minnow::lv2
