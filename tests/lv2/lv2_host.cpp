// The tests' LV2 host on lilv.
#include "tests/lv2/lv2_host.h"

#include "tests/allocation_counter.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/log/log.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace minnow::test {

namespace {

constexpr char kPluginUri[] = "urn:minnow:instrument";
// 1 MiB, the size of the single buffer that every block's atom sequence is forged into.
constexpr size_t kSequenceBytes = 1 << 20;

} // namespace

std::string BundleFolder() { return MINNOW_LV2_BUNDLES; }

// A MIDI event carries its bytes in midi. fillSequence treats any event with empty midi as a
// patch:Set.
HostEvent Midi(uint64_t frame, std::vector<uint8_t> message) {
    HostEvent e;
    e.frame = frame;
    e.midi = std::move(message);
    return e;
}

HostEvent SetPath(uint64_t frame, const std::string& property, const std::string& path) {
    HostEvent e;
    e.frame = frame;
    e.property = property;
    e.path = path;
    return e;
}

// Declared ahead so load can install it as the variadic printf of the log feature.
int logPrintf(LV2_Log_Handle handle, LV2_URID type, const char* format, ...);

// The lilv world, the plugin instance and the host side of each feature the plugin receives. Every
// callback gets this object back as its handle.
struct Lv2Host::Impl {
    // Everything below that threads share: URIDs, the log, the worker's queues, the
    // control values.
    std::mutex lock;
    // Wakes the worker thread when a job is queued or when the destructor sets stopping.
    std::condition_variable wake;

    // URIDs, shared by the host and the plugin.
    std::map<std::string, LV2_URID> ids;
    // Index 0 is filled in advance, so the first URI mapped gets id 1 and 0 is never handed out as
    // a URID.
    std::vector<std::string> uris{""};
    LV2_URID_Map map{this, [](LV2_URID_Map_Handle h, const char* uri) {
                         auto* self = static_cast<Impl*>(h);
                         const AllocationCountingPause pause;
                         std::lock_guard<std::mutex> hold(self->lock);
                         // emplace inserts only an unseen URI, so a repeated URI gets its earlier
                         // id back. A new id is uris.size() before the push, which keeps ids and
                         // uris in step; the second distinct URI gets 2.
                         auto [it, added] = self->ids.emplace(uri, self->uris.size());
                         if (added) {
                             self->uris.emplace_back(uri);
                         }
                         return it->second;
                     }};
    LV2_URID_Unmap unmap{this, [](LV2_URID_Unmap_Handle h, LV2_URID id) -> const char* {
                             auto* self = static_cast<Impl*>(h);
                             std::lock_guard<std::mutex> hold(self->lock);
                             // Ids never handed out unmap to nullptr.
                             return id < self->uris.size() ? self->uris[id].c_str() : nullptr;
                         }};

    std::vector<std::string> log;
    // Its printf and vprintf are filled in by load before the plugin is instantiated with this
    // feature.
    LV2_Log_Log logFeature{this, nullptr, nullptr};

    // The worker: jobs run after each block, then their responses are delivered.
    std::deque<std::vector<uint8_t>> jobs;
    std::deque<std::vector<uint8_t>> responses;
    LV2_Worker_Schedule schedule{this, [](LV2_Worker_Schedule_Handle h, uint32_t size,
                                          const void* data) {
                                     // The host's queue, not the plugin's work.
                                     const AllocationCountingPause pause;
                                     auto* self = static_cast<Impl*>(h);
                                     auto* bytes = static_cast<const uint8_t*>(data);
                                     std::lock_guard<std::mutex> hold(self->lock);
                                     // Queues a copy of the job's bytes. Notifying wakes
                                     // workerLoop in threaded mode; in inline mode nothing waits,
                                     // and runWorker drains the queue after the block.
                                     self->jobs.emplace_back(bytes, bytes + size);
                                     self->wake.notify_one();
                                     return LV2_WORKER_SUCCESS;
                                 }};

