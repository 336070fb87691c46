// The facilitator's operations offered to a host: create the object (after ozk_monitor_init), set
// the outside asset build command, run it and remount (reload_archives), register listeners and
// destroy. The presentation calls only facilitator_add_change_callback.
#pragma once

#include "core/small_string.h"
#include "facilitator/facilitator.h"
#include "km_sys/types.h"

// Completes an object set up by ozk_monitor_init: the root "danger_zone/", the facilitator's own
// listener first, the archives (a first refresh when any is new), then the localization manager.
void facilitator_create(facilitator_gamecore* f, const char* const* archive_names, const u8* optional_flags,
                        u64 count);
// Replaces the build command (the texts are copied); word 0 names the program.
void facilitator_set_build_command(facilitator_gamecore* f, const char* const* words, u64 count);
// Runs the build command (never through a shell) and refreshes the archives when it exits with 0.
void reload_archives(facilitator_gamecore* f);
// Registers a listener on the facilitator object; the same (fn, user) pair is kept once. The object
// reaches the presentation untyped, as the configuration of FACILITATOR_MSG_CONFIG.
void facilitator_add_change_callback(void* facilitator, facilitator_change_callback_fn fn, void* user);
// Listener i of the object, read under the list's lock; false past the end. Entries are never
// removed, so a walk by index sees every listener registered before it reaches that index.
bool facilitator_change_callback_at(facilitator_gamecore* f, u32 i, facilitator_change_callback* out);
// Frees the list's storage and leaves it empty; no listener may be registering meanwhile.
void facilitator_free_change_callbacks(facilitator_gamecore* f);
// Releases everything the object owns and leaves every field empty; the host frees the object.
void facilitator_destroy(facilitator_gamecore* f);

// The facilitator's own listener: on phase 0 the script bitcode, then the localization.
void facilitator_on_archives_changed(void* user, u8 phase);
// Hands a chunk of the build's output to the print callbacks, as it came.
i32 facilitator_on_build_output(void* user, const char* data, u32 length, bool from_stdout);
// Destroys every string and frees the array, leaving it empty.
void small_string_array_destroy(core_array<small_string>* strings);
