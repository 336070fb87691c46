// Stand-in for the key-binding code until settings and key bindings land: the default bindings
// for both keyboard layouts; the key-binding options are not applied.
#include "orfl/media/key_bindings.h"

#include <cstring>

#include "core/array.h"
#include "km_sys/hash.h"
#include "orfl/media/outside_api.h"

namespace {

constexpr u32 NO_KEY = 0xFFFFFFFFu;
constexpr u32 KEY_NONE = 0, KEY_SHIFT = 1, KEY_CTRL = 2, KEY_CTRL_SHIFT = 3;

constexpr u32 letter(char c) {
    return VIRTUAL_KEY_A + (u32)(c - 'A');
}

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

bool french_layout(localization_manager* const* localization) {
    if (localization == nullptr || *localization == nullptr) return false;
    if (g_localization_api.localization_localization_manager_get_language_country_code == nullptr)
        return false;
    const char* code =
        g_localization_api.localization_localization_manager_get_language_country_code(*localization);
    return code != nullptr && std::strcmp(code, "fr-FR") == 0;
}

} // namespace

void keybind_defaults_build(key_binding_table tables[KEY_BINDING_TABLE_COUNT],
                            localization_manager* const* localization) {
    for (u32 t = 0; t < KEY_BINDING_TABLE_COUNT; ++t) {
        for (u32 i = MEDIA_KEY_CODE_COUNT; i < tables[t].count; ++i)
            small_vector_destroy(&tables[t].data[i]);
        core_array_resize(&tables[t], MEDIA_KEY_CODE_COUNT);
    }
    const bool french = french_layout(localization);
    for (const default_binding& b : default_bindings) {
        const u32 key = french ? b.french_key : b.key;
        if (key == NO_KEY) continue;
        const u64 hash = km_hash(b.action, std::strlen(b.action));
        small_vector_push(&tables[b.modifiers].data[key], hash);
    }
}

u64 keybind_bindings_build(key_binding_table*, localization_manager* const*, const keybind_record*) {
    return 0;
}

// The settings file stays untouched while the fakes stand in.
void settings_write(media_state*, u8) {}