    LV2_Feature mapFeature{LV2_URID__map, &map};
    LV2_Feature unmapFeature{LV2_URID__unmap, &unmap};
    LV2_Feature logFeatureEntry{LV2_LOG__log, &logFeature};
    LV2_Feature scheduleFeature{LV2_WORKER__schedule, &schedule};
    // A null-terminated feature array, passed both to instantiate and to state save and restore.
    const LV2_Feature* features[5] = {&mapFeature, &unmapFeature, &logFeatureEntry,
                                      &scheduleFeature, nullptr};

    double rate = 44100.0;
    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    LilvInstance* instance = nullptr;
    const LV2_Worker_Interface* worker = nullptr;

    // Maps a port symbol to its index.
    std::map<std::string, uint32_t> portOf;
    // One float per port, indexed by port index. Ports other than control and the two outputs stay
    // connected to these slots. The vector is sized once in load, so the addresses stay valid.
    std::vector<float> controls;
    uint32_t controlPort = 0, leftPort = 0, rightPort = 0;
    std::vector<uint8_t> sequence = std::vector<uint8_t>(kSequenceBytes);

    // Formats into a fixed 4096-byte line, so longer messages are cut off. It returns vsnprintf's
    // count, which is the untruncated length.
    static int printf(LV2_Log_Handle h, LV2_URID, const char* format, va_list args) {
        char line[4096];
        const int n = std::vsnprintf(line, sizeof line, format, args);
        auto* self = static_cast<Impl*>(h);
        std::lock_guard<std::mutex> hold(self->lock);
        self->log.emplace_back(line);
        return n;
    }

    // Set by the constructor only once the worker thread is started. From then on runWorker leaves
    // jobs to that thread.
    bool threaded = false;
    bool stopping = false;
    int working = 0; // jobs taken by the worker thread and not done
    std::thread workerThread;

    // Called from work, on the worker thread or inside runWorker. It only queues the bytes;
    // work_response receives them in runWorker after a block.
    static LV2_Worker_Status respond(LV2_Worker_Respond_Handle h, uint32_t size, const void* data) {
        auto* self = static_cast<Impl*>(h);
        auto* bytes = static_cast<const uint8_t*>(data);
        std::lock_guard<std::mutex> hold(self->lock);
        self->responses.emplace_back(bytes, bytes + size);
        return LV2_WORKER_SUCCESS;
    }

