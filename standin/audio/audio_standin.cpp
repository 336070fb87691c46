// The audio module, silent: plays nothing and records every call in order, with copies of the texts.
// The module is meant for one thread only: calls from any other thread than the first are counted.
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/outside_types.h"
#include "km_sys/no_throw.h"
#include "km_sys/types.h"
#include "standin/audio/audio_hooks.h"
#include "standin/common/summary_line.h"

namespace {

// One record shared by every exported function: each takes `mutex`, builds an entry with begin,
// fills it, and stores it with keep. The counters below keep counting even after the list stops
// growing.
struct audio_standin {
    // Held for the whole body of each export, so calls from several threads are applied one at a
    // time.
    std::mutex mutex;
    // Entries in call order. A run of consecutive updates is merged into one entry, so this can be
    // shorter than the number of calls.
    std::vector<standin_audio_call> calls;
    bool calls_full = false; // the list could not grow: no more calls are kept until a reset
    // Bank paths of the most recent create only: each create clears them first, and at most 64 are
    // kept.
    std::vector<std::string> banks;
    // The thread of the first call after load or after a reset. A reset clears `owned`, so the
    // next caller becomes the owner.
    std::thread::id owner;
    bool owned = false;
    bool fail_next_create = false;
    // Handles are this value plus 0x10, and it advances only when a manager is actually returned.
    // The first create gives 0xA0D10010 and the second 0xA0D10020. A refused create, or one whose
    // entry could not be kept, leaves it unchanged.
    u64 next_manager = 0xA0D10000ull;
    u64 managers = 0;
    // Creates that returned a handle minus destroys of non-null handles, held at zero rather than
    // wrapping.
    u64 live_managers = 0;
    u64 triggers = 0;
    std::map<std::string, u64> triggered_paths; // triggers by event path
    u64 stops = 0;
    u64 updates = 0;
    u64 foreign_thread_calls = 0;
    // Runs at static destruction, so the summary line is printed at exit with at_bound false.
    ~audio_standin() { print_summary(false); }
    // Returns false when the summary lock reports it is not held. In that case nothing is printed.
    bool print_summary(bool at_bound) {
        const standin_summary_lock lock(mutex, at_bound);
        if (!lock.held()) return false;
        // Commands: the calls the audio thread makes for the commands it applies (not the manager's
        // creation, destruction, bank loads or updates).
        u64 commands = 0;
        // Sums `repeat` rather than counting entries. For example, a trigger, a stop and a
        // listener call give commands=3.
        for (const standin_audio_call& c : calls) {
            if (c.function != STANDIN_AUDIO_CREATE && c.function != STANDIN_AUDIO_DESTROY &&
                c.function != STANDIN_AUDIO_UPDATE && c.function != STANDIN_AUDIO_LOAD_BANK)
                commands += c.repeat;
        }
        // `calls` here is the number of entries, so merged updates count once, while `updates`
        // counts every call.
        standin_summary_line(
            "STANDIN audio: calls=%zu managers=%llu live_managers=%llu triggers=%llu stops=%llu updates=%llu "
            "commands=%llu foreign_thread_calls=%llu%s\n",
            calls.size(), (unsigned long long)managers, (unsigned long long)live_managers,
            (unsigned long long)triggers, (unsigned long long)stops, (unsigned long long)updates,
            (unsigned long long)commands, (unsigned long long)foreign_thread_calls, paths().c_str());
        return true;
    }
    // " triggered[<path>]=<n>" per path; paths with spaces or '=' would break the line's form.
    std::string paths() const {
        // std::map iterates in key order, so the suffix lists the paths sorted.
        std::string out;
        for (const auto& [path, n] : triggered_paths)
            if (path.find_first_of(" =") == std::string::npos)
                out += " triggered[" + path + "]=" + std::to_string(n);
        return out;
    }
};

// A function-local static, built on first use and destroyed at exit, and the destructor prints the
// summary.
audio_standin& standin() {
    static audio_standin s;
    return s;
}

// Made as the module loads, so the summary line is printed at exit even when nothing was called.
[[maybe_unused]] const bool g_summary_at_exit = (standin(), true);

// Copies at most 127 bytes and always writes a terminator, so a longer text is cut short and the
// 128-byte field stays terminated. A null text becomes an empty one.
void copy_text(char* out, const char* text) {
    if (text == nullptr) {
        out[0] = 0;
        return;
    }
    const u64 n = strnlen(text, sizeof(standin_audio_call::text) - 1);
    std::memcpy(out, text, n);
    out[n] = 0;
}

// Starts an entry under the lock; the caller fills it and it is kept when the guard ends.
standin_audio_call begin(audio_standin& s, u32 function, audio_manager* manager) {
    // `repeat` starts at 1 because merging in update raises it from there. Create overwrites
    // `manager` once its handle is known.
    standin_audio_call c{};
    c.function = function;
    c.repeat = 1;
    c.manager = (u64)(uintptr_t)manager;
    const std::thread::id self = std::this_thread::get_id();
    // The first call claims ownership. Later calls from any other thread are flagged and counted,
    // even when their entry is not kept.
    if (!s.owned) {
        s.owner = self;
        s.owned = true;
    } else if (s.owner != self) {
        c.foreign_thread = 1;
        s.foreign_thread_calls++;
    }
    return c;
}

// The list grows with every call of a run: without memory for it to grow, the calls kept so far
// stay and the counts go on. False when memory ran out keeping this call.
bool keep(audio_standin& s, const standin_audio_call& c) {
    // Once `calls_full` is set it stays set until standin_audio_reset clears it.
    return sys_append_unless_full("audio call list", s.calls, s.calls_full, c);
}

// Copies three floats (12 bytes). A null position leaves values at zero.
void set_position(standin_audio_call* c, const f32* position) {
    if (position != nullptr) std::memcpy(c->values, position, 12);
}

} // namespace

