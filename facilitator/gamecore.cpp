/*
 * Carries out the facilitator's lifecycle on an object that ozk_monitor_init has already cleared.
 * facilitator_create adds the default root, then its own listener, then the archives, and last the
 * localization manager. facilitator_set_build_command stores the outside build command.
 * reload_archives runs that command and refreshes the archives only when it exits with 0.
 * facilitator_destroy releases what the object owns, starting with the localization manager and
 * ending with the archive.
 */
#include "facilitator/gamecore.h"

#include <cstring>

#include "core/command_option.h"
#include "facilitator/ozk_monitor.h"
#include "km_sys/print.h"
#include "km_sys/process.h"
#include "api/outside_api.h"

namespace {

constexpr const char* LOG_TYPE = "FACILITATOR";
constexpr const char* ENDINGS_OPTION = "ozk-only-include-files-with-ending";

// The option's values, when it is registered (by the archive module) and given.
bool option_given(const char* long_name, command_option_handle* out) {
    // Cleared first, so the test below reads false unless the lookup fills in an option.
    out->option = nullptr;
    command_option_find(out, long_name);
    return out->option != nullptr && command_option_is_set(out);
}

} // namespace

void small_string_array_destroy(core_array<small_string>* strings) {
    core_array_destroy(strings);
}

void facilitator_on_archives_changed(void* user, u8 phase) {
    facilitator_gamecore* f = (facilitator_gamecore*)user;
    // Phase 1 arrives before the archives change and is ignored; the rebuild needs the archives as
    // they are after the change.
    if (phase != 0) return;
    script_bitcode_rebuild_all(&f->script_bitcode, f);
    if (f->localization != nullptr &&
        g_localization_api.localization_localization_manager_reload_localization)
        g_localization_api.localization_localization_manager_reload_localization(f->localization);
}

void facilitator_create(facilitator_gamecore* f, const char* const* archive_names, const u8* optional_flags,
                        u64 count) {
    // The root has to be listed before the archives are added, because adding them refreshes at
    // once and searches the roots.
    ozk_monitor_add_root(f, "danger_zone");
    // The listener is registered before the archives are added, so the first refresh's phase 0
    // already builds the script bitcode.
    facilitator_add_change_callback(f, facilitator_on_archives_changed, f);
    ozk_monitor_add_archives(f, archive_names, optional_flags, count);
    // The manager is created only after the archives are mounted, over f->archive.
    if (g_localization_api.localization_localization_manager_create != nullptr)
        f->localization = g_localization_api.localization_localization_manager_create(f->archive);
    command_option_handle verify;
    if (f->localization != nullptr && option_given("localization-verify", &verify) &&
        g_localization_api.localization_localization_manager_verify_localization != nullptr)
        g_localization_api.localization_localization_manager_verify_localization(f->localization, 1);
}

void facilitator_set_build_command(facilitator_gamecore* f, const char* const* words, u64 count) {
    // A null list is taken as an empty command.
    if (words == nullptr) count = 0;
    // The array's count is a u32, so a larger count is capped, for example 2^32+5 becomes
    // 0xFFFFFFFF.
    if (count > 0xFFFFFFFFull) count = 0xFFFFFFFFull;
    core_array_resize(&f->build_command, (u32)count);
    for (u64 i = 0; i < count; ++i) {
        small_string word;
        // The text is copied through a temporary string, and a null word is stored as an empty
        // one.
        small_string_init_cstr(&word, words[i] != nullptr ? words[i] : "");
        small_string_assign(&f->build_command.data[i], &word);
        small_string_destroy(&word);
    }
}

i32 facilitator_on_build_output(void*, const char* data, u32 length, bool from_stdout) {
    // By length: a chunk may end anywhere, also inside a line, and need not be terminated.
    if (from_stdout) {
        sys_printf("%.*s", (i32)length, data);
    } else {
        sys_perrorf("%.*s", (i32)length, data);
    }
    return 0;
}

void reload_archives(facilitator_gamecore* f) {
    if (f->build_command.count == 0) {
        KM_LOG(LOG_TYPE, LOG_TYPE, "Attempting to reload_archives(), but no build command registered\n");
        return;
    }
    // Each word goes to the program as one argument, as it was given: no shell, no re-splitting.
    small_vector<char*, 64> argv;
    small_vector_init(&argv);
    for (u32 i = 0; i < f->build_command.count; ++i) {
        char* word = (char*)small_string_cstr(&f->build_command.data[i]);
        small_vector_push(&argv, &word);
    }
    command_option_handle endings;
    // The option's values follow the command words as separate arguments, for example values "png"
    // and "wav" add "--ozk-only-include-files-with-ending png wav".
    if (option_given(ENDINGS_OPTION, &endings)) {
        char* name = (char*)"--ozk-only-include-files-with-ending";
        small_vector_push(&argv, &name);
        const u32 n = command_option_get_count(&endings);
        for (u32 i = 0; i < n; ++i) {
            char* value = (char*)small_string_cstr(command_option_get_value(&endings, i));
            small_vector_push(&argv, &value);
        }
    }
    // A null pointer ends the argument list.
    char* end = nullptr;
    small_vector_push(&argv, &end);

    sys_exec_request request;
    // Zeroing the request leaves every field not set below as zero.
    std::memset(&request, 0, sizeof(request));
    request.argv = small_vector_data(&argv);
    request.stdout_callback = facilitator_on_build_output;
    request.stderr_callback = facilitator_on_build_output;
    request.userdata = f;
    const i32 code = sys_exec(&request);
    // On a non-zero exit the archives and listeners are left as they were.
    if (code == 0) ozk_monitor_refresh(f);
    // argv only points into build_command's strings, so freeing it frees no text.
    small_vector_destroy(&argv);
}

void facilitator_destroy(facilitator_gamecore* f) {
    if (f->localization != nullptr) {
        if (g_localization_api.localization_localization_manager_destroy != nullptr)
            g_localization_api.localization_localization_manager_destroy(f->localization);
        f->localization = nullptr;
    }
    small_string_array_destroy(&f->build_command);
    script_bitcode_state_destroy(&f->script_bitcode);
    facilitator_free_change_callbacks(f);
    // array_free releases only the storage, so each entry's name is destroyed first.
    for (u32 i = 0; i < f->monitor_entries.count; ++i)
        small_string_destroy(&f->monitor_entries.data[i].name);
    array_free(&f->monitor_entries);
    small_string_array_destroy(&f->archive_roots);
    if (f->archive != nullptr) {
        if (g_ozk_api.ozk_archive_destroy != nullptr) g_ozk_api.ozk_archive_destroy(f->archive);
        f->archive = nullptr;
    }
}
