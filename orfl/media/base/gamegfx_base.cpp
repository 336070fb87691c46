// The presentation's settings options, the rebindable input actions and the hashed names the
// media runtime reads. Each option is registered with the line that identifies it when option
// lists of several modules are merged: those lines are fixed, not where the macro stands.
#include "orfl/media/base/gamegfx_base.h"

#include "orfl/media/base/name_constants.h"

// Defines an option handle with external linkage and registers it during static initialisation.
// The registration call is the initialiser of a static pointer that nothing reads, hence
// [[maybe_unused]]. Within this file these initialisers run in definition order, so options
// register in the order they are written.
#define GAMEGFX_BASE_OPTION(handle, long_name, description, value_type, line)                                \
    command_option_handle handle;                                                                            \
    [[maybe_unused]] static command_option_handle* const handle##_registration_ = command_option_register(   \
        &handle, 0, long_name, 0, 0, description, 0, 1, value_type, GAMEGFX_BASE_OPTION_FILE, line)

// Performs the same registration for key-binding and outliner options, but the handle is static,
// so code outside this file can reach these options only by name. Each is a string option with
// "---" as its description.
#define GAMEGFX_BASE_KEY_OPTION(handle, long_name, line)                                                     \
    static command_option_handle handle;                                                                     \
    [[maybe_unused]] static command_option_handle* const handle##_registration_ = command_option_register(   \
        &handle, 0, long_name, 0, 0, "---", 0, 1, COMMAND_OPTION_STRING, GAMEGFX_BASE_OPTION_FILE, line)

// ---- settings-screen switches ------------------------------------------------------------------

GAMEGFX_BASE_OPTION(playfront_option_ui_debugnames, "playfront-ui-debugnames",
                    "Enables/disables debugnames for ui entities", COMMAND_OPTION_BOOL, 53);
// Both debugnames switches are also declared in the header, which is why this macro does not make
// handles static.
GAMEGFX_BASE_OPTION(playfront_option_gfx_debugnames, "playfront-gfx-debugnames",
                    "Enables/disables debugnames for gfx entities", COMMAND_OPTION_BOOL, 61);
GAMEGFX_BASE_OPTION(playfront_option_tutorial, "playfront-tutorial", "Enables/disables tutorial",
                    COMMAND_OPTION_BOOL, 68);
GAMEGFX_BASE_OPTION(playfront_option_show_dwarf_names, "playfront-show-dwarf-names",
                    "Enables/disables showing dwarf names when zoomed out", COMMAND_OPTION_BOOL, 75);
GAMEGFX_BASE_OPTION(playfront_option_always_show_dwarf_names, "playfront-always-show-dwarf-names",
                    "Enables/disables showing dwarf names always", COMMAND_OPTION_BOOL, 82);
GAMEGFX_BASE_OPTION(playfront_option_buildmenu_text, "playfront-buildmenu-text",
                    "Enables/disables showing text for Build Menu entries", COMMAND_OPTION_BOOL, 89);
GAMEGFX_BASE_OPTION(playfront_option_overworld_pause, "playfront-overworld-pause",
                    "Enables/disables autopause for Overworld", COMMAND_OPTION_BOOL, 96);
GAMEGFX_BASE_OPTION(playfront_option_arachnophobia, "playfront-arachnophobia", "Spiders", COMMAND_OPTION_BOOL,
                    103);
// Registered with an empty description, unlike every other switch in this file.
GAMEGFX_BASE_OPTION(playfront_option_unstable, "playfront-unstable", "", COMMAND_OPTION_BOOL, 110);

// ---- key bindings, in registration order (set-priority before attack) ----------------------------