// Returns null once the summary was printed, otherwise "audio". If the print fails, sys_call_or's
// fallback of false also yields "audio".
KM_EXPORT const char* standin_summary_at_bound() {
    return sys_call_or("standin_summary_at_bound", false, [] { return standin().print_summary(true); })
               ? nullptr
               : "audio";
}

KM_EXPORT audio_manager* audio_audio_manager_create(const audio_manager_create_record* record) {
    audio_standin& s = standin();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The banks and the call are kept in C++ containers: without memory for them there is no
    // manager, and none is counted. A call list full before keeps no more calls, managers included.
    return sys_call_or("audio_audio_manager_create", (audio_manager*)nullptr, [&] {
        standin_audio_call c = begin(s, STANDIN_AUDIO_CREATE, nullptr);
        // Cleared before the record is read, so a create with a null record leaves no bank paths
        // behind.
        s.banks.clear();
        if (record != nullptr) {
            copy_text(c.text, record->master_bank);
            c.hash = record->archive;
            c.id = record->bank_count;
            c.flags[0] = record->flag;
            // `id` records the full bank_count, but only the first 64 paths are stored, so with a
            // count of 70, id is 70 and 64 paths are kept. Null entries are stored as empty
            // strings.
            for (u64 i = 0; i < record->bank_count && i < 64; ++i)
                s.banks.push_back(record->banks[i] ? record->banks[i] : "");
        }
        // The pending refusal is used up by this call, whether or not its entry is kept.
        const bool refused = s.fail_next_create;
        s.fail_next_create = false;
        audio_manager* manager = refused ? nullptr : (audio_manager*)(uintptr_t)(s.next_manager + 0x10);
        c.manager = (u64)(uintptr_t)manager;
        // Without a kept entry, no handle is returned and no counter moves, so the next create is
        // offered the same handle.
        if (!keep(s, c)) return (audio_manager*)nullptr;
        if (manager != nullptr) {
            s.next_manager += 0x10;
            s.managers++;
            s.live_managers++;
        }
        return manager;
    });
}