    void workerLoop() {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            wake.wait(hold, [this] { return stopping || !jobs.empty(); });
            // The wait ends with an empty queue only when stopping is set. The destructor clears
            // jobs first, so queued jobs are dropped rather than run.
            if (jobs.empty()) {
                return;
            }
            std::vector<uint8_t> job = std::move(jobs.front());
            jobs.pop_front();
            // Counted before the lock is released, so workerBusy still reports the job between its
            // removal from the queue and its response.
            ++working;
            // Released during work because respond, map and the log take this same non-recursive
            // mutex and would deadlock otherwise.
            hold.unlock();
            worker->work(lilv_instance_get_handle(instance), &Impl::respond, this,
                         static_cast<uint32_t>(job.size()), job.data());
            hold.lock();
            --working;
        }
    }

    void load() {
        logFeature.printf = &logPrintf;
        logFeature.vprintf = &Impl::printf;
        world = lilv_world_new();
        const std::string folder = BundleFolder() + "/minnow.lv2/";
        LilvNode* bundle = lilv_new_file_uri(world, nullptr, folder.c_str());
        lilv_world_load_bundle(world, bundle);
        lilv_node_free(bundle);
        LilvNode* uri = lilv_new_uri(world, kPluginUri);
        plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
        lilv_node_free(uri);
        // With no plugin, or a failed instantiate below, instance stays null and loaded() reports
        // false.
        if (plugin == nullptr) {
            return;
        }
        const uint32_t ports = lilv_plugin_get_num_ports(plugin);
        // Only ports of the control class get their defaults; every other slot stays 0.
        controls.assign(ports, 0.0f);
        std::vector<float> defaults(ports);
        lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, defaults.data());
        LilvNode* controlClass = lilv_new_uri(world, LV2_CORE__ControlPort);
        for (uint32_t i = 0; i < ports; ++i) {
            const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
            const std::string symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, port));
            portOf[symbol] = i;
            if (lilv_port_is_a(plugin, port, controlClass)) {
                controls[i] = defaults[i];
            }
        }
        lilv_node_free(controlClass);
        // at throws std::out_of_range if the plugin lacks any of these three symbols.
        controlPort = portOf.at("control");
        leftPort = portOf.at("out_left");
        rightPort = portOf.at("out_right");
        instance = lilv_plugin_instantiate(plugin, rate, features);
        if (instance == nullptr) {
            return;
        }
        worker = static_cast<const LV2_Worker_Interface*>(
            lilv_instance_get_extension_data(instance, LV2_WORKER__interface));
        for (const auto& [symbol, index] : portOf) {
            if (index != controlPort && index != leftPort && index != rightPort) {
                lilv_instance_connect_port(instance, index, &controls[index]);
            }
        }
    }

    // After a block: the jobs, unless a thread does them, then the responses.
    void runWorker() {
        std::unique_lock<std::mutex> hold(lock);
        // Inline mode runs each queued job on the calling thread, again without the lock, so the
        // job's respond and map calls can take it.
        while (!threaded && !jobs.empty()) {
            std::vector<uint8_t> job = std::move(jobs.front());
            jobs.pop_front();
            hold.unlock();
            worker->work(lilv_instance_get_handle(instance), &Impl::respond, this,
                         static_cast<uint32_t>(job.size()), job.data());
            hold.lock();
        }
        // Delivers responses in both modes. In threaded mode, a response that arrives after this
        // point waits for the next block.
        while (!responses.empty()) {
            std::vector<uint8_t> response = std::move(responses.front());
            responses.pop_front();
            hold.unlock();
            worker->work_response(lilv_instance_get_handle(instance),
                                  static_cast<uint32_t>(response.size()), response.data());
            hold.lock();
        }
    }

    // The events of one block, as an atom sequence with frames relative to the block.
    void fillSequence(const HostEvent* first, const HostEvent* last, uint64_t blockStart) {
        // The sequence is rewritten from the start of the buffer each block. run connects the
        // plugin's control port to this buffer.
        LV2_Atom_Forge forge;
        lv2_atom_forge_init(&forge, &map);
        lv2_atom_forge_set_buffer(&forge, sequence.data(), sequence.size());
        LV2_Atom_Forge_Frame frame;
        lv2_atom_forge_sequence_head(&forge, &frame, 0);
        for (const HostEvent* e = first; e != last; ++e) {
            // An event at frame 897 in a block starting at 896 gets time 1.
            lv2_atom_forge_frame_time(&forge, static_cast<int64_t>(e->frame - blockStart));
            if (!e->midi.empty()) {
                lv2_atom_forge_atom(&forge, static_cast<uint32_t>(e->midi.size()),
                                    map.map(map.handle, LV2_MIDI__MidiEvent));
                lv2_atom_forge_write(&forge, e->midi.data(), static_cast<uint32_t>(e->midi.size()));
            } else {
                LV2_Atom_Forge_Frame object;
                lv2_atom_forge_object(&forge, &object, 0, map.map(map.handle, LV2_PATCH__Set));
                lv2_atom_forge_key(&forge, map.map(map.handle, LV2_PATCH__property));
                lv2_atom_forge_urid(&forge, map.map(map.handle, e->property.c_str()));
                lv2_atom_forge_key(&forge, map.map(map.handle, LV2_PATCH__value));
                // The size counts the terminating NUL.
                lv2_atom_forge_path(&forge, e->path.c_str(), static_cast<uint32_t>(e->path.size() + 1));
                lv2_atom_forge_pop(&forge, &object);
            }
        }
        lv2_atom_forge_pop(&forge, &frame);
    }

    uint64_t position = 0; // frames since activation

    // A folder of this host's own for state files, removed with it.
    std::string folder;
    // Created on the first save or restore. If mkdtemp fails, /tmp is used instead, and the
    // destructor never removes /tmp.
    std::string stateFolder() {
        if (folder.empty()) {
            char name[] = "/tmp/minnow-lv2-state-XXXXXX";
            folder = mkdtemp(name) != nullptr ? name : "/tmp";
        }
        return folder;
    }
    float savedValue = 0.0f; // a control's value as a state save reads it
};

