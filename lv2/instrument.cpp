// minnow as an LV2 instrument: MIDI in, the engine's stereo frames out. Events are
// turned into engine events by the same code that builds a song from a MIDI file
// and handed to the engine in the order the player hands them, on the frame they
// fall on; the engine keeps its own block grid from activation, whatever lengths
// the host runs. Sounds come from a patch file read and checked on the worker
// thread, or from the General MIDI bank; the audio thread never allocates, locks,
// touches a file or logs.
#include "lv2/instrument_ports.h"
#include "lv2/live_events.h"
#include "lv2/sounds.h"

#include "synth/engine.h"
#include "synth/lane_kernels.h"
#include "synth/units/seed.h"
#include "tools/compose/engine_events.h"
#include "tools/files/file_io.h"
#include "tools/gm/gm_events.h"
#include "tools/gm/gm_song.h"

#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/log/logger.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace minnow::lv2 {

namespace {

// The engine is one record per process, so one instance at a time plays it.
std::atomic<bool> engineTaken{false};

// Paths are copied into a fixed-size request, so a usable path has fewer than this many bytes,
// which leaves room for its terminator; longer paths are ignored.
constexpr uint32_t kMaxPath = 4096;
// render hands the engine at most this many frames at a time, interleaved stereo in scratch_, and
// then splits them into the two output ports.
constexpr uint32_t kScratchFrames = 256;
constexpr int kMinRate = 8000;
constexpr int kMaxRate = 96000; // the engine's block capacity bounds the rate

// URIDs are mapped once in init, after instantiate has made sure the map feature is present; every
// later check of an atom type or key compares against these numbers.
struct Uris {
    LV2_URID midiEvent, atomObject, atomPath, atomString, atomBool, atomUrid;
    LV2_URID patchSet, patchProperty, patchValue;
    LV2_URID patchFile, savePatches, patchText, generalMidi;

    explicit Uris(LV2_URID_Map* map) {
        auto m = [map](const char* uri) { return map->map(map->handle, uri); };
        midiEvent = m(LV2_MIDI__MidiEvent);
        atomObject = m(LV2_ATOM__Object);
        atomPath = m(LV2_ATOM__Path);
        atomString = m(LV2_ATOM__String);
        atomBool = m(LV2_ATOM__Bool);
        atomUrid = m(LV2_ATOM__URID);
        patchSet = m(LV2_PATCH__Set);
        patchProperty = m(LV2_PATCH__property);
        patchValue = m(LV2_PATCH__value);
        patchFile = m(kPatchFileUri);
        savePatches = m(kSavePatchesUri);
        patchText = m(kPatchTextUri);
        generalMidi = m(kGeneralMidiUri);
    }
};

// What the audio thread asks of the worker; copied by the host, so fixed-size.
struct WorkRequest {
    // Retire sends only the fields before path. Load and Save send the path's used bytes plus its
    // terminator, so the worker can check the size it receives against the header.
    enum Kind : uint32_t { Load, Save, Retire } kind;
    Sounds* sounds; // Save: the sounds to write; Retire: sounds no longer played
    uint32_t pathLength;
    char path[kMaxPath];
};

// Passes ownership of freshly parsed sounds from the worker back to the audio thread as a bare
// pointer.
struct WorkResponse {
    Sounds* loaded;
};

// Rounds a control value to the nearest byte within 0..high. For example, 63.6 with high 127 gives
// 64, and -3 gives 0.
uint8_t byteOf(float value, int high) {
    const float clamped = std::min(std::max(value, 0.0f), static_cast<float>(high));
    return static_cast<uint8_t>(static_cast<int>(clamped + 0.5f));
}

class Instrument final : public tool::EngineEventSink {
  public:
    // Only map is required, and instantiate refuses an instance without it. schedule_ and log_ may
    // stay null; the code that needs the worker checks schedule_ first.
    Instrument(const LV2_Feature* const* features, int sampleRate) : rate_(sampleRate) {
        for (int i = 0; features != nullptr && features[i] != nullptr; ++i) {
            const char* uri = features[i]->URI;
            if (std::strcmp(uri, LV2_URID__map) == 0) {
                map_ = static_cast<LV2_URID_Map*>(features[i]->data);
            } else if (std::strcmp(uri, LV2_WORKER__schedule) == 0) {
                schedule_ = static_cast<LV2_Worker_Schedule*>(features[i]->data);
            } else if (std::strcmp(uri, LV2_LOG__log) == 0) {
                log_ = static_cast<LV2_Log_Log*>(features[i]->data);
            }
        }
        lv2_log_logger_init(&logger_, map_, log_);
        ports_.fill(nullptr);
    }