KM_EXPORT void audio_audio_manager_destroy(audio_manager* manager) {
    audio_standin& s = standin();
    std::lock_guard<std::mutex> lock(s.mutex);
    keep(s, begin(s, STANDIN_AUDIO_DESTROY, manager));
    // A null destroy is still recorded but decrements nothing. Whether the handle is live is not
    // checked.
    if (manager != nullptr && s.live_managers != 0) s.live_managers--;
}

KM_EXPORT void audio_audio_manager_load_bank(audio_manager* manager) {
    audio_standin& s = standin();
    std::lock_guard<std::mutex> lock(s.mutex);
    keep(s, begin(s, STANDIN_AUDIO_LOAD_BANK, manager));
}

KM_EXPORT void audio_audio_manager_update(audio_manager* manager) {
    audio_standin& s = standin();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Counted before any merging and before keep, so updates are counted even when the list is
    // full.
    s.updates++;
    standin_audio_call c = begin(s, STANDIN_AUDIO_UPDATE, manager);
    // Merges only into the entry directly before this one, and only when it is an update for the
    // same manager with the same thread flag. Update, update, trigger, update gives entries with
    // repeats 2 and 1.
    if (!s.calls.empty()) {
        standin_audio_call& last = s.calls.back();
        if (last.function == STANDIN_AUDIO_UPDATE && last.manager == c.manager &&
            last.foreign_thread == c.foreign_thread) {
            last.repeat++;
            return;
        }
    }
    keep(s, c);
}

KM_EXPORT void audio_audio_manager_trigger_event(audio_manager* manager, const char* path, u64 path_hash,
                                                 const void* a, const void* b, const void* c3,
                                                 u64 instance_id) {
    audio_standin& s = standin();
    std::lock_guard<std::mutex> lock(s.mutex);
    standin_audio_call c = begin(s, STANDIN_AUDIO_TRIGGER, manager);
    copy_text(c.text, path);
    c.hash = path_hash;
    c.id = instance_id;
    // Set to 1 only when all three pointers are null.
    c.extra_null = a == nullptr && b == nullptr && c3 == nullptr;
    s.triggers++;
    // A path without memory for its own count is only in the total.
    if (path != nullptr)
        sys_call_or("audio trigger count", (u64)0, [&] { return ++s.triggered_paths[c.text]; });
    keep(s, c);
}

KM_EXPORT void audio_audio_manager_stop_event(audio_manager* manager, u64 instance_id, u8 first, u8 second) {
    audio_standin& s = standin();
    std::lock_guard<std::mutex> lock(s.mutex);
    standin_audio_call c = begin(s, STANDIN_AUDIO_STOP, manager);
    c.id = instance_id;
    c.flags[0] = first;
    c.flags[1] = second;
    s.stops++;
    keep(s, c);
}

KM_EXPORT void audio_audio_manager_event_set_parameters(audio_manager* manager, u64 instance_id,
                                                        const char* const* names, const u64* hashes,
                                                        const f32* values, u64 count) {
    audio_standin& s = standin();
    std::lock_guard<std::mutex> lock(s.mutex);
    standin_audio_call c = begin(s, STANDIN_AUDIO_EVENT_PARAMETERS, manager);
    c.id = instance_id;
    c.count = count;
    // Only the first name, hash and value are recorded. With a count of 0, the text stays empty
    // and the hash and value stay zero.
    if (count != 0) {
        copy_text(c.text, names != nullptr ? names[0] : nullptr);
        c.hash = hashes != nullptr ? hashes[0] : 0;
        c.values[0] = values != nullptr ? values[0] : 0.0f;
    }
    keep(s, c);
}

KM_EXPORT void audio_audio_manager_set_listener_attributes(audio_manager* manager, u32 listener,
                                                           const f32* position, const f32* a, const f32* b,
                                                           const f32* c3) {
    audio_standin& s = standin();
    std::lock_guard<std::mutex> lock(s.mutex);
    standin_audio_call c = begin(s, STANDIN_AUDIO_LISTENER, manager);
    c.id = listener;
    set_position(&c, position);
    c.extra_null = a == nullptr && b == nullptr && c3 == nullptr;
    keep(s, c);
}

