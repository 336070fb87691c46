// Module entry of the presentation and its presentation options.
#include "orfl/media/gamegfx/gamegfx.h"

#include <cstring>

#include "api/outside_api.h"
#include "core/bus.h"
#include "core/command_option.h"
#include "core/module.h"
#include "core/reactor.h"
#include "media/media_module.h"
#include "orfl/media/gamegfx/media_state.h"
#include "orfl/media/base/gfx_api.h"
#include "orfl/media/gamegfx/options.h"
#include "orfl/media/gamegfx/plugin.h"
#include "orfl/media/base/property_value.h"
#include "api/debug_menu.h"

// Holds the module's load and unload entries, its presentation options, and the small callbacks
// its world setup registers. Each option macro defines a global handle and a static pointer whose
// initializer registers that handle, so every option is registered during static initialization,
// before km_init runs. km_init sets up the gfx API and the property printer in every case. When
// the archive tool hosts the module, it only registers property names for two build rules and
// never starts media, and km_fini matches that by skipping media_fini. The remaining functions
// forward a key-value event, debug-menu values and camera input to the entity systems.
void media_register_property_functions_for_tool();

// ---- options ----------------------------------------------------------------------------------
// Registered in this order at load; file, line and name identify each registration.

#define PLAYFRONT_OPTION(handle, long_name, description, value_type)                                         \
    command_option_handle handle;                                                                            \
    [[maybe_unused]] static command_option_handle* const handle##_registration_ = command_option_register(   \
        &handle, 0, long_name, 0, 0, description, 0, 1, value_type, PLAYFRONT_OPTION_FILE, (u32)__LINE__)

// The ranges and defaults below live only in the description text; nothing in this file checks a
// value against them.
PLAYFRONT_OPTION(playfront_option_outliner_size_x, "playfront-outliner-size-x",
                 "Set right side Outliner X size. Valid values are: [325-650]. Default: 325",
                 COMMAND_OPTION_UNSIGNED);
PLAYFRONT_OPTION(playfront_option_outliner_size_y, "playfront-outliner-size-y",
                 "Set right side Outliner Y size. Valid values are: [325-650]. Default: 0",
                 COMMAND_OPTION_UNSIGNED);
PLAYFRONT_OPTION(playfront_option_outliner_pos_x, "playfront-outliner-pos-x",
                 "Set right side Outliner X position. Default: 0", COMMAND_OPTION_UNSIGNED);
PLAYFRONT_OPTION(playfront_option_outliner_left_size_x, "playfront-outliner-left-size-x",
                 "Set left side Outliner X size. Valid values are: [325-650]. Default: 325",
                 COMMAND_OPTION_UNSIGNED);
PLAYFRONT_OPTION(playfront_option_outliner_left_size_y, "playfront-outliner-left-size-y",
                 "Set left side Outliner Y size. Valid values are: [325-650]. Default: 0",
                 COMMAND_OPTION_UNSIGNED);
PLAYFRONT_OPTION(playfront_option_outliner_left_pos_x, "playfront-outliner-left-pos-x",
                 "Set left side Outliner X position. Default: 0", COMMAND_OPTION_UNSIGNED);
PLAYFRONT_OPTION(playfront_option_outliner_alerts_size, "playfront-outliner-alerts-size",
                 "Set alert entry size. Valid values are: [32-128]. Default: 32", COMMAND_OPTION_UNSIGNED);
PLAYFRONT_OPTION(playfront_option_outliner_alerts_type, "playfront-outliner-alerts-type",
                 "Set alert entry type. Valid values are: [0-1]. Default: 0", COMMAND_OPTION_UNSIGNED);
PLAYFRONT_OPTION(playfront_option_outliner_dwarves_size, "playfront-outliner-dwarves-size",
                 "Set dwarf entry size. Valid values are: [32-128]. Default: 32", COMMAND_OPTION_UNSIGNED);
PLAYFRONT_OPTION(playfront_option_outliner_dwarves_type, "playfront-outliner-dwarves-type",
                 "Set dwarf entry type. Valid values are: [0-1]. Default: 0", COMMAND_OPTION_UNSIGNED);
PLAYFRONT_OPTION(playfront_option_outliner_dwarves_icon, "playfront-outliner-dwarves-icon",
                 "Set icon for dwarf list entry. Valid values are: [0-1]. Default: 0",
                 COMMAND_OPTION_UNSIGNED);
PLAYFRONT_OPTION(playfront_option_msaa, "playfront-msaa",
                 "Set MSAA samples. Valid values are: 1,2,3,4,16,32,64. Default: 2", COMMAND_OPTION_UNSIGNED);
PLAYFRONT_OPTION(playfront_option_resolution_scaling, "playfront-resolution-scaling",
                 "Set world framebuffer scale. Valid values are: [10-100]. Default: 100",
                 COMMAND_OPTION_UNSIGNED);
PLAYFRONT_OPTION(playfront_option_ui_scaling, "playfront-ui-scaling",
                 "Set UI scale. Valid values are: [50-400]. Default: 100", COMMAND_OPTION_UNSIGNED);
// The bool options differ from the rest only in their value type; everything else in the
// registration is the same.
PLAYFRONT_OPTION(playfront_option_bloom, "playfront-bloom", "Enables/disables bloom", COMMAND_OPTION_BOOL);
// The five volume options share the description "Sets volume", so only their long names tell them
// apart.
PLAYFRONT_OPTION(playfront_option_audio_volume_master, "playfront-audio-volume-master", "Sets volume",
                 COMMAND_OPTION_UNSIGNED);
