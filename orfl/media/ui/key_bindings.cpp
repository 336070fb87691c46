// Key bindings: default tables for both keyboard layouts, the key-binding options applied on top,
// and the text form of a binding.
#include "orfl/media/ui/key_bindings.h"

#include <cstring>

#include "api/outside_api.h"
#include "core/array.h"
#include "core/command_option.h"
#include "km_sys/hash.h"

// Indexed by key code. format and parse use these names as the text form of a key, so the order
// must match the key code values.
const char* const key_names[MEDIA_KEY_CODE_COUNT] = {
    "VIRTUAL_UNKNOWN",     "VIRTUAL_A",
    "VIRTUAL_B",           "VIRTUAL_C",
    "VIRTUAL_D",           "VIRTUAL_E",
    "VIRTUAL_F",           "VIRTUAL_G",
    "VIRTUAL_H",           "VIRTUAL_I",
    "VIRTUAL_J",           "VIRTUAL_K",
    "VIRTUAL_L",           "VIRTUAL_M",
    "VIRTUAL_N",           "VIRTUAL_O",
    "VIRTUAL_P",           "VIRTUAL_Q",
    "VIRTUAL_R",           "VIRTUAL_S",
    "VIRTUAL_T",           "VIRTUAL_U",
    "VIRTUAL_V",           "VIRTUAL_W",
    "VIRTUAL_X",           "VIRTUAL_Y",
    "VIRTUAL_Z",           "VIRTUAL_1",
    "VIRTUAL_2",           "VIRTUAL_3",
    "VIRTUAL_4",           "VIRTUAL_5",
    "VIRTUAL_6",           "VIRTUAL_7",
    "VIRTUAL_8",           "VIRTUAL_9",
    "VIRTUAL_0",           "VIRTUAL_ENTER",
    "VIRTUAL_ESCAPE",      "VIRTUAL_BACKSPACE",
    "VIRTUAL_TAB",         "VIRTUAL_SPACEBAR",
    "VIRTUAL_F1",          "VIRTUAL_F2",
    "VIRTUAL_F3",          "VIRTUAL_F4",
    "VIRTUAL_F5",          "VIRTUAL_F6",
    "VIRTUAL_F7",          "VIRTUAL_F8",
    "VIRTUAL_F9",          "VIRTUAL_F10",
    "VIRTUAL_F11",         "VIRTUAL_F12",
    "VIRTUAL_PRINTSCREEN", "VIRTUAL_SCROLLLOCK",
    "VIRTUAL_PAUSE",       "VIRTUAL_INSERT",
    "VIRTUAL_HOME",        "VIRTUAL_PAGEUP",
    "VIRTUAL_DELETE",      "VIRTUAL_END",
    "VIRTUAL_PAGEDOWN",    "VIRTUAL_RIGHT",
    "VIRTUAL_LEFT",        "VIRTUAL_DOWN",
    "VIRTUAL_UP",          "VIRTUAL_PAD_NUMLOCK",
    "VIRTUAL_PAD_DIVIDE",  "VIRTUAL_PAD_MULTIPLY",
    "VIRTUAL_PAD_MINUS",   "VIRTUAL_PAD_PLUS",
    "VIRTUAL_PAD_ENTER",   "VIRTUAL_PAD_1",
    "VIRTUAL_PAD_2",       "VIRTUAL_PAD_3",
    "VIRTUAL_PAD_4",       "VIRTUAL_PAD_5",
    "VIRTUAL_PAD_6",       "VIRTUAL_PAD_7",
    "VIRTUAL_PAD_8",       "VIRTUAL_PAD_9",
    "VIRTUAL_PAD_0",       "VIRTUAL_COMMA",
    "VIRTUAL_PERIOD",      "VIRTUAL_OEM_1",
    "VIRTUAL_OEM_2",       "VIRTUAL_PAD_DELETE",
    "VIRTUAL_F13",         "VIRTUAL_F14",
    "VIRTUAL_F15",         "VIRTUAL_F16",
    "VIRTUAL_F17",         "VIRTUAL_F18",
    "VIRTUAL_F19",         "VIRTUAL_F20",
    "VIRTUAL_F21",         "VIRTUAL_F22",
    "VIRTUAL_F23",         "VIRTUAL_F24",
    "VIRTUAL_LCONTROL",    "VIRTUAL_LSHIFT",
    "VIRTUAL_LALT",        "VIRTUAL_LGUI",
    "VIRTUAL_RCONTROL",    "VIRTUAL_RSHIFT",
    "VIRTUAL_RALT",        "VIRTUAL_RGUI",
    "VIRTUAL_VOLUME_UP",   "VIRTUAL_VOLUME_DOWN",
    "VIRTUAL_VOLUME_MUTE",
};