    bool hasMap() const { return map_ != nullptr; }

    // Runs only after the rate and one-instance checks pass. A new instance therefore plays the
    // General MIDI bank until a patch file or a restore replaces it.
    void init() {
        uris_.emplace(map_);
        setSounds(Sounds::GeneralMidi(tool::GmBank()));
    }

    // Port indices from kPortCount up are ignored.
    void connect(uint32_t port, void* data) {
        if (port < kPortCount) {
            ports_[port] = data;
        }
    }

    // Only marks a fresh start; the audio thread does the actual restart at the next run.
    void activate() { restart_ = true; }
    void run(uint32_t frames);
    void log(const char* message) { lv2_log_error(&logger_, "%s", message); }

    // Worker thread; the response comes back on the audio thread.
    LV2_Worker_Status work(LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle,
                           uint32_t size, const void* data);
    void workResponse(uint32_t size, const void* data);

    LV2_State_Status save(LV2_State_Store_Function store, LV2_State_Handle handle);
    LV2_State_Status restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle);

    // The engine events of the MIDI messages, into the frame's list; programs
    // become the slots of the sounds.
    void note(int channel, uint8_t key, uint8_t velocity) override {
        frame_.note(channel, key, velocity);
    }
    // busy marks every slot that some channel is on. Because channelSlot_ starts at zero, slot 0
    // counts as busy from the start. The engine receives the chosen slot, not the MIDI program.
    // The channel remembers its slot so that a later program on another channel cannot take it.
    void program(int channel, uint8_t patch) override {
        bool busy[kSlots] = {};
        for (int slot : channelSlot_) {
            busy[slot] = true;
        }
        const int slot = sounds_->assignSlot(patch, busy);
        if (slot == kNoSlot) {
            return; // a program the sounds do not have: render would refuse the file
        }
        channelSlot_[channel] = slot;
        frame_.program(channel, static_cast<uint8_t>(slot));
    }
    void controller(int channel, uint8_t number, uint8_t value) override {
        frame_.controller(channel, number, value);
    }
    void pitchBend(int channel, uint8_t first, uint8_t second) override {
        frame_.pitchBend(channel, first, second);
    }

  private:
    // A control port the host has not connected reads as 0.
    float control(uint32_t port) const {
        return ports_[port] != nullptr ? *static_cast<const float*>(ports_[port]) : 0.0f;
    }
    // Non-positive values and NaN give seed 0. Larger values are truncated and capped at 16777215;
    // for example, 42.9 gives 42.
    uint32_t seed() const {
        const float v = control(kSeedPort);
        return v > 0.0f ? static_cast<uint32_t>(std::min(v, 16777215.0f)) : 0;
    }
    // Turns the 1..16 control into a channel index 0..15, clamping values outside that range. For
    // example, 0 gives 0 and 16.7 gives 15.
    int editChannel() const {
        return std::min(std::max(static_cast<int>(control(kEditChannelPort)), 1), 16) - 1;
    }

    // Publishes the new sounds to save() with release order, after sounds_ already holds them.
    void setSounds(std::unique_ptr<Sounds> sounds) {
        sounds_ = std::move(sounds);
        current_.store(sounds_.get(), std::memory_order_release);
    }

    void start();
    void midi(const uint8_t* message, uint32_t size);
    void patchSet(const LV2_Atom_Object* object);
    void editParameters();
    void render(float* left, float* right, uint32_t frames);