GAMEGFX_BASE_KEY_OPTION(playfront_option_key_pause, "playfront-key-pause", 113);
// The key options take consecutive line arguments from 113 on. A new option needs a line value
// that no other option here uses, since that value identifies it when lists are merged.
GAMEGFX_BASE_KEY_OPTION(playfront_option_key_speed1, "playfront-key-speed1", 114);
GAMEGFX_BASE_KEY_OPTION(playfront_option_key_speed2, "playfront-key-speed2", 115);
GAMEGFX_BASE_KEY_OPTION(playfront_option_key_speed3, "playfront-key-speed3", 116);
// The option names of this section reappear as the option column of keybind_table, which ties each
// row to the option holding its key.
GAMEGFX_BASE_KEY_OPTION(playfront_option_key_command_cancel, "playfront-key-command-cancel", 117);
GAMEGFX_BASE_KEY_OPTION(playfront_option_key_command_mine, "playfront-key-command-mine", 118);
GAMEGFX_BASE_KEY_OPTION(playfront_option_key_command_place_tile, "playfront-key-command-place-tile", 119);
GAMEGFX_BASE_KEY_OPTION(playfront_option_key_command_infrastructure, "playfront-key-command-infrastructure",
                        120);
GAMEGFX_BASE_KEY_OPTION(playfront_option_key_command_room, "playfront-key-command-room", 121);
GAMEGFX_BASE_KEY_OPTION(playfront_option_key_command_destroy, "playfront-key-command-destroy", 122);
GAMEGFX_BASE_KEY_OPTION(playfront_option_key_command_move_to, "playfront-key-command-move-to", 123);
// Registered before attack, whereas keybind_table lists attack in row 11 and set-prio in row 12.
// Rows reach their option through the option name, not through this order.
GAMEGFX_BASE_KEY_OPTION(playfront_option_key_command_set_prio, "playfront-key-command-set-prio", 124);
GAMEGFX_BASE_KEY_OPTION(playfront_option_key_command_attack, "playfront-key-command-attack", 125);
GAMEGFX_BASE_KEY_OPTION(playfront_option_key_dwarfelopedia, "playfront-key-dwarfelopedia", 126);
GAMEGFX_BASE_KEY_OPTION(playfront_option_key_overworld, "playfront-key-overworld", 127);
GAMEGFX_BASE_KEY_OPTION(playfront_option_key_research, "playfront-key-research", 128);
GAMEGFX_BASE_KEY_OPTION(playfront_option_key_logbook, "playfront-key-logbook", 129);
GAMEGFX_BASE_KEY_OPTION(playfront_option_key_ledger, "playfront-key-ledger", 130);
// Its action in keybind_table is spelled GAME_INPUT_WINDOW_JOB_BROKER, with an underscore the
// option name lacks.
GAMEGFX_BASE_KEY_OPTION(playfront_option_key_jobbroker, "playfront-key-jobbroker", 131);
GAMEGFX_BASE_KEY_OPTION(playfront_option_key_recruitment, "playfront-key-recruitment", 132);
// Each camera direction has two options, _0 and _1, with separate actions, so one direction can
// have two keys bound.
GAMEGFX_BASE_KEY_OPTION(playfront_option_key_camera_up_0, "playfront-key-camera-up-0", 133);
GAMEGFX_BASE_KEY_OPTION(playfront_option_key_camera_up_1, "playfront-key-camera-up-1", 134);
GAMEGFX_BASE_KEY_OPTION(playfront_option_key_camera_down_0, "playfront-key-camera-down-0", 135);
GAMEGFX_BASE_KEY_OPTION(playfront_option_key_camera_down_1, "playfront-key-camera-down-1", 136);
GAMEGFX_BASE_KEY_OPTION(playfront_option_key_camera_left_0, "playfront-key-camera-left-0", 137);
GAMEGFX_BASE_KEY_OPTION(playfront_option_key_camera_left_1, "playfront-key-camera-left-1", 138);
GAMEGFX_BASE_KEY_OPTION(playfront_option_key_camera_right_0, "playfront-key-camera-right-0", 139);
GAMEGFX_BASE_KEY_OPTION(playfront_option_key_camera_right_1, "playfront-key-camera-right-1", 140);
// Their actions are the three names window input hashes to request a full, world or UI screenshot.
// When one key carries several of them, that is also the order of precedence.
GAMEGFX_BASE_KEY_OPTION(playfront_option_key_screenshot, "playfront-key-screenshot", 141);
GAMEGFX_BASE_KEY_OPTION(playfront_option_key_screenshot_world, "playfront-key-screenshot-world", 142);
// Line arguments 113 through 143 give 31 key options, one per row of keybind_table
// (KEYBIND_RECORD_COUNT). Adding an action means adding both an option here and a row there.
GAMEGFX_BASE_KEY_OPTION(playfront_option_key_screenshot_ui, "playfront-key-screenshot-ui", 143);

