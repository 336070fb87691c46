// The facilitator object: the game's asset archive, the archive files watched on disk, the change
// listeners, the script bitcode, the outside build command and the localization manager. A host
// allocates it and fills or creates it; the presentation only reads it (the configuration object
// of FACILITATOR_MSG_CONFIG) and registers change listeners on it.
#pragma once

#include <cstddef>

#include "api/outside_types.h"
#include "core/array.h"
#include "core/small_string.h"
#include "km_sys/types.h"

struct ozk_monitor_entry;
struct script_bitcode_target;

// Listener of archive changes: phase 1 before the archives change, phase 0 after.
typedef void (*facilitator_change_callback_fn)(void* user, u8 phase);

struct facilitator_change_callback {
    void* user;
    facilitator_change_callback_fn fn;
};
static_assert(sizeof(facilitator_change_callback) == 16);

// The script bitcode held in the object: the archive's header files and the built targets.
struct script_bitcode_state {
    core_array<archive_index_entry> headers;
    core_array<script_bitcode_target> targets;
};
static_assert(sizeof(script_bitcode_state) == 32);

struct facilitator_gamecore {
    ozk_archive* archive; // the presentation reads the first word as the game's archive
    core_array<small_string> archive_roots;
    core_array<ozk_monitor_entry> monitor_entries;
    core_array<facilitator_change_callback> change_callbacks; // in registration order
    script_bitcode_state script_bitcode;
    core_array<small_string> build_command; // word 0 names the program
    localization_manager* localization;     // the localization manager, read here by the presentation
    // Ids of the audio instances the presentation starts. Several of its threads draw ids while
    // the object belongs to the host: only ever incremented atomically.
    u64 audio_instance_counter;
    // Guards change_callbacks: the presentation's threads append while the host walks the list.
    // Zero when free, so an object cleared by ozk_monitor_init or zero-filled needs nothing more.
    // Held only around one append or one read, never while a listener runs.
    u64 change_callbacks_lock;
};
static_assert(offsetof(facilitator_gamecore, archive) == 0);
static_assert(offsetof(facilitator_gamecore, archive_roots) == 8);
static_assert(offsetof(facilitator_gamecore, monitor_entries) == 24);
static_assert(offsetof(facilitator_gamecore, change_callbacks) == 40);
static_assert(offsetof(facilitator_gamecore, script_bitcode) == 56);
static_assert(offsetof(facilitator_gamecore, build_command) == 88);
static_assert(offsetof(facilitator_gamecore, localization) == 104);
static_assert(offsetof(facilitator_gamecore, audio_instance_counter) == 112);
static_assert(offsetof(facilitator_gamecore, change_callbacks_lock) == 120);
static_assert(sizeof(facilitator_gamecore) == 128);

// The script bitcode over the object's archive: rebuilt after every archive change (the
// facilitator's own listener, phase 0) and released with the object.
void script_bitcode_rebuild_all(script_bitcode_state* state, facilitator_gamecore* f);
void script_bitcode_state_destroy(script_bitcode_state* state);