    // Ownership of the old sounds passes to the worker, which keeps them in retired_. This happens
    // only when scheduling succeeds.
    void retire(std::unique_ptr<Sounds> sounds) {
        if (schedule_ == nullptr) {
            return; // never happens: only the worker brings new sounds
        }
        WorkRequest request{};
        request.kind = WorkRequest::Retire;
        request.sounds = sounds.get();
        if (schedule_->schedule_work(schedule_->handle, offsetof(WorkRequest, path), &request) ==
            LV2_WORKER_SUCCESS) {
            sounds.release();
        }
    }

    LV2_URID_Map* map_ = nullptr;
    LV2_Worker_Schedule* schedule_ = nullptr;
    LV2_Log_Log* log_ = nullptr;
    LV2_Log_Logger logger_{};
    std::optional<Uris> uris_;
    int rate_;
    std::array<void*, kPortCount> ports_;

    std::unique_ptr<Sounds> sounds_;         // the audio thread's
    std::atomic<Sounds*> current_{nullptr};  // the same, for state saves on other threads
    std::unique_ptr<Sounds> pending_;        // from the worker, played from the next run
    // Sounds no longer played, kept until the instance goes: a state save on another
    // thread may still be reading them. Worker and instantiation threads only.
    std::mutex retiredLock_;
    std::vector<std::unique_ptr<Sounds>> retired_;

    // Events that fall on the current frame; each is flushed before the next stretch of rendering.
    FrameEvents frame_;
    // Present only on the General MIDI bank, where it translates messages with that bank's layout.
    // Without it, PatchBankEvents maps messages directly.
    std::optional<tool::GmTranslator> gm_;
    // The slot each engine channel plays, so that program can tell which slots are in use.
    std::array<int, kEngineChannels> channelSlot_{};
    bool restart_ = true;
    // The seed the engine was started with; a different control value makes the next run restart
    // the engine.
    uint32_t seedPlaying_ = 0;
    // The channel the parameter controls last edited. The initial -1 makes the first run adopt the
    // controls.
    int editPlaying_ = -1;
    // Set at construction and after a restore, so that the next run takes the parameter controls
    // as they stand.
    bool adoptControls_ = true;
    // The last value read from each parameter control; only a change from this value edits the
    // patch.
    std::array<float, kPatchParameterCount> controlsSeen_{};
    float scratch_[2 * kScratchFrames];
};

// The engine from its first frame, as render starts a song: seeds fixed, the
// engine initialised when the song is loaded and again when it starts (the second
// draw of seeds is the one heard), then the sounds' globals and, on the General
// MIDI bank, the start values of every channel at frame 0.
void Instrument::start() {
    seedPlaying_ = seed();
    useFixedSeeds(seedPlaying_);
    engineInit(sounds_->bank(), rate_);
    engineInit(sounds_->bank(), rate_);
    engineSetGlobals(sounds_->globals());
    frame_.clear();
    frame_.setReplaceRepeats(sounds_->generalMidi());
    // Every channel counts as being on slot 0 again, which matches program 0, the program every
    // channel starts on.
    channelSlot_.fill(0);
    gm_.reset();
    if (sounds_->generalMidi()) {
        gm_.emplace(tool::LiveGmLayout());
        // Emits the bank's start values through this sink into frame_; run flushes them before it
        // renders frame 0.
        gm_->start(*this);
    }
    restart_ = false;
}