// ---- outliner placement (the outliner forms these names from its section names) -----------------

GAMEGFX_BASE_KEY_OPTION(playfront_option_ol_alerts, "playfront-ol-alerts", 144);
GAMEGFX_BASE_KEY_OPTION(playfront_option_ol_dwarves, "playfront-ol-dwarves", 145);
// The underscore in cave_missions, like those of ow_missions and ow_locations, comes from the
// section name. A lookup by the formed name finds this option only while both spellings agree.
GAMEGFX_BASE_KEY_OPTION(playfront_option_ol_cave_missions, "playfront-ol-cave_missions", 146);
GAMEGFX_BASE_KEY_OPTION(playfront_option_ol_buildings, "playfront-ol-buildings", 147);
GAMEGFX_BASE_KEY_OPTION(playfront_option_ol_ow_missions, "playfront-ol-ow_missions", 148);
// These six outliner options have no row in keybind_table, which holds key actions only.
GAMEGFX_BASE_KEY_OPTION(playfront_option_ol_ow_locations, "playfront-ol-ow_locations", 149);

// ---- rebindable actions ----------------------------------------------------------------------------

const keybind_record keybind_table[KEYBIND_RECORD_COUNT] = {
    {"OPTION_KEY_PAUSE", PLAYFRONT_HASHED_NAME("GAME_INPUT_SPEED_PAUSE"), "playfront-key-pause"},
    {"OPTION_KEY_SPEED1", PLAYFRONT_HASHED_NAME("GAME_INPUT_SPEED_PLAY"), "playfront-key-speed1"},
    {"OPTION_KEY_SPEED2", PLAYFRONT_HASHED_NAME("GAME_INPUT_SPEED_FAST"), "playfront-key-speed2"},
    {"OPTION_KEY_SPEED3", PLAYFRONT_HASHED_NAME("GAME_INPUT_SPEED_FASTER"), "playfront-key-speed3"},
    {"OPTION_COMMAND_CANCEL", PLAYFRONT_HASHED_NAME("GAME_INPUT_COMMAND_CANCEL"),
     "playfront-key-command-cancel"},
    {"OPTION_COMMAND_MINE", PLAYFRONT_HASHED_NAME("GAME_INPUT_COMMAND_MINE"), "playfront-key-command-mine"},
    {"OPTION_COMMAND_PLACE_TILE", PLAYFRONT_HASHED_NAME("GAME_INPUT_COMMAND_PLACE_TILE"),
     "playfront-key-command-place-tile"},
    {"OPTION_COMMAND_BUILD_INFRASTRUCTURE", PLAYFRONT_HASHED_NAME("GAME_INPUT_COMMAND_BUILD_INFRASTRUCTURE"),
     "playfront-key-command-infrastructure"},
    {"OPTION_COMMAND_BUILD_ROOM", PLAYFRONT_HASHED_NAME("GAME_INPUT_COMMAND_BUILD_ROOM"),
     "playfront-key-command-room"},
    {"OPTION_COMMAND_DESTROY", PLAYFRONT_HASHED_NAME("GAME_INPUT_COMMAND_DESTROY"),
     "playfront-key-command-destroy"},
    {"OPTION_COMMAND_MOVE_TO", PLAYFRONT_HASHED_NAME("GAME_INPUT_COMMAND_MOVE_TO"),
     "playfront-key-command-move-to"},
    {"OPTION_COMMAND_ATTACK", PLAYFRONT_HASHED_NAME("GAME_INPUT_COMMAND_ATTACK"),
     "playfront-key-command-attack"},
    {"OPTION_COMMAND_SET_PRIO", PLAYFRONT_HASHED_NAME("GAME_INPUT_COMMAND_SET_PRIO"),
     "playfront-key-command-set-prio"},
    {"OPTION_WINDOW_DWARFELOPEDIA", PLAYFRONT_HASHED_NAME("GAME_INPUT_WINDOW_DWARFELOPEDIA"),
     "playfront-key-dwarfelopedia"},
    {"OPTION_WINDOW_OVERWORLD", PLAYFRONT_HASHED_NAME("GAME_INPUT_WINDOW_OVERWORLD"),
     "playfront-key-overworld"},
    {"OPTION_WINDOW_RESEARCH", PLAYFRONT_HASHED_NAME("GAME_INPUT_WINDOW_RESEARCH"), "playfront-key-research"},
    {"OPTION_WINDOW_LOGBOOK", PLAYFRONT_HASHED_NAME("GAME_INPUT_WINDOW_LOGBOOK"), "playfront-key-logbook"},
    {"OPTION_WINDOW_LEDGER", PLAYFRONT_HASHED_NAME("GAME_INPUT_WINDOW_LEDGER"), "playfront-key-ledger"},
    {"OPTION_WINDOW_JOBBROKER", PLAYFRONT_HASHED_NAME("GAME_INPUT_WINDOW_JOB_BROKER"),
     "playfront-key-jobbroker"},
    {"OPTION_WINDOW_RECRUITMENT", PLAYFRONT_HASHED_NAME("GAME_INPUT_WINDOW_RECRUITMENT"),
     "playfront-key-recruitment"},
    {"OPTION_CAMERA_UP_0", PLAYFRONT_HASHED_NAME("GAME_INPUT_CAMERA_UP_0"), "playfront-key-camera-up-0"},
    {"OPTION_CAMERA_UP_1", PLAYFRONT_HASHED_NAME("GAME_INPUT_CAMERA_UP_1"), "playfront-key-camera-up-1"},
    {"OPTION_CAMERA_DOWN_0", PLAYFRONT_HASHED_NAME("GAME_INPUT_CAMERA_DOWN_0"),
     "playfront-key-camera-down-0"},
    {"OPTION_CAMERA_DOWN_1", PLAYFRONT_HASHED_NAME("GAME_INPUT_CAMERA_DOWN_1"),
     "playfront-key-camera-down-1"},
    {"OPTION_CAMERA_LEFT_0", PLAYFRONT_HASHED_NAME("GAME_INPUT_CAMERA_LEFT_0"),
     "playfront-key-camera-left-0"},
    {"OPTION_CAMERA_LEFT_1", PLAYFRONT_HASHED_NAME("GAME_INPUT_CAMERA_LEFT_1"),
     "playfront-key-camera-left-1"},
    {"OPTION_CAMERA_RIGHT_0", PLAYFRONT_HASHED_NAME("GAME_INPUT_CAMERA_RIGHT_0"),
     "playfront-key-camera-right-0"},
    {"OPTION_CAMERA_RIGHT_1", PLAYFRONT_HASHED_NAME("GAME_INPUT_CAMERA_RIGHT_1"),
     "playfront-key-camera-right-1"},
    {"OPTION_SCREENSHOT", PLAYFRONT_HASHED_NAME("GAME_INPUT_SCREENSHOT"), "playfront-key-screenshot"},
    {"OPTION_SCREENSHOT_WORLD", PLAYFRONT_HASHED_NAME("GAME_INPUT_SCREENSHOT_WORLD"),
     "playfront-key-screenshot-world"},
    {"OPTION_SCREENSHOT_UI", PLAYFRONT_HASHED_NAME("GAME_INPUT_SCREENSHOT_UI"),
     "playfront-key-screenshot-ui"},
};

// ---- names for the media runtime -------------------------------------------------------------------

const u64 spawn_position_keys[6] = {PLAYFRONT_HASH("SPAWN_POS_X"), PLAYFRONT_HASH("SPAWN_POS_Y"),
                                    PLAYFRONT_HASH("SPAWN_POS_Z"), PLAYFRONT_HASH("OFFSET_X"),
                                    PLAYFRONT_HASH("OFFSET_Y"),    PLAYFRONT_HASH("OFFSET_Z")};
// PLAYFRONT_HASH yields a bare u64. The event below uses PLAYFRONT_HASHED_NAME, which yields the
// hashed_name record type.
const u64 currently_in_overworld_hash = PLAYFRONT_HASH("CURRENTLY_IN_OVERWORLD");
const hashed_name orfl_event_spawn_gfx_entity = PLAYFRONT_HASHED_NAME("ORFL_EVENT_SPAWN_GFX_ENTITY");