KM_EXPORT void audio_audio_manager_set_event_3d_attributes(audio_manager* manager, u64 instance_id,
                                                           const f32* position, const f32* a, const f32* b,
                                                           const f32* c3) {
    audio_standin& s = standin();
    std::lock_guard<std::mutex> lock(s.mutex);
    standin_audio_call c = begin(s, STANDIN_AUDIO_EVENT_3D, manager);
    c.id = instance_id;
    set_position(&c, position);
    c.extra_null = a == nullptr && b == nullptr && c3 == nullptr;
    keep(s, c);
}

KM_EXPORT void audio_audio_manager_set_global_parameters(audio_manager* manager, const char* const* names,
                                                         const u64* hashes, const f32* values, u64 count,
                                                         u8 flag) {
    audio_standin& s = standin();
    std::lock_guard<std::mutex> lock(s.mutex);
    standin_audio_call c = begin(s, STANDIN_AUDIO_GLOBAL_PARAMETERS, manager);
    c.count = count;
    c.flags[0] = flag;
    // Same recording as event parameters: the first element only, and nothing when the count is 0.
    // Null arrays leave the text empty and the hash and value zero.
    if (count != 0) {
        copy_text(c.text, names != nullptr ? names[0] : nullptr);
        c.hash = hashes != nullptr ? hashes[0] : 0;
        c.values[0] = values != nullptr ? values[0] : 0.0f;
    }
    keep(s, c);
}

KM_EXPORT void audio_audio_manager_set_bus_volume(audio_manager* manager, const char* path, f32 volume) {
    audio_standin& s = standin();
    std::lock_guard<std::mutex> lock(s.mutex);
    standin_audio_call c = begin(s, STANDIN_AUDIO_BUS_VOLUME, manager);
    copy_text(c.text, path);
    c.values[0] = volume;
    keep(s, c);
}

KM_EXPORT void audio_audio_manager_set_vca_volume(audio_manager* manager, const char* path, f32 volume) {
    audio_standin& s = standin();
    std::lock_guard<std::mutex> lock(s.mutex);
    standin_audio_call c = begin(s, STANDIN_AUDIO_VCA_VOLUME, manager);
    copy_text(c.text, path);
    c.values[0] = volume;
    keep(s, c);
}

// ---- hooks for tests ----

KM_EXPORT void standin_audio_reset() {
    audio_standin& s = standin();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.calls.clear();
    s.calls_full = false;
    s.banks.clear();
    s.owned = false;
    s.fail_next_create = false;
    s.managers = s.live_managers = s.triggers = s.stops = s.updates = s.foreign_thread_calls = 0;
    s.triggered_paths.clear();
}

KM_EXPORT u64 standin_audio_call_count() {
    audio_standin& s = standin();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.calls.size();
}

KM_EXPORT bool standin_audio_call_get(u64 index, standin_audio_call* out) {
    audio_standin& s = standin();
    std::lock_guard<std::mutex> lock(s.mutex);
    // An out-of-range index leaves `*out` untouched.
    if (index >= s.calls.size()) return false;
    *out = s.calls[index];
    return true;
}

KM_EXPORT u64 standin_audio_foreign_thread_calls() {
    audio_standin& s = standin();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.foreign_thread_calls;
}

KM_EXPORT bool standin_audio_bank(u64 index, char* out, u64 capacity) {
    audio_standin& s = standin();
    std::lock_guard<std::mutex> lock(s.mutex);
    // A capacity of 0 returns false. Otherwise at most capacity-1 bytes are copied and then
    // terminated, so an 11-character path with a capacity of 8 yields its first 7 characters.
    if (index >= s.banks.size() || capacity == 0) return false;
    const u64 n = s.banks[index].size() < capacity - 1 ? s.banks[index].size() : capacity - 1;
    std::memcpy(out, s.banks[index].data(), n);
    out[n] = 0;
    return true;
}

// Only one refusal can be pending: calling this twice before a create still refuses only that one
// create.
KM_EXPORT void standin_audio_fail_next_create() {
    audio_standin& s = standin();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.fail_next_create = true;
}