void Instrument::midi(const uint8_t* message, uint32_t size) {
    uint8_t which = 0;
    uint8_t value = 0;
    // A system exclusive message that the General MIDI translator understands goes to it as a
    // system message. On a patch-file bank gm_ is empty, and such messages are dropped below.
    if (size > 1 && message[0] == tool::kSystemMessage && gm_ &&
        tool::ReadGeneralMidiSysex(message + 1, size - 1, which, value)) {
        gm_->message(tool::kSystemMessage, which, value, *this);
        return;
    }
    if (size < 1 || message[0] < 0x80 || message[0] >= 0xF0) {
        return; // other system messages reach neither a song nor the engine
    }
    const int kind = message[0] >> 4;
    // Program change (0xC) and channel pressure (0xD) carry one data byte; every other channel
    // message carries two. For example, 0xC3 0x05 needs 2 bytes and passes with second set to 0,
    // while 0x93 0x40 on its own is dropped.
    const uint32_t needed = kind == 0xC || kind == 0xD ? 2 : 3;
    if (size < needed || message[1] >= 0x80 || (needed == 3 && message[2] >= 0x80)) {
        return;
    }
    const uint8_t second = needed == 3 ? message[2] : 0;
    if (gm_) {
        gm_->message(message[0], message[1], second, *this);
    } else {
        tool::PatchBankEvents(message[0], message[1], second, *this);
    }
}

// Turns a patch:Set of the patch-file or save parameter into a worker request. Any other property,
// a non-path value, or a missing worker is ignored.
void Instrument::patchSet(const LV2_Atom_Object* object) {
    const LV2_Atom* property = nullptr;
    const LV2_Atom* value = nullptr;
    lv2_atom_object_get(object, uris_->patchProperty, &property, uris_->patchValue, &value, 0);
    if (property == nullptr || property->type != uris_->atomUrid || value == nullptr ||
        value->type != uris_->atomPath || schedule_ == nullptr) {
        return;
    }
    const LV2_URID key = reinterpret_cast<const LV2_Atom_URID*>(property)->body;
    if (key != uris_->patchFile && key != uris_->savePatches) {
        return;
    }
    WorkRequest request;
    request.kind = key == uris_->patchFile ? WorkRequest::Load : WorkRequest::Save;
    // Save writes the sounds that are playing now; Load does not use this pointer.
    request.sounds = sounds_.get();
    const auto* text = static_cast<const char*>(LV2_ATOM_BODY_CONST(value));
    // The length runs to the first NUL, bounded by the atom's size and by kMaxPath. An empty path
    // is refused, and so is a length of kMaxPath, which leaves no room for the terminator.
    request.pathLength = static_cast<uint32_t>(strnlen(text, std::min(value->size, kMaxPath)));
    if (request.pathLength == 0 || request.pathLength >= kMaxPath) {
        return;
    }
    std::memcpy(request.path, text, request.pathLength);
    request.path[request.pathLength] = '\0';
    // Only the header and the path's used bytes are sent, so the uninitialised rest of path never
    // reaches the worker.
    schedule_->schedule_work(schedule_->handle,
                             static_cast<uint32_t>(offsetof(WorkRequest, path)) + request.pathLength + 1,
                             &request);
}

// A control that moved since the last run sets that parameter of the patch the
// edit channel plays. Controls only show what was last set: after a restore or a
// new edit channel they are taken as they stand and change nothing.
void Instrument::editParameters() {
    const int channel = editChannel();
    bool adopt = adoptControls_ || channel != editPlaying_;
    adoptControls_ = false;
    editPlaying_ = channel;
    // Looks up the patch behind the slot that the edit channel's engine control is on. This is
    // kNoSlot when that slot holds no patch, and then the controls are only recorded.
    const int patch = sounds_->slotPatch(engine.controls[channel].program());
    bool changed = false;
    for (int i = 0; i < kPatchParameterCount; ++i) {
        const float v = control(kFirstParameterPort + static_cast<uint32_t>(i));
        // NaN is skipped without being recorded, so a later real value still counts as a change.
        if (v == controlsSeen_[i] || std::isnan(v)) {
            continue;
        }
        controlsSeen_[i] = v;
        if (adopt || patch == kNoSlot) {
            continue;
        }
        // Polyphony takes values 0..255; the other parameter bytes take 0..127.
        const int high = i == kPolyphonyParameter ? 255 : 127;
        sounds_->setParameter(patch, i, byteOf(v, high));
        changed = true;
    }
    if (changed) {
        // The channel strips rebuild from their patch only when it looks changed;
        // the voices rebuild at every block anyway.
        for (ChannelUpdateInputs& inputs : engine.channelInputs) {
            inputs.valid = 0;
        }
    }
}