namespace {

// Marks a binding that the French layout does not have, so the defaults skip it there.
constexpr u32 NO_KEY = 0xFFFFFFFFu;
// Modifier values double as table indices (tables[b.modifiers]), so every combination here must be
// below KEY_BINDING_TABLE_COUNT.
constexpr u32 CTRL_SHIFT = KEY_MODIFIER_CTRL | KEY_MODIFIER_SHIFT;
// sizeof minus 1 is each prefix's length without the terminator, as used by parse.
constexpr char CTRL_PREFIX[] = "CTRL_";
constexpr char SHIFT_PREFIX[] = "SHIFT_";

// Assumes the letter key codes are consecutive from VIRTUAL_KEY_A, as in key_names. Only uppercase
// letters are valid input.
constexpr u32 letter(char c) {
    return VIRTUAL_KEY_A + (u32)(c - 'A');
}

struct default_binding {
    const char* action;
    u32 key;        // default layout
    u32 french_key; // French layout; NO_KEY: none
    u32 modifiers;
};

// In the order they are appended: where two actions share a slot, the first listed comes first.
const default_binding default_bindings[] = {
    {"GAME_INPUT_CANCEL", VIRTUAL_KEY_ESCAPE, VIRTUAL_KEY_ESCAPE, KEY_MODIFIER_NONE},
    {"GAME_INPUT_SPAWN_PAUSE_MENU", VIRTUAL_KEY_ESCAPE, VIRTUAL_KEY_ESCAPE, KEY_MODIFIER_NONE},
    {"GAME_INPUT_SELECT_NEXT", VIRTUAL_KEY_TAB, VIRTUAL_KEY_TAB, KEY_MODIFIER_NONE},
    {"GAME_INPUT_SELECT_PREV", VIRTUAL_KEY_TAB, VIRTUAL_KEY_TAB, KEY_MODIFIER_SHIFT},
    {"GAME_INPUT_SELECT_NEXT_IMPORTANT", VIRTUAL_KEY_TAB, VIRTUAL_KEY_TAB, KEY_MODIFIER_CTRL},
    {"GAME_INPUT_SELECT_PREV_IMPORTANT", VIRTUAL_KEY_TAB, VIRTUAL_KEY_TAB, CTRL_SHIFT},
    {"GAME_INPUT_OK", VIRTUAL_KEY_ENTER, VIRTUAL_KEY_ENTER, KEY_MODIFIER_NONE},
    {"GAME_INPUT_OK", VIRTUAL_KEY_PAD_ENTER, VIRTUAL_KEY_PAD_ENTER, KEY_MODIFIER_NONE},
    {"GAME_INPUT_SPEED_PAUSE", VIRTUAL_KEY_SPACEBAR, VIRTUAL_KEY_SPACEBAR, KEY_MODIFIER_NONE},
    {"GAME_INPUT_SPEED_PLAY", VIRTUAL_KEY_1, VIRTUAL_KEY_1, KEY_MODIFIER_NONE},
    {"GAME_INPUT_SPEED_FAST", VIRTUAL_KEY_1 + 1, VIRTUAL_KEY_1 + 1, KEY_MODIFIER_NONE},
    {"GAME_INPUT_SPEED_FASTER", VIRTUAL_KEY_1 + 2, VIRTUAL_KEY_1 + 2, KEY_MODIFIER_NONE},
    {"GAME_INPUT_DELETE", VIRTUAL_KEY_DELETE, VIRTUAL_KEY_DELETE, KEY_MODIFIER_NONE},
    {"GAME_INPUT_COPY", letter('C'), letter('C'), KEY_MODIFIER_CTRL},
    {"GAME_INPUT_PASTE", letter('V'), letter('V'), KEY_MODIFIER_CTRL},
    {"GAME_INPUT_CAMERA_DOWN_0", letter('S'), letter('S'), KEY_MODIFIER_NONE},
    {"GAME_INPUT_CAMERA_DOWN_1", VIRTUAL_KEY_DOWN, VIRTUAL_KEY_DOWN, KEY_MODIFIER_NONE},
    {"GAME_INPUT_CAMERA_RIGHT_0", letter('D'), letter('D'), KEY_MODIFIER_NONE},
    {"GAME_INPUT_CAMERA_RIGHT_1", VIRTUAL_KEY_RIGHT, VIRTUAL_KEY_RIGHT, KEY_MODIFIER_NONE},
    {"GAME_INPUT_CAMERA_UP_0", letter('W'), letter('Z'), KEY_MODIFIER_NONE},
    {"GAME_INPUT_CAMERA_UP_1", VIRTUAL_KEY_UP, VIRTUAL_KEY_UP, KEY_MODIFIER_NONE},
    {"GAME_INPUT_CAMERA_LEFT_0", letter('A'), letter('Q'), KEY_MODIFIER_NONE},
    {"GAME_INPUT_CAMERA_LEFT_1", VIRTUAL_KEY_LEFT, VIRTUAL_KEY_LEFT, KEY_MODIFIER_NONE},
    {"GAME_INPUT_COMMAND_CANCEL", letter('Z'), letter('W'), KEY_MODIFIER_NONE},
    {"GAME_INPUT_COMMAND_MINE", letter('X'), letter('X'), KEY_MODIFIER_NONE},
    {"GAME_INPUT_COMMAND_PLACE_TILE", letter('C'), letter('C'), KEY_MODIFIER_NONE},
    {"GAME_INPUT_COMMAND_BUILD_INFRASTRUCTURE", letter('V'), letter('V'), KEY_MODIFIER_NONE},
    {"GAME_INPUT_COMMAND_BUILD_ROOM", letter('B'), letter('B'), KEY_MODIFIER_NONE},
    {"GAME_INPUT_COMMAND_DESTROY", letter('N'), letter('N'), KEY_MODIFIER_NONE},
    {"GAME_INPUT_COMMAND_MOVE_TO", letter('M'), VIRTUAL_KEY_OEM_1, KEY_MODIFIER_NONE},
    {"GAME_INPUT_COMMAND_ATTACK", VIRTUAL_KEY_OEM_1, VIRTUAL_KEY_OEM_2, KEY_MODIFIER_NONE},
    {"GAME_INPUT_COMMAND_SET_PRIO", VIRTUAL_KEY_OEM_2, VIRTUAL_KEY_COMMA, KEY_MODIFIER_NONE},
    {"GAME_INPUT_COMMAND_DEBUG_FOREGROUND", VIRTUAL_KEY_PAD_MINUS, NO_KEY, KEY_MODIFIER_NONE},
    {"GAME_INPUT_WINDOW_OVERWORLD", VIRTUAL_KEY_F1, VIRTUAL_KEY_F1, KEY_MODIFIER_NONE},
    {"GAME_INPUT_WINDOW_RESEARCH", VIRTUAL_KEY_F1 + 1, VIRTUAL_KEY_F1 + 1, KEY_MODIFIER_NONE},
    {"GAME_INPUT_WINDOW_LOGBOOK", VIRTUAL_KEY_F1 + 2, VIRTUAL_KEY_F1 + 2, KEY_MODIFIER_NONE},
    {"GAME_INPUT_WINDOW_LEDGER", VIRTUAL_KEY_F1 + 3, VIRTUAL_KEY_F1 + 3, KEY_MODIFIER_NONE},
    {"GAME_INPUT_WINDOW_JOB_BROKER", VIRTUAL_KEY_F1 + 4, VIRTUAL_KEY_F1 + 4, KEY_MODIFIER_NONE},
    {"GAME_INPUT_WINDOW_RECRUITMENT", VIRTUAL_KEY_F1 + 5, VIRTUAL_KEY_F1 + 5, KEY_MODIFIER_NONE},
    {"GAME_INPUT_WINDOW_TRADE", VIRTUAL_KEY_F1 + 6, VIRTUAL_KEY_F1 + 6, KEY_MODIFIER_NONE},
    {"GAME_INPUT_WINDOW_DWARFELOPEDIA", VIRTUAL_KEY_F1 + 8, VIRTUAL_KEY_F1 + 8, KEY_MODIFIER_NONE},
    {"GAME_INPUT_SCREENSHOT", VIRTUAL_KEY_PRINTSCREEN, VIRTUAL_KEY_PRINTSCREEN, KEY_MODIFIER_NONE},
    {"GAME_INPUT_SCREENSHOT_WORLD", VIRTUAL_KEY_PRINTSCREEN, VIRTUAL_KEY_PRINTSCREEN, KEY_MODIFIER_SHIFT},
    {"GAME_INPUT_SCREENSHOT_UI", VIRTUAL_KEY_PRINTSCREEN, VIRTUAL_KEY_PRINTSCREEN, KEY_MODIFIER_CTRL},
};

// Only this exact code selects the French keys: "fr-CA", "fr" or "FR-FR" keep the default ones.
bool french_layout(localization_manager* const* localization) {
    // With no manager, or no language query available, the default layout is used.
    if (localization == nullptr || *localization == nullptr) return false;
    if (g_localization_api.localization_localization_manager_get_language_country_code == nullptr)
        return false;
    const char* code =
        g_localization_api.localization_localization_manager_get_language_country_code(*localization);
    return code != nullptr && std::strcmp(code, "fr-FR") == 0;
}

// Exactly 111 slots; slots beyond them give up their storage.
void bring_to_key_count(key_binding_table* table) {
    // Slots past the key count release their vectors before the count is cut. Slots already inside
    // the count keep their hashes.
    for (u32 i = MEDIA_KEY_CODE_COUNT; i < table->count; ++i)
        small_vector_destroy(&table->data[i]);
    if (table->count > MEDIA_KEY_CODE_COUNT) table->count = MEDIA_KEY_CODE_COUNT;
    core_array_resize(table, MEDIA_KEY_CODE_COUNT);
}

// Every occurrence goes; the slot's last hash takes its place, so the order left may change.
void remove_action(key_binding_table tables[KEY_BINDING_TABLE_COUNT], u64 action) {
    // i does not advance after a swap, so the hash moved in is checked too. Example: [a, x, a]
    // with action a becomes [a, x], then [x], and the slot is left as [x].
    for (u32 t = 0; t < KEY_BINDING_TABLE_COUNT; ++t) {
        for (u32 k = 0; k < tables[t].count; ++k) {
            key_binding_entry* slot = &tables[t].data[k];
            u64* hashes = small_vector_data(slot);
            u32 n = small_vector_size(slot);
            for (u32 i = 0; i < n;) {
                if (hashes[i] == action) {
                    hashes[i] = hashes[n - 1];
                    --n;
                } else {
                    ++i;
                }
            }
            small_vector_resize(slot, n);
        }
    }
}

} // namespace