PLAYFRONT_OPTION(playfront_option_audio_volume_sfx, "playfront-audio-volume-sfx", "Sets volume",
                 COMMAND_OPTION_UNSIGNED);
PLAYFRONT_OPTION(playfront_option_audio_volume_ambience, "playfront-audio-volume-ambience", "Sets volume",
                 COMMAND_OPTION_UNSIGNED);
PLAYFRONT_OPTION(playfront_option_audio_volume_music, "playfront-audio-volume-music", "Sets volume",
                 COMMAND_OPTION_UNSIGNED);
PLAYFRONT_OPTION(playfront_option_audio_volume_ui, "playfront-audio-volume-ui", "Sets volume",
                 COMMAND_OPTION_UNSIGNED);
PLAYFRONT_OPTION(playfront_option_mute_when_focus_lost, "playfront-mute-when-focus-lost",
                 "Mutes the game automatically when the window loses focus", COMMAND_OPTION_BOOL);
PLAYFRONT_OPTION(playfront_option_pause_when_focus_lost, "playfront-pause-when-focus-lost",
                 "Pauses the game automatically when the window loses focus", COMMAND_OPTION_BOOL);
PLAYFRONT_OPTION(playfront_option_save_energy_when_focus_lost, "playfront-save-energy-when-focus-lost",
                 "Uses less computer resources when the window loses focus", COMMAND_OPTION_BOOL);

// ---- module entry -----------------------------------------------------------------------------

namespace {

// Tags compared against property_value.type: an entity id for the first argument and a u64 for
// each key.
constexpr u16 PROPERTY_TYPE_ENTITY = 2;
constexpr u16 PROPERTY_TYPE_U64 = 3;

// False when there is no core or no entry library; otherwise true only for the entry library named
// "ozk".
bool hosted_by_archive_tool() {
    return g_core != nullptr && g_core->entry_library != nullptr &&
           std::strcmp(g_core->entry_library, "ozk") == 0;
}

} // namespace

// The gfx API and the printer are set up on both paths, before the host check decides between the
// tool path and media_init.
KM_EXPORT void km_init(u64 state, u8 reloaded, const char* const** dependencies) {
    init_gfx_api();
    // Tooltips and command texts print property values through the formatter's "%Opv".
    property_value_register_printer();
    if (hosted_by_archive_tool()) {
        // The archive build tool needs only the property names of the rules that compile them.
        const char* rule = g_ozk_api.ozk_get_current_build_rule_command();
        // With no current build rule nothing is registered, and media is still never started.
        if (rule == nullptr) return;
        if (std::strcmp(rule, "cxx") == 0 || std::strcmp(rule, "json_to_localization") == 0) {
            media_register_property_functions_for_tool();
        }
        return;
    }
    // The plugin starts zeroed; gamegfx_get_plugin fills it, and media_init receives whatever that
    // call returns.
    gfx_plugin plugin{};
    media_init(gamegfx_get_plugin(&plugin), state, reloaded, dependencies);
}

// Media never starts under the archive tool, so there is nothing to finish and 0 is returned;
// otherwise media_fini's result is widened to u64.
KM_EXPORT u64 km_fini(u8) {
    if (hosted_by_archive_tool()) return 0;
    return (u64)media_fini();
}

// The entity parameter is unused; the entity comes from the first argument.
void gamegfx_on_set_gfx_key_value(void* user, u16, const property_value* args, u64 count) {
    // A first argument that is not a GAME entity id names no entity: nothing is set.
    if (count == 0 || args[0].type != PROPERTY_TYPE_ENTITY || args[0].type_hash != core_name_hash("GAME"))
        return;
    media_state* state = (media_state*)user;
    const u16 game_id = (u16)args[0].payload;
    // Ids 0 and 0xFFFF and any id past the table are rejected; a table entry of 0 means that game
    // entity has no presentation entity.
    if (game_id == 0 || game_id == 0xFFFF || game_id >= state->gfx_by_game.count) return;
    const u16 entity = state->gfx_by_game.data[game_id];
    if (entity == 0) return;
    // Pairs follow; a key that is not a u64, and a last key without its value, are skipped.
    for (u64 i = 1; i + 1 < count; i += 2) {
        // A key must also carry type_hash 0; keys of any other type are skipped along with their
        // values.
        if (args[i].type != PROPERTY_TYPE_U64 || args[i].type_hash != 0) continue;
        const u64 key = args[i].payload;
        // Each call sets one key and its value on the single entity.
        g_entity_api.key_value_component_system_set_values(state->key_values, entity, &key, &args[i + 1], 0,
                                                           1);
    }
}

// Copies exactly four bytes, so user_data must point at a four-byte variable and the value must
// hold at least four bytes.
void gamegfx_debug_set_float(debug_menu_item_ref* item, const void* value) {
    std::memcpy(item->user_data, value, 4);
}

void gamegfx_debug_set_index(debug_menu_item_ref* item, const void* value) {
    std::memcpy(item->user_data, value, 4);
}

// The five handler arguments reach the camera system unchanged, as words.
u8 gamegfx_camera_input_handler(void* object, const u8* message_1, const u8* key, const u8* message_2,
                                const u8* mouse, const media_action_list* actions) {
    media_state* state = (media_state*)object;
    // Returning 0 leaves the input to other handlers; 1 is returned only after the camera system
    // has been given the input.
    if (state->camera_entity == 0 || !state->watching_overworld) return 0;
    g_entity_api.camera_component_system_process_input(
        state->camera_system, state->camera_entity, (u64)(uintptr_t)message_1, (u64)(uintptr_t)key,
        (u64)(uintptr_t)message_2, (u64)(uintptr_t)mouse, (u64)(uintptr_t)actions, 0);
    return 1;
}