// Works in chunks no larger than the scratch buffer; for example, 600 frames become 256, 256 and
// 88.
void Instrument::render(float* left, float* right, uint32_t frames) {
    while (frames > 0) {
        const uint32_t n = std::min(frames, kScratchFrames);
        engineRender(scratch_, n);
        for (uint32_t i = 0; i < n; ++i) {
            left[i] = scratch_[2 * i];
            right[i] = scratch_[2 * i + 1];
        }
        left += n;
        right += n;
        frames -= n;
    }
}

void Instrument::run(uint32_t frames) {
    auto* left = static_cast<float*>(ports_[kLeftPort]);
    auto* right = static_cast<float*>(ports_[kRightPort]);
    if (left == nullptr || right == nullptr) {
        return;
    }
    // New sounds from the worker take over only at the start of a block, and the engine restarts
    // on them at frame 0. The old sounds go to the worker to be kept.
    if (pending_) {
        std::unique_ptr<Sounds> old = std::move(sounds_);
        setSounds(std::move(pending_));
        retire(std::move(old));
        restart_ = true;
    }
    if (restart_ || seed() != seedPlaying_) {
        start();
    }
    // Controls are read once per run, before any event, so an edit applies from this block's first
    // frame.
    editParameters();

    uint32_t done = 0;
    const auto* sequence = static_cast<const LV2_Atom_Sequence*>(ports_[kControlPort]);
    if (sequence != nullptr) {
        LV2_ATOM_SEQUENCE_FOREACH(sequence, event) {
            // Event times are clamped to done..frames, so out-of-order or out-of-range timestamps
            // never render backwards or past the block. Events on the same frame gather in frame_.
            const auto at = static_cast<uint32_t>(
                std::min<int64_t>(std::max<int64_t>(event->time.frames, done), frames));
            // The events gathered so far fall on frame done: flush them, then render up to this
            // event. For example, events at 0, 0 and 100 in a 256-frame block give one flush and
            // 100 frames, then a second flush and the last 156 frames.
            if (at > done) {
                frame_.flush();
                render(left + done, right + done, at - done);
                done = at;
            }
            if (event->body.type == uris_->midiEvent) {
                midi(static_cast<const uint8_t*>(LV2_ATOM_BODY_CONST(&event->body)), event->body.size);
            } else if (event->body.type == uris_->atomObject) {
                const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&event->body);
                if (object->body.otype == uris_->patchSet) {
                    patchSet(object);
                }
            }
        }
    }
    // Flushes the events on the last stamped frame, and renders the rest of the block even when no
    // events came.
    frame_.flush();
    render(left + done, right + done, frames - done);
}