bool keybind_text_format(u64 binding, char (&out)[KEYBIND_TEXT_SIZE]) {
    // out is an empty string whenever false is returned.
    out[0] = 0;
    const u32 key = key_binding_key(binding);
    // A key code from the settings screen outside the name table has no text.
    if (key >= MEDIA_KEY_CODE_COUNT) return false;
    const u32 modifiers = key_binding_modifiers(binding);
    u64 length = 0;
    // Each copy includes the terminator, so out stays terminated after every piece. Example: CTRL
    // and SHIFT with the tab key give "CTRL_SHIFT_VIRTUAL_TAB".
    auto append = [&](const char* text) {
        const u64 n = std::strlen(text);
        std::memcpy(out + length, text, n + 1);
        length += n;
    };
    if ((modifiers & KEY_MODIFIER_CTRL) != 0) append(CTRL_PREFIX);
    if ((modifiers & KEY_MODIFIER_SHIFT) != 0) append(SHIFT_PREFIX);
    append(key_names[key]);
    return true;
}

// The prefixes are accepted only in the order CTRL_ then SHIFT_. For example,
// "SHIFT_CTRL_VIRTUAL_A" fails because "CTRL_VIRTUAL_A" is not a key name. *modifiers is set even
// when false is returned, and *key_code is set only on success.
bool keybind_text_parse(const char* text, u32* modifiers, u32* key_code) {
    *modifiers = 0;
    if (text == nullptr) return false;
    if (std::strncmp(text, CTRL_PREFIX, sizeof(CTRL_PREFIX) - 1) == 0) {
        *modifiers |= KEY_MODIFIER_CTRL;
        text += sizeof(CTRL_PREFIX) - 1;
    }
    if (std::strncmp(text, SHIFT_PREFIX, sizeof(SHIFT_PREFIX) - 1) == 0) {
        *modifiers |= KEY_MODIFIER_SHIFT;
        text += sizeof(SHIFT_PREFIX) - 1;
    }
    // Matching is exact and case-sensitive against the whole remaining text.
    for (u32 k = 0; k < MEDIA_KEY_CODE_COUNT; ++k) {
        if (std::strcmp(text, key_names[k]) == 0) {
            *key_code = k;
            return true;
        }
    }
    return false;
}

