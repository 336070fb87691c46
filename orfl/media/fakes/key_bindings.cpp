// Stand-in for the key-binding code until settings and key bindings land: the default bindings
// for both keyboard layouts; the key-binding options are not applied.
#include "orfl/media/key_bindings.h"

#include <cstring>

#include "core/array.h"
#include "km_sys/hash.h"
#include "orfl/media/outside_api.h"

namespace {

// Marks a layout in which an action has no default key; both build functions skip such a row, so
// GAME_INPUT_COMMAND_DEBUG_FOREGROUND gets no French binding.
constexpr u32 NO_KEY = 0xFFFFFFFFu;
// A modifier value is also the index of the table in tables[] that keybind_defaults_build fills,
// and keybind_bindings_build puts it in the upper 32 bits of its result: Shift+Tab lands in table
// 1.
constexpr u32 KEY_NONE = 0, KEY_SHIFT = 1, KEY_CTRL = 2, KEY_CTRL_SHIFT = 3;

// Letter keys are taken as consecutive from VIRTUAL_KEY_A, so letter('C') is VIRTUAL_KEY_A + 2;
// only uppercase A to Z give sensible values.
constexpr u32 letter(char c) {
    return VIRTUAL_KEY_A + (u32)(c - 'A');
}

// One row per action and key; an action may have several rows, as GAME_INPUT_OK does for Enter and
// pad Enter, and the layouts differ only in the rows whose two keys differ.
struct default_binding {
    const char* action;
    u32 key;        // default layout
    u32 french_key; // French layout
    u32 modifiers;
};

// In the order they are appended: where two actions share a slot, the first listed comes first.
const default_binding default_bindings[] = {
    {"GAME_INPUT_CANCEL", VIRTUAL_KEY_ESCAPE, VIRTUAL_KEY_ESCAPE, KEY_NONE},
    {"GAME_INPUT_SPAWN_PAUSE_MENU", VIRTUAL_KEY_ESCAPE, VIRTUAL_KEY_ESCAPE, KEY_NONE},
    {"GAME_INPUT_SELECT_NEXT", VIRTUAL_KEY_TAB, VIRTUAL_KEY_TAB, KEY_NONE},
    {"GAME_INPUT_SELECT_PREV", VIRTUAL_KEY_TAB, VIRTUAL_KEY_TAB, KEY_SHIFT},
    {"GAME_INPUT_SELECT_NEXT_IMPORTANT", VIRTUAL_KEY_TAB, VIRTUAL_KEY_TAB, KEY_CTRL},
    {"GAME_INPUT_SELECT_PREV_IMPORTANT", VIRTUAL_KEY_TAB, VIRTUAL_KEY_TAB, KEY_CTRL_SHIFT},
    {"GAME_INPUT_OK", VIRTUAL_KEY_ENTER, VIRTUAL_KEY_ENTER, KEY_NONE},
    {"GAME_INPUT_OK", VIRTUAL_KEY_PAD_ENTER, VIRTUAL_KEY_PAD_ENTER, KEY_NONE},
    {"GAME_INPUT_SPEED_PAUSE", VIRTUAL_KEY_SPACEBAR, VIRTUAL_KEY_SPACEBAR, KEY_NONE},
    {"GAME_INPUT_SPEED_PLAY", VIRTUAL_KEY_1, VIRTUAL_KEY_1, KEY_NONE},
    {"GAME_INPUT_SPEED_FAST", VIRTUAL_KEY_1 + 1, VIRTUAL_KEY_1 + 1, KEY_NONE},
    {"GAME_INPUT_SPEED_FASTER", VIRTUAL_KEY_1 + 2, VIRTUAL_KEY_1 + 2, KEY_NONE},
    {"GAME_INPUT_DELETE", VIRTUAL_KEY_DELETE, VIRTUAL_KEY_DELETE, KEY_NONE},
    {"GAME_INPUT_COPY", letter('C'), letter('C'), KEY_CTRL},
    {"GAME_INPUT_PASTE", letter('V'), letter('V'), KEY_CTRL},
    {"GAME_INPUT_CAMERA_DOWN_0", letter('S'), letter('S'), KEY_NONE},
    {"GAME_INPUT_CAMERA_DOWN_1", VIRTUAL_KEY_DOWN, VIRTUAL_KEY_DOWN, KEY_NONE},
    {"GAME_INPUT_CAMERA_RIGHT_0", letter('D'), letter('D'), KEY_NONE},
    {"GAME_INPUT_CAMERA_RIGHT_1", VIRTUAL_KEY_RIGHT, VIRTUAL_KEY_RIGHT, KEY_NONE},
    {"GAME_INPUT_CAMERA_UP_0", letter('W'), letter('Z'), KEY_NONE},
    {"GAME_INPUT_CAMERA_UP_1", VIRTUAL_KEY_UP, VIRTUAL_KEY_UP, KEY_NONE},
    {"GAME_INPUT_CAMERA_LEFT_0", letter('A'), letter('Q'), KEY_NONE},
    {"GAME_INPUT_CAMERA_LEFT_1", VIRTUAL_KEY_LEFT, VIRTUAL_KEY_LEFT, KEY_NONE},
    {"GAME_INPUT_COMMAND_CANCEL", letter('Z'), letter('W'), KEY_NONE},
    {"GAME_INPUT_COMMAND_MINE", letter('X'), letter('X'), KEY_NONE},
    {"GAME_INPUT_COMMAND_PLACE_TILE", letter('C'), letter('C'), KEY_NONE},
    {"GAME_INPUT_COMMAND_BUILD_INFRASTRUCTURE", letter('V'), letter('V'), KEY_NONE},
    {"GAME_INPUT_COMMAND_BUILD_ROOM", letter('B'), letter('B'), KEY_NONE},
    {"GAME_INPUT_COMMAND_DESTROY", letter('N'), letter('N'), KEY_NONE},
    {"GAME_INPUT_COMMAND_MOVE_TO", letter('M'), VIRTUAL_KEY_OEM_1, KEY_NONE},
    {"GAME_INPUT_COMMAND_ATTACK", VIRTUAL_KEY_OEM_1, VIRTUAL_KEY_OEM_2, KEY_NONE},
    {"GAME_INPUT_COMMAND_SET_PRIO", VIRTUAL_KEY_OEM_2, VIRTUAL_KEY_COMMA, KEY_NONE},
    {"GAME_INPUT_COMMAND_DEBUG_FOREGROUND", VIRTUAL_KEY_PAD_MINUS, NO_KEY, KEY_NONE},
    {"GAME_INPUT_WINDOW_OVERWORLD", VIRTUAL_KEY_F1, VIRTUAL_KEY_F1, KEY_NONE},
    {"GAME_INPUT_WINDOW_RESEARCH", VIRTUAL_KEY_F1 + 1, VIRTUAL_KEY_F1 + 1, KEY_NONE},
    {"GAME_INPUT_WINDOW_LOGBOOK", VIRTUAL_KEY_F1 + 2, VIRTUAL_KEY_F1 + 2, KEY_NONE},
    {"GAME_INPUT_WINDOW_LEDGER", VIRTUAL_KEY_F1 + 3, VIRTUAL_KEY_F1 + 3, KEY_NONE},
    {"GAME_INPUT_WINDOW_JOB_BROKER", VIRTUAL_KEY_F1 + 4, VIRTUAL_KEY_F1 + 4, KEY_NONE},
    {"GAME_INPUT_WINDOW_RECRUITMENT", VIRTUAL_KEY_F1 + 5, VIRTUAL_KEY_F1 + 5, KEY_NONE},
    {"GAME_INPUT_WINDOW_TRADE", VIRTUAL_KEY_F1 + 6, VIRTUAL_KEY_F1 + 6, KEY_NONE},
    {"GAME_INPUT_WINDOW_DWARFELOPEDIA", VIRTUAL_KEY_F1 + 8, VIRTUAL_KEY_F1 + 8, KEY_NONE},
    {"GAME_INPUT_SCREENSHOT", VIRTUAL_KEY_PRINTSCREEN, VIRTUAL_KEY_PRINTSCREEN, KEY_NONE},
    {"GAME_INPUT_SCREENSHOT_WORLD", VIRTUAL_KEY_PRINTSCREEN, VIRTUAL_KEY_PRINTSCREEN, KEY_SHIFT},
    {"GAME_INPUT_SCREENSHOT_UI", VIRTUAL_KEY_PRINTSCREEN, VIRTUAL_KEY_PRINTSCREEN, KEY_CTRL},
};

// The French keys are used only when a localization manager exists, the localization API supplies
// the lookup, and it returns exactly "fr-FR"; every other case, including a missing manager, uses
// the default layout.
bool french_layout(localization_manager* const* localization) {
    if (localization == nullptr || *localization == nullptr) return false;
    if (g_localization_api.localization_localization_manager_get_language_country_code == nullptr)
        return false;
    const char* code =
        g_localization_api.localization_localization_manager_get_language_country_code(*localization);
    return code != nullptr && std::strcmp(code, "fr-FR") == 0;
}

// The name is copied truncated to leave at least one zero byte from the value-initialized buffer,
// but the hash covers the full length, so a long name keeps the hash of the whole string.
hashed_name action(const char* name) {
    hashed_name h{};
    const u64 length = std::strlen(name);
    std::memcpy(h.name, name, length < sizeof(h.name) - 1 ? length : sizeof(h.name) - 1);
    h.hash = km_hash(name, length);
    return h;
}

} // namespace