LV2_Worker_Status Instrument::work(LV2_Worker_Respond_Function respond,
                                   LV2_Worker_Respond_Handle handle, uint32_t size,
                                   const void* data) {
    // Retire needs only the header. It adds the pointer to retired_ under the lock, because
    // restore also adds to that list.
    if (size < offsetof(WorkRequest, path)) {
        return LV2_WORKER_ERR_UNKNOWN;
    }
    WorkRequest request;
    std::memcpy(&request, data, std::min<size_t>(size, sizeof request));
    if (request.kind == WorkRequest::Retire) {
        std::lock_guard<std::mutex> hold(retiredLock_);
        retired_.emplace_back(request.sounds);
        return LV2_WORKER_SUCCESS;
    }
    // Load and Save need at least one path byte besides the header. The path is terminated again
    // from its length rather than relying on the sent bytes.
    if (size <= offsetof(WorkRequest, path) || request.pathLength >= kMaxPath) {
        return LV2_WORKER_ERR_UNKNOWN;
    }
    request.path[request.pathLength] = '\0';
    const std::string path(request.path, request.pathLength);
    try {
        if (request.kind == WorkRequest::Save) {
            tool::WriteFileAtomically(path, request.sounds->text());
            lv2_log_note(&logger_, "minnow: wrote the sounds to %s\n", path.c_str());
            return LV2_WORKER_SUCCESS;
        }
        // The file is read with a size limit and parsed here, off the audio thread. A read or
        // parse failure throws, and the playing sounds are left alone.
        const std::vector<uint8_t> bytes = tool::ReadFile(path, tool::kMaxSourceBytes);
        std::unique_ptr<Sounds> loaded =
            Sounds::FromText({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
        WorkResponse response{loaded.get()};
        // The host copies the response. Ownership passes to workResponse only if the host accepts
        // it; otherwise loaded frees the sounds here.
        if (respond(handle, sizeof response, &response) == LV2_WORKER_SUCCESS) {
            loaded.release();
        }
        return LV2_WORKER_SUCCESS;
    } catch (const tool::PatchTextError& e) {
        lv2_log_error(&logger_, "minnow: %s:%d:%d: %s; the sounds stay as they were\n",
                      path.c_str(), e.line(), e.column(), e.what());
    } catch (const std::exception& e) {
        lv2_log_error(&logger_, "minnow: %s: %s%s\n", path.c_str(), e.what(),
                      request.kind == WorkRequest::Load ? "; the sounds stay as they were" : "");
    }
    return LV2_WORKER_ERR_UNKNOWN;
}

// Runs on the audio thread and holds the loaded sounds in pending_ until the next run. If an
// earlier load has not yet been taken up, that load is retired and the newer one wins.
void Instrument::workResponse(uint32_t size, const void* data) {
    if (size != sizeof(WorkResponse)) {
        return;
    }
    WorkResponse response;
    std::memcpy(&response, data, sizeof response);
    if (pending_) {
        retire(std::move(pending_));
    }
    pending_.reset(response.loaded);
}

// May run off the audio thread, so it reads the sounds through current_ rather than sounds_.
LV2_State_Status Instrument::save(LV2_State_Store_Function store, LV2_State_Handle handle) {
    const Sounds* sounds = current_.load(std::memory_order_acquire);
    if (sounds == nullptr) {
        return LV2_STATE_ERR_UNKNOWN;
    }
    const std::string text = sounds->text();
    const int32_t generalMidi = sounds->generalMidi() ? 1 : 0;
    const uint32_t flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
    // The text is stored with its terminating NUL, and the flag as a 32-bit boolean; both are
    // marked plain data and portable.
    LV2_State_Status status =
        store(handle, uris_->patchText, text.c_str(), text.size() + 1, uris_->atomString, flags);
    if (status == LV2_STATE_SUCCESS) {
        status = store(handle, uris_->generalMidi, &generalMidi, sizeof generalMidi,
                       uris_->atomBool, flags);
    }
    return status;
}

LV2_State_Status Instrument::restore(LV2_State_Retrieve_Function retrieve,
                                     LV2_State_Handle handle) {
    size_t size = 0;
    uint32_t type = 0;
    uint32_t flags = 0;
    const void* text = retrieve(handle, uris_->patchText, &size, &type, &flags);
    if (text == nullptr) {
        return LV2_STATE_SUCCESS; // nothing saved: the sounds stay
    }
    if (type != uris_->atomString) {
        lv2_log_error(&logger_, "minnow: saved sounds of an unknown type; the sounds stay\n");
        return LV2_STATE_ERR_BAD_TYPE;
    }
    bool generalMidi = false;
    size_t flagSize = 0;
    const void* flag = retrieve(handle, uris_->generalMidi, &flagSize, &type, &flags);
    // A missing or malformed flag reads as false, which means a patch-file bank.
    if (flag != nullptr && type == uris_->atomBool && flagSize == sizeof(int32_t)) {
        int32_t value = 0;
        std::memcpy(&value, flag, sizeof value);
        generalMidi = value != 0;
    }
    const auto* chars = static_cast<const char*>(text);
    // Bounded by the stored size, because the stored bytes need not end in a NUL.
    const size_t length = strnlen(chars, size);
    try {
        // Parsing happens before anything changes, so a bad state leaves the current sounds
        // playing.
        std::unique_ptr<Sounds> sounds = Sounds::FromState({chars, length}, generalMidi);
        {
            std::lock_guard<std::mutex> hold(retiredLock_);
            // The replaced sounds are kept rather than freed, because a save on another thread may
            // still be reading them through current_.
            retired_.push_back(std::move(sounds_));
        }
        setSounds(std::move(sounds));
        // A load still waiting is dropped in favour of the restored state. restart_ and
        // adoptControls_ make the next run start the engine afresh and take the controls as they
        // stand.
        pending_.reset();
        restart_ = true;
        adoptControls_ = true;
        return LV2_STATE_SUCCESS;
    } catch (const tool::PatchTextError& e) {
        lv2_log_error(&logger_, "minnow: saved sounds:%d:%d: %s; the sounds stay as they were\n",
                      e.line(), e.column(), e.what());
    } catch (const std::exception& e) {
        lv2_log_error(&logger_, "minnow: saved sounds: %s; the sounds stay as they were\n",
                      e.what());
    }
    return LV2_STATE_ERR_UNKNOWN;
}

Instrument* self(LV2_Handle handle) { return static_cast<Instrument*>(handle); }

LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*,
                       const LV2_Feature* const* features) {
    // The host's rate is rounded to whole hertz; for example, 44099.6 becomes 44100.
    const auto sampleRate = static_cast<int>(std::lround(rate));
    try {
        auto instrument = std::make_unique<Instrument>(features, sampleRate);
        if (!instrument->hasMap()) {
            return nullptr;
        }
        if (sampleRate < kMinRate || sampleRate > kMaxRate) {
            instrument->log("minnow: plays at 8,000 to 96,000 Hz only\n");
            return nullptr;
        }
        bool taken = false;
        // Claims the engine for this instance; the flag is released in cleanup, or here if init
        // throws.
        if (!engineTaken.compare_exchange_strong(taken, true)) {
            instrument->log("minnow: one instance per host process; this one is not made\n");
            return nullptr;
        }
        // Lane kernels are chosen once per process, when the first instance is made.
        static const bool lanes = [] {
            laneKernelsUse(kAllLaneKernels);
            return true;
        }();
        (void)lanes;
        try {
            instrument->init();
        } catch (...) {
            engineTaken.store(false);
            throw;
        }
        return instrument.release();
    } catch (const std::exception&) {
        return nullptr;
    }
}

// The engine flag is released only after the instance is deleted, so a new instance can claim the
// engine only once this one is gone.
void cleanup(LV2_Handle handle) {
    delete self(handle);
    engineTaken.store(false);
}

const void* extensionData(const char* uri) {
    static const LV2_State_Interface state = {
        [](LV2_Handle h, LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t,
           const LV2_Feature* const*) { return self(h)->save(store, handle); },
        [](LV2_Handle h, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle, uint32_t,
           const LV2_Feature* const*) { return self(h)->restore(retrieve, handle); },
    };
    // The worker interface has no end-of-run hook.
    static const LV2_Worker_Interface worker = {
        [](LV2_Handle h, LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle,
           uint32_t size, const void* data) { return self(h)->work(respond, handle, size, data); },
        [](LV2_Handle h, uint32_t size, const void* data) {
            self(h)->workResponse(size, data);
            return LV2_WORKER_SUCCESS;
        },
        nullptr,
    };
    if (std::strcmp(uri, LV2_STATE__interface) == 0) {
        return &state;
    }
    if (std::strcmp(uri, LV2_WORKER__interface) == 0) {
        return &worker;
    }
    return nullptr;
}

// Deactivate does nothing; activate only flags a restart.
const LV2_Descriptor descriptor = {
    kPluginUri,
    instantiate,
    [](LV2_Handle h, uint32_t port, void* data) { self(h)->connect(port, data); },
    [](LV2_Handle h) { self(h)->activate(); },
    [](LV2_Handle h, uint32_t frames) { self(h)->run(frames); },
    [](LV2_Handle) {},
    cleanup,
    extensionData,
};

} // namespace

} // namespace minnow::lv2

// The library holds a single plugin, at index 0.
LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? &minnow::lv2::descriptor : nullptr;
}