// The break leaves only the slot's hash loop, so the scan continues. When an action appears more
// than once, the last match wins: the highest table, then the highest key. *binding is untouched
// when nothing matches.
bool keybind_find_binding(const key_binding_table tables[KEY_BINDING_TABLE_COUNT], u64 action, u64* binding) {
    bool found = false;
    for (u32 m = 0; m < KEY_BINDING_TABLE_COUNT; ++m) {
        const u32 keys = tables[m].count < MEDIA_KEY_CODE_COUNT ? tables[m].count : MEDIA_KEY_CODE_COUNT;
        for (u32 k = 0; k < keys; ++k) {
            const key_binding_entry* slot = &tables[m].data[k];
            const u64* hashes = small_vector_data(slot);
            const u32 n = small_vector_size(slot);
            for (u32 i = 0; i < n; ++i) {
                if (hashes[i] == action) {
                    *binding = key_binding_make(m, k);
                    found = true;
                    break;
                }
            }
        }
    }
    return found;
}

// Existing hashes in the first slots are kept and the defaults are appended after them, so empty
// tables are expected. Actions sharing a slot are pushed in table order, which makes cancel
// precede the pause menu on escape.
void keybind_defaults_build(key_binding_table tables[KEY_BINDING_TABLE_COUNT],
                            localization_manager* const* localization) {
    for (u32 t = 0; t < KEY_BINDING_TABLE_COUNT; ++t)
        bring_to_key_count(&tables[t]);
    const bool french = french_layout(localization);
    for (const default_binding& b : default_bindings) {
        const u32 key = french ? b.french_key : b.key;
        if (key == NO_KEY) continue;
        const u64 hash = km_hash(b.action, std::strlen(b.action));
        small_vector_push(&tables[b.modifiers].data[key], hash);
    }
}