// Each row links an option name, the hashed action it configures and a third string; some actions
// with default bindings, such as GAME_INPUT_CANCEL, GAME_INPUT_COPY and GAME_INPUT_WINDOW_TRADE,
// have no row here. The rows are filled at dynamic initialization, since action() runs at
// start-up.
const keybind_record keybind_table[KEYBIND_RECORD_COUNT] = {
    {"OPTION_KEY_PAUSE", action("GAME_INPUT_SPEED_PAUSE"), "playfront-key-pause"},
    {"OPTION_KEY_SPEED1", action("GAME_INPUT_SPEED_PLAY"), "playfront-key-speed1"},
    {"OPTION_KEY_SPEED2", action("GAME_INPUT_SPEED_FAST"), "playfront-key-speed2"},
    {"OPTION_KEY_SPEED3", action("GAME_INPUT_SPEED_FASTER"), "playfront-key-speed3"},
    {"OPTION_COMMAND_CANCEL", action("GAME_INPUT_COMMAND_CANCEL"), "playfront-key-command-cancel"},
    {"OPTION_COMMAND_MINE", action("GAME_INPUT_COMMAND_MINE"), "playfront-key-command-mine"},
    {"OPTION_COMMAND_PLACE_TILE", action("GAME_INPUT_COMMAND_PLACE_TILE"),
     "playfront-key-command-place-tile"},
    {"OPTION_COMMAND_BUILD_INFRASTRUCTURE", action("GAME_INPUT_COMMAND_BUILD_INFRASTRUCTURE"),
     "playfront-key-command-infrastructure"},
    {"OPTION_COMMAND_BUILD_ROOM", action("GAME_INPUT_COMMAND_BUILD_ROOM"), "playfront-key-command-room"},
    {"OPTION_COMMAND_DESTROY", action("GAME_INPUT_COMMAND_DESTROY"), "playfront-key-command-destroy"},
    {"OPTION_COMMAND_MOVE_TO", action("GAME_INPUT_COMMAND_MOVE_TO"), "playfront-key-command-move-to"},
    {"OPTION_COMMAND_ATTACK", action("GAME_INPUT_COMMAND_ATTACK"), "playfront-key-command-attack"},
    {"OPTION_COMMAND_SET_PRIO", action("GAME_INPUT_COMMAND_SET_PRIO"), "playfront-key-command-set-prio"},
    {"OPTION_WINDOW_DWARFELOPEDIA", action("GAME_INPUT_WINDOW_DWARFELOPEDIA"), "playfront-key-dwarfelopedia"},
    {"OPTION_WINDOW_OVERWORLD", action("GAME_INPUT_WINDOW_OVERWORLD"), "playfront-key-overworld"},
    {"OPTION_WINDOW_RESEARCH", action("GAME_INPUT_WINDOW_RESEARCH"), "playfront-key-research"},
    {"OPTION_WINDOW_LOGBOOK", action("GAME_INPUT_WINDOW_LOGBOOK"), "playfront-key-logbook"},
    {"OPTION_WINDOW_LEDGER", action("GAME_INPUT_WINDOW_LEDGER"), "playfront-key-ledger"},
    {"OPTION_WINDOW_JOBBROKER", action("GAME_INPUT_WINDOW_JOB_BROKER"), "playfront-key-jobbroker"},
    {"OPTION_WINDOW_RECRUITMENT", action("GAME_INPUT_WINDOW_RECRUITMENT"), "playfront-key-recruitment"},
    {"OPTION_CAMERA_UP_0", action("GAME_INPUT_CAMERA_UP_0"), "playfront-key-camera-up-0"},
    {"OPTION_CAMERA_UP_1", action("GAME_INPUT_CAMERA_UP_1"), "playfront-key-camera-up-1"},
    {"OPTION_CAMERA_DOWN_0", action("GAME_INPUT_CAMERA_DOWN_0"), "playfront-key-camera-down-0"},
    {"OPTION_CAMERA_DOWN_1", action("GAME_INPUT_CAMERA_DOWN_1"), "playfront-key-camera-down-1"},
    {"OPTION_CAMERA_LEFT_0", action("GAME_INPUT_CAMERA_LEFT_0"), "playfront-key-camera-left-0"},
    {"OPTION_CAMERA_LEFT_1", action("GAME_INPUT_CAMERA_LEFT_1"), "playfront-key-camera-left-1"},
    {"OPTION_CAMERA_RIGHT_0", action("GAME_INPUT_CAMERA_RIGHT_0"), "playfront-key-camera-right-0"},
    {"OPTION_CAMERA_RIGHT_1", action("GAME_INPUT_CAMERA_RIGHT_1"), "playfront-key-camera-right-1"},
    {"OPTION_SCREENSHOT", action("GAME_INPUT_SCREENSHOT"), "playfront-key-screenshot"},
    {"OPTION_SCREENSHOT_WORLD", action("GAME_INPUT_SCREENSHOT_WORLD"), "playfront-key-screenshot-world"},
    {"OPTION_SCREENSHOT_UI", action("GAME_INPUT_SCREENSHOT_UI"), "playfront-key-screenshot-ui"},
};