// Adapts the variadic printf signature of LV2_Log_Log to Impl::printf.
int logPrintf(LV2_Log_Handle handle, LV2_URID type, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = Lv2Host::Impl::printf(handle, type, format, args);
    va_end(args);
    return n;
}

// The worker thread is started only after load has made an instance for it to call into.
Lv2Host::Lv2Host(double sampleRate, Worker worker) : impl_(std::make_unique<Impl>()) {
    impl_->rate = sampleRate;
    impl_->load();
    if (worker == Worker::Thread && impl_->instance != nullptr) {
        impl_->threaded = true;
        impl_->workerThread = std::thread([this] { impl_->workerLoop(); });
    }
}

// The thread is stopped and joined before the instance it calls into is freed.
Lv2Host::~Lv2Host() {
    if (impl_->workerThread.joinable()) {
        {
            std::lock_guard<std::mutex> hold(impl_->lock);
            impl_->stopping = true;
            impl_->jobs.clear();
        }
        impl_->wake.notify_one();
        impl_->workerThread.join();
    }
    if (impl_->instance != nullptr) {
        lilv_instance_free(impl_->instance);
    }
    lilv_world_free(impl_->world);
    if (!impl_->folder.empty() && impl_->folder != "/tmp") {
        std::filesystem::remove_all(impl_->folder);
    }
}

bool Lv2Host::loaded() const { return impl_->instance != nullptr; }

// Locked because saveState, possibly on another thread, reads controls. An unknown symbol throws
// std::out_of_range.
void Lv2Host::set(const std::string& symbol, float value) {
    std::lock_guard<std::mutex> hold(impl_->lock);
    impl_->controls.at(impl_->portOf.at(symbol)) = value;
}

float Lv2Host::get(const std::string& symbol) const {
    std::lock_guard<std::mutex> hold(impl_->lock);
    return impl_->controls.at(impl_->portOf.at(symbol));
}

// Busy while a job is queued, a response is undelivered, or a job is in flight on the worker
// thread.
bool Lv2Host::workerBusy() {
    std::lock_guard<std::mutex> hold(impl_->lock);
    return !impl_->jobs.empty() || !impl_->responses.empty() || impl_->working > 0;
}

void Lv2Host::activate() {
    lilv_instance_activate(impl_->instance);
    // Event frames passed to run count from here.
    impl_->position = 0;
}

void Lv2Host::deactivate() { lilv_instance_deactivate(impl_->instance); }

std::vector<float> Lv2Host::run(uint64_t frames, uint32_t block, const std::vector<HostEvent>& events,
                                long* allocations) {
    // The output is interleaved, left then right, so frame i sits at 2*i and 2*i+1.
    std::vector<float> out(2 * frames);
    std::vector<float> left(block), right(block);
    // The output buffers are local to this call, so the ports are connected again on every call.
    lilv_instance_connect_port(impl_->instance, impl_->leftPort, left.data());
    lilv_instance_connect_port(impl_->instance, impl_->rightPort, right.data());
    lilv_instance_connect_port(impl_->instance, impl_->controlPort, impl_->sequence.data());
    const HostEvent* next = events.data();
    const HostEvent* end = events.data() + events.size();
    for (uint64_t done = 0; done < frames;) {
        // The last block may be shorter: 300 frames in blocks of 128 run as 128, 128 and 44.
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(block, frames - done));
        const uint64_t start = impl_->position;
        const HostEvent* first = next;
        // Takes, in order, events whose frame falls before the end of this block. The events must
        // be sorted by frame and must not lie before the current position.
        while (next != end && next->frame < start + n) {
            ++next;
        }
        impl_->fillSequence(first, next, start);
        // Only the plugin's run is counted, not the forging or the worker.
        if (allocations != nullptr) {
            StartCountingAllocations();
        }
        lilv_instance_run(impl_->instance, n);
        if (allocations != nullptr) {
            *allocations += StopCountingAllocations();
        }
        for (uint32_t i = 0; i < n; ++i) {
            out[2 * (done + i)] = left[i];
            out[2 * (done + i) + 1] = right[i];
        }
        // The worker is serviced after each block. An inline job scheduled during block k
        // therefore has its response delivered before block k+1.
        impl_->runWorker();
        impl_->position += n;
        done += n;
    }
    return out;
}