// Starts from the default tables. Each keybind_table row then has its action removed from every
// table and pushed once at its binding slot. Tables and actions not listed in keybind_table keep
// what they already held.
u64 keybind_bindings_build(key_binding_table tables[KEY_BINDING_TABLE_COUNT],
                           localization_manager* const* localization, const keybind_record* query) {
    // Zero-initialized, so bring_to_key_count starts every default table empty.
    key_binding_table defaults[KEY_BINDING_TABLE_COUNT] = {};
    keybind_defaults_build(defaults, localization);
    u64 result = 0;
    for (const keybind_record& row : keybind_table) {
        u64 binding = 0;
        // A row without a default would land on key code 111, which has no slot: it is left alone.
        if (!keybind_find_binding(defaults, row.action.hash, &binding)) continue;
        if (query != nullptr && query->option != nullptr && std::strcmp(query->option, row.option) == 0)
            result = binding;
        command_option_handle handle{};
        command_option_find(&handle, row.option);
        const char* text = nullptr;
        // An option that is missing or not a string keeps the default binding.
        if (handle.option != nullptr && command_option_try_get_string(&handle, &text)) {
            u32 modifiers = 0, key = 0;
            // An unknown key name keeps the default key, with the modifiers the text named.
            if (!keybind_text_parse(text, &modifiers, &key)) key = key_binding_key(binding);
            binding = key_binding_make(modifiers, key);
        }
        remove_action(tables, row.action.hash);
        // Makes sure the target table has every key slot before the push indexes into it.
        bring_to_key_count(&tables[key_binding_modifiers(binding)]);
        small_vector_push(&tables[key_binding_modifiers(binding)].data[key_binding_key(binding)],
                          row.action.hash);
    }
    keybind_tables_destroy(defaults);
    return result;
}

// Each slot's vector is destroyed before its table's array is freed.
void keybind_tables_destroy(key_binding_table tables[KEY_BINDING_TABLE_COUNT]) {
    for (u32 t = 0; t < KEY_BINDING_TABLE_COUNT; ++t) {
        for (u32 i = 0; i < tables[t].count; ++i)
            small_vector_destroy(&tables[t].data[i]);
        array_free(&tables[t]);
    }
}