void keybind_defaults_build(key_binding_table tables[KEY_BINDING_TABLE_COUNT],
                            localization_manager* const* localization) {
    // Every table is cut to one slot per key code: slots past MEDIA_KEY_CODE_COUNT are destroyed
    // before the resize drops them, while slots below it keep what they already hold, so the
    // defaults are appended after any existing entries.
    for (u32 t = 0; t < KEY_BINDING_TABLE_COUNT; ++t) {
        for (u32 i = MEDIA_KEY_CODE_COUNT; i < tables[t].count; ++i)
            small_vector_destroy(&tables[t].data[i]);
        core_array_resize(&tables[t], MEDIA_KEY_CODE_COUNT);
    }
    // The layout is read once, so every row of this pass uses the same column.
    const bool french = french_layout(localization);
    for (const default_binding& b : default_bindings) {
        const u32 key = french ? b.french_key : b.key;
        if (key == NO_KEY) continue;
        // Hashed over the full name, the same value action() stores for that name.
        const u64 hash = km_hash(b.action, std::strlen(b.action));
        // The table is chosen by modifiers and the slot by key, and each slot gets the action-name
        // hash; rows are pushed in the order of default_bindings, so the Escape slot of table 0
        // holds GAME_INPUT_CANCEL before GAME_INPUT_SPAWN_PAUSE_MENU.
        small_vector_push(&tables[b.modifiers].data[key], hash);
    }
}

// The options are not applied; a query gets its action's first default binding.
u64 keybind_bindings_build(key_binding_table*, localization_manager* const* localization,
                           const keybind_record* query) {
    // A null query has no binding and gives 0, the same as an action without a row or with NO_KEY.
    if (query == nullptr) return 0;
    const bool french = french_layout(localization);
    for (const default_binding& b : default_bindings) {
        // Rows are matched by the stored name string, not the hash, and the first match wins:
        // GAME_INPUT_OK gives Enter, never pad Enter.
        if (std::strcmp(b.action, query->action.name) != 0) continue;
        const u32 key = french ? b.french_key : b.key;
        // The key goes in the low 32 bits and the modifiers above it: GAME_INPUT_SCREENSHOT_WORLD
        // gives (1 << 32) | VIRTUAL_KEY_PRINTSCREEN, and French
        // GAME_INPUT_COMMAND_DEBUG_FOREGROUND gives 0.
        return key == NO_KEY ? 0 : ((u64)b.modifiers << 32) | key;
    }
    return 0;
}

// The settings file stays untouched while the fakes stand in.
void settings_write(media_state*, u8) {}