std::string Lv2Host::saveState() {
    LilvState* state = lilv_state_new_from_instance(
        impl_->plugin, impl_->instance, &impl_->map, nullptr, nullptr, nullptr, nullptr,
        [](const char* symbol, void* user, uint32_t* size, uint32_t* type) -> const void* {
            auto* self = static_cast<Impl*>(user);
            // Only control-like ports are saved; the atom port and the two outputs are skipped.
            const auto found = self->portOf.find(symbol);
            if (found == self->portOf.end() || found->second == self->controlPort ||
                found->second == self->leftPort || found->second == self->rightPort) {
                return nullptr;
            }
            *type = self->map.map(self->map.handle, LV2_ATOM__Float);
            *size = sizeof(float);
            std::lock_guard<std::mutex> hold(self->lock);
            // The value is copied into savedValue under the lock, and savedValue's address is
            // handed back. Every call reuses that one field.
            self->savedValue = self->controls[found->second];
            return &self->savedValue;
        },
        impl_.get(), LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, impl_->features);
    if (state == nullptr) {
        return "";
    }
    // Into a file, as a host saves a session (lilv's own string form grows its buffer
    // a little at a time, which takes long for a state of this size).
    const std::string folder = impl_->stateFolder();
    const int status = lilv_state_save(impl_->world, &impl_->map, &impl_->unmap, state,
                                       "urn:minnow:test-state", folder.c_str(), "state.ttl");
    lilv_state_free(state);
    if (status != 0) {
        return "";
    }
    std::ifstream in(folder + "/state.ttl", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Reads the turtle back under the subject that saveState writes. Only values of exactly float
// size, for known symbols, are copied into controls.
bool Lv2Host::restoreState(const std::string& turtle) {
    const std::string path = impl_->stateFolder() + "/restore.ttl";
    std::ofstream(path, std::ios::binary) << turtle;
    LilvNode* subject = lilv_new_uri(impl_->world, "urn:minnow:test-state");
    LilvState* state = lilv_state_new_from_file(impl_->world, &impl_->map, subject, path.c_str());
    lilv_node_free(subject);
    if (state == nullptr) {
        return false;
    }
    lilv_state_restore(
        state, impl_->instance,
        [](const char* symbol, void* user, const void* value, uint32_t size, uint32_t) {
            auto* self = static_cast<Impl*>(user);
            const auto found = self->portOf.find(symbol);
            if (found != self->portOf.end() && size == sizeof(float)) {
                std::lock_guard<std::mutex> hold(self->lock);
                std::memcpy(&self->controls[found->second], value, sizeof(float));
            }
        },
        impl_.get(), 0, impl_->features);
    lilv_state_free(state);
    return true;
}

std::vector<std::string> Lv2Host::takeLog() {
    std::lock_guard<std::mutex> hold(impl_->lock);
    // Moves the lines out and leaves the log empty, so the next call returns only lines logged
    // since this one.
    std::vector<std::string> log = std::move(impl_->log);
    impl_->log.clear();
    return log;
}

} // namespace minnow::test
