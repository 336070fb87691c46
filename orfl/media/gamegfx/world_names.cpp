/*
 * Defines the name tables the presentation world registers with the entity and ui modules, plus
 * three helpers over them. Each table's bound is its count constant from the header, so an extra
 * entry fails to compile and a missing one leaves a null at the end. Key-value names get a default
 * property type from their text alone. UI layer names become both the components of a layer entity
 * and the path of its entity file. Tables that world creation pairs by index with other arrays
 * must keep the same order.
 */
#include "orfl/media/gamegfx/world_names.h"

#include <cstring>

#include "api/hashed_name.h"
#include "core/bus.h"
#include "km_sys/format.h"

// Two groups of three passes, per frame and per game. In each group the SET_ENABLED pass has flag
// 0 and the other two have flag 1.
const media_named_flag MEDIA_PROPERTY_PASSES[MEDIA_PROPERTY_PASS_COUNT] = {
    {"PER_FRAME_SET_ENABLED", 0}, {"PER_FRAME_ENUMERATE", 1}, {"PER_FRAME", 1},
    {"GAME_SET_ENABLED", 0},      {"GAME_ENUMERATE", 1},      {"GAME", 1},
};

const char* const MEDIA_TAG_NAMES[MEDIA_TAG_COUNT] = {
    "CRAFT_ROOM",
    "CURRENTLY_IN_OVERWORLD",
    "CURRENTLY_SELECTED",
    "ABOUT_TO_BE_SELECTED",
    "DESTROY_ON_GROUND",
    "DRILL",
    "CART",
    "ENEMY",
    "GENERAL_STORAGE",
    "HARVESTABLE",
    "HIDDEN",
    "ITEM",
    "LAIR",
    "MARKED_FOR_ATTACK",
    "ORDER",
    "OVERWORLD_DELIVERY",
    "OVERWORLD_FACTION",
    "OVERWORLD_HEX",
    "OVERWORLD_GAMEPATH",
    "OVERWORLD_UNIT",
    "PLAYER_BASE",
    "PLAYER_CHARACTER",
    "RENDER_TARGET",
    "ROOM",
    "RUMMAGER",
    "SELECTABLE",
    "STATUSBARS",
    "TOOLTIPABLE",
};

// Each name's default type comes from media_key_value_default_type, so a new name's type follows
// from its text.
const char* const MEDIA_KEY_VALUE_NAMES[MEDIA_KEY_VALUE_COUNT] = {
    "KV_ATTRIBUTE_AWARENESS",
    "KV_ATTRIBUTE_AWARENESS_TEMP",
    "KV_ATTRIBUTE_DEFTNESS",
    "KV_ATTRIBUTE_DEFTNESS_TEMP",
    "KV_ATTRIBUTE_FERVOR",
    "KV_ATTRIBUTE_FERVOR_TEMP",
    "KV_ATTRIBUTE_POINTS",
    "KV_ATTRIBUTE_ROBUSTNESS",
    "KV_ATTRIBUTE_ROBUSTNESS_TEMP",
    "KV_ATTRIBUTE_WISDOM",
    "KV_ATTRIBUTE_WISDOM_TEMP",
    "KV_CURRENT_THRESHOLD",
    "KV_ENEMY_WAVE",
    "KV_FULLNESS",
    "KV_GENDER",
    "KV_GOLD",
    "KV_LEVEL",
    "KV_LEVEL_PROF_ARCANIST",
    "KV_LEVEL_PROF_BLACKSMITH",
    "KV_LEVEL_PROF_BUILDER",
    "KV_LEVEL_PROF_COOK",
    "KV_LEVEL_PROF_EXPLORER",
    "KV_LEVEL_PROF_FARMER",
    "KV_LEVEL_PROF_HAULER",
    "KV_LEVEL_PROF_HEALER",
    "KV_LEVEL_PROF_METALLURGIST",
    "KV_LEVEL_PROF_MILITIA",
    "KV_LEVEL_PROF_MINER",
    "KV_LEVEL_PROF_STONEMASON",
    "KV_LEVEL_PROF_TAILOR",
    "KV_LEVEL_PROF_TRADER",
    "KV_LEVEL_PROF_WHITESMITH",
    "KV_MESSAGE_ROW_0_LABEL",
    "KV_MESSAGE_ROW_0_VALUE",
    "KV_MESSAGE_ROW_1_LABEL",
    "KV_MESSAGE_ROW_1_VALUE",
    "KV_MESSAGE_ROW_2_LABEL",
    "KV_MESSAGE_ROW_2_VALUE",
    "KV_MESSAGE_ROW_3_LABEL",
    "KV_MESSAGE_ROW_3_VALUE",
    "KV_PROFESSION",
    "KV_RACE",
    "KV_RENOWN",
    "KV_STATUSBAR_BUILDING_HEALTH",
    "KV_STATUSBAR_BUILDING_SUPPLY",
    "KV_STATUSBAR_CRAFT_PROGRESS",
    "KV_STATUSBAR_ENEMY_WAVE",
    "KV_STATUSBAR_ENERGY",
    "KV_STATUSBAR_FECUNDITY",
    "KV_STATUSBAR_FUEL",
    "KV_STATUSBAR_GREED",
    "KV_STATUSBAR_HEALTH",
    "KV_STATUSBAR_HUNGER",
    "KV_STATUSBAR_MAP_FLUID_BIOME",
    "KV_STATUSBAR_MAP_FLUID_LOCAL",
    "KV_STATUSBAR_MORALE",
    "KV_STATUSBAR_OVERWORLD_FORTIFICATION",
    "KV_STATUSBAR_OVERWORLD_HEALTH",
    "KV_STATUSBAR_OVERWORLD_MANPOWER",
    "KV_STATUSBAR_OVERWORLD_MIGHT",
    "KV_STATUSBAR_OVERWORLD_TRADE_LEVEL_XP",
    "KV_STATUSBAR_TALKATIVENESS",
    "KV_TALENT_POINTS",
    "KV_XP",
    "KV_XP_PROF_ARCANIST",
    "KV_XP_PROF_BLACKSMITH",
    "KV_XP_PROF_BUILDER",
    "KV_XP_PROF_COOK",
    "KV_XP_PROF_EXPLORER",
    "KV_XP_PROF_FARMER",
    "KV_XP_PROF_HAULER",
    "KV_XP_PROF_HEALER",
    "KV_XP_PROF_METALLURGIST",
    "KV_XP_PROF_MINER",
    "KV_XP_PROF_STONEMASON",
    "KV_XP_PROF_TAILOR",
    "KV_XP_PROF_TRADER",
    "KV_XP_PROF_WHITESMITH",
};

// Uses strstr, so each marker may sit anywhere in the name, not only as a prefix or suffix.
u16 media_key_value_default_type(const char* name) {
    // "STATUSBAR" is looked at first: a status bar of experience is still 32-bit fixed point.
    if (std::strstr(name, "STATUSBAR") != nullptr) return 7;
    // Reached only without STATUSBAR: KV_XP and every KV_XP_PROF_ name give 8, while
    // KV_STATUSBAR_OVERWORLD_TRADE_LEVEL_XP has already returned 7.
    if (std::strstr(name, "_XP") != nullptr) return 8;
    // Everything else, for example KV_GOLD or KV_LEVEL_PROF_MINER, is type 3.
    return 3;
}

property_value media_key_value_default(const char* name) {
    // Value-initialised so every field but type and count is zero.
    property_value v{};
    v.type = media_key_value_default_type(name);
    v.count = 1;
    return v;
}

// The list ends with four lowercase names, and anim_event_start also heads MEDIA_AUDIO_EVENTS.
const char* const MEDIA_GAME_EVENTS[MEDIA_GAME_EVENT_COUNT] = {
    "KM_EVENT_RELATION_NEW_STATE",
    "ORFL_EVENT_ALERT_MENU",
    "ORFL_EVENT_ALERT_RIGHTCLICK_MENU",
    "ORFL_EVENT_ANIM_START",
    "ORFL_EVENT_ANIM_STOP",
    "ORFL_EVENT_ARCANUM_OPEN",
    "ORFL_EVENT_BEGIN_EDITT",
    "ORFL_EVENT_BUILDING_PRIORITY_DROPDOWN",
    "ORFL_EVENT_CENTER_CAMERA",
    "ORFL_EVENT_CINEMATIC",
    "ORFL_EVENT_CLAIM_UPDATED",
    "ORFL_EVENT_COMMAND_CATEGORY_MECH_SELECTED",
    "ORFL_EVENT_COMMAND_CATEGORY_ROOM_SELECTED",
    "ORFL_EVENT_COMMAND_CATEGORY_SELECTED",
    "ORFL_EVENT_COMMAND_DONE",
    "ORFL_EVENT_COMMAND_SUBCATEGORY_SELECTED",
    "ORFL_EVENT_CRAFT",
    "ORFL_EVENT_CRAFT_FILTER",
    "ORFL_EVENT_CRAFT_MAINTAIN_MENU",
    "ORFL_EVENT_DEBUG",
    "ORFL_EVENT_DEPOPUP",
    "ORFL_EVENT_DESELECT_UTILITY_DEBUG",
    "ORFL_EVENT_DESELECT",
    "ORFL_EVENT_EXPLORATION_DISCOVERY_BIOME",
    "ORFL_EVENT_DISCOVER_CONTENT",
    "ORFL_EVENT_DWARF_RIGHTCLICK_PROFESSION",
    "ORFL_EVENT_DWARF_UNCONSCIOUS",
    "ORFL_EVENT_DWARF_UNDER_ATTACK",
    "ORFL_EVENT_DWARFELOPEDIA_AVAILABLE",
    "ORFL_EVENT_DWARFELOPEDIA_NEXT_PAGE",
    "ORFL_EVENT_DWARFELOPEDIA_OPEN",
    "ORFL_EVENT_DWELLING_ASSIGN",
    "ORFL_EVENT_DWELLING_SHOW_ASSIGN_MENU",
    "ORFL_EVENT_ENEMY_WAVE_DEFEATED",
    "ORFL_EVENT_ENEMY_WAVE_THRESHOLD_CHANGED",
    "ORFL_EVENT_ENTITY_SLEEP",
    "ORFL_EVENT_ENTITY_STATE_CHANGED",
    "ORFL_EVENT_EXPERIENCE_GAINED",
    "ORFL_EVENT_EXPLORATION_DISCOVERY",
    "ORFL_EVENT_FADE",
    "ORFL_EVENT_FADE_DESPAWN",
    "ORFL_EVENT_FX_DIG",
    "ORFL_EVENT_GAME_CONTINUED_AFTER_VICTORY",
    "ORFL_EVENT_GENERIC_DROPDOWN",
    "ORFL_EVENT_INTRO",
    "ORFL_EVENT_ITEM_UPDATED_IMPORTANT",
    "ORFL_EVENT_JOB_BROKER_NEXT_PAGE",
    "ORFL_EVENT_JOB_BROKER_OPEN",
    "ORFL_EVENT_LEDGER_NEXT_PAGE",
    "ORFL_EVENT_LEDGER_OPEN",
    "ORFL_EVENT_LOGBOOK_DAILY_PULSE",
    "ORFL_EVENT_LOGBOOK_OPEN",
    "ORFL_EVENT_LOGBOOK_PAUSE",
    "ORFL_EVENT_LOGBOOK_ZOOM_TO",
    "ORFL_EVENT_LORE",
    "ORFL_EVENT_MAINMENU_CREDITS",
    "ORFL_EVENT_MAINMENU_DELETE_SAVE",
    "ORFL_EVENT_MAINMENU_INGAME_OPEN",
    "ORFL_EVENT_MAINMENU_LOAD_GAME",
    "ORFL_EVENT_MAINMENU_LOAD_SELECT",
    "ORFL_EVENT_MAINMENU_LOAD_UPDATE",
    "ORFL_EVENT_MAINMENU_MAIN_SELECTION",
    "ORFL_EVENT_MAINMENU_MULTIPLAYER",
    "ORFL_EVENT_MAINMENU_NEWSLETTER",
    "ORFL_EVENT_MAINMENU_NEW_GAME_ANIMATION",
    "ORFL_EVENT_MAINMENU_OPTIONS",
    "ORFL_EVENT_MAINMENU_SAVE_GAME",
    "ORFL_EVENT_MAINMENU_SCENARIO_SELECT",
    "ORFL_EVENT_MAIN_MENU_BEGIN",
    "ORFL_EVENT_MAIN_MENU_EXIT_WARNING",
    "ORFL_EVENT_MINE",
    "ORFL_EVENT_MISSION_DESELECT",
    "ORFL_EVENT_MISSION_DROPDOWN",
    "ORFL_EVENT_MISSION_ENTRY_HIDE",
    "ORFL_EVENT_MISSION_ENTRY_SHOW",
    "ORFL_EVENT_MISSION_NOTICE_MAXIMIZE",
    "ORFL_EVENT_MISSION_NOTICE_MINIMIZE",
    "ORFL_EVENT_MISSION_WARNING",
    "ORFL_EVENT_OBJECTIVE_DONE",
    "ORFL_EVENT_OBJECTIVE_ITEMS_START",
    "ORFL_EVENT_ON_TEARDOWN",
    "ORFL_EVENT_OPTIONS_KEYBIND_WARNING ",
    "ORFL_EVENT_OPTIONS_KEYBIND_WARNING_RESET",
    "ORFL_EVENT_OUTLINER_MAXIMIZE",
    "ORFL_EVENT_OUTLINER_MINIMIZE",
    "ORFL_EVENT_OUTLINER_OPTIONS",
    "ORFL_EVENT_OUTLINER_OPTIONS_ALIGN_POPUP",
    "ORFL_EVENT_OUTLINER_OPTIONS_REFRESH",
    "ORFL_EVENT_OUTLINER_OPTIONS_RESIZER",
    "ORFL_EVENT_OUTLINER_OPTIONS_SPECIFIC",
    "ORFL_EVENT_OUTLINER_REFRESH",
    "ORFL_EVENT_OVERWORLD_BOUGHT_FROM_LOCATION",
    "ORFL_EVENT_OVERWORLD_CRISIS",
    "ORFL_EVENT_OVERWORLD_DEFEAT",
    "ORFL_EVENT_OVERWORLD_DESELECT",
    "ORFL_EVENT_OVERWORLD_HEX_EXPLORED",
    "ORFL_EVENT_OVERWORLD_LOCATION_FALLEN",
    "ORFL_EVENT_OVERWORLD_LOCATION_TAKEN",
    "ORFL_EVENT_OVERWORLD_MISSION_UPDATED",
    "ORFL_EVENT_OVERWORLD_OPEN",
    "ORFL_EVENT_OVERWORLD_SELECT",
    "ORFL_EVENT_OVERWORLD_TRADE_POPUP",
    "ORFL_EVENT_OVERWORLD_VICTORY",
    "ORFL_EVENT_PHYSICS_ON_GROUND",
    "ORFL_EVENT_PICKUP",
    "ORFL_EVENT_POPUP_EQUIP_ITEM",
    "ORFL_EVENT_POPUP_EQUIP_TOOL",
    "ORFL_EVENT_POPUP_FILTER_SELECT_CRAFT",
    "ORFL_EVENT_POPUP_FILTER_SELECT_LEDGER",
    "ORFL_EVENT_POPUP_FILTER_SELECT_STORAGE",
    "ORFL_EVENT_POPUP_FILTER_SUBGROUP_LEDGER",
    "ORFL_EVENT_POPUP_ITEM",
    "ORFL_EVENT_POPUP_ITEM_WORLD",
    "ORFL_EVENT_POPUP_PLAYER_CHARACTER",
    "ORFL_EVENT_PRODUCTION_CHANGED",
    "ORFL_EVENT_PRODUCTION_COMPLETED",
    "ORFL_EVENT_RECRUITMENT_OPEN",
    "ORFL_EVENT_RESEARCH_ACTIVE_CHANGE",
    "ORFL_EVENT_RESEARCH_BOUGHT",
    "ORFL_EVENT_SAVING_GAME",
    "ORFL_EVENT_SCENARIO_GAME_OVER_DEFEAT",
    "ORFL_EVENT_SCENARIO_GAME_OVER_VICTORY",
    "ORFL_EVENT_SCENARIO_LOADING",
    "ORFL_EVENT_SCENARIO_LOADING_COMPLETE",
    "ORFL_EVENT_SELECT",
    "ORFL_EVENT_SET_GFX_KEY_VALUE",
    "ORFL_EVENT_SHOW_EDITOR",
    "ORFL_EVENT_SHOW_INVENTORY_FILTER",
    "ORFL_EVENT_SHOW_LOAD_GAME_SCREEN",
    "ORFL_EVENT_SHOW_UTILITY_DEBUG",
    "ORFL_EVENT_SMART_EVENT_COMPLETED",
    "ORFL_EVENT_SMART_EVENT_PART_COMPLETED",
    "ORFL_EVENT_SMART_EVENT_STARTED",
    "ORFL_EVENT_SPAWN",
    "ORFL_EVENT_SPAWNER_DONE",
    "ORFL_EVENT_SPAWNER_SPAWNED_ENTITY",
    "ORFL_EVENT_SPAWN_GFX_ENTITY",
    "ORFL_EVENT_SPEED_MENU",
    "ORFL_EVENT_STATUSBAR_BUILDING_HEALTH_THRESHOLD_DOWN",
    "ORFL_EVENT_STATUSBAR_BUILDING_HEALTH_THRESHOLD_UP",
    "ORFL_EVENT_STATUSBAR_ENEMY_WAVE_THRESHOLD_DOWN",
    "ORFL_EVENT_STATUSBAR_ENEMY_WAVE_THRESHOLD_REACHED",
    "ORFL_EVENT_STATUSBAR_ENEMY_WAVE_THRESHOLD_UP",
    "ORFL_EVENT_TALK_CONVERSATION_BEGIN",
    "ORFL_EVENT_TALK_CONVERSATION_END",
    "ORFL_EVENT_TOOL_AUTOUPGRADE_SETTINGS",
    "ORFL_EVENT_TRADE_OPEN",
    "ORFL_EVENT_TUTORIAL_CONTROLLER",
    "ORFL_EVENT_TUTORIAL_CONTROLLER_DESPAWN",
    "ORFL_EVENT_TUTORIAL_NEXT_PAGE",
    "ORFL_EVENT_TUTORIAL_OVERWORLD_NEXT_PAGE",
    "ORFL_EVENT_TUTORIAL_OVERWORLD_OPEN",
    "ORFL_EVENT_UI_OVERWORLD_OPEN",
    "ORFL_EVENT_UNHANDLED_KEYBOARD_INPUT",
    "ORFL_EVENT_VALUE_UPDATED_IMPORTANT",
    "anim_event_start",
    "anim_event_stop",
    "active",
    "idle",
};

// Each of the three also appears in MEDIA_GAME_EVENTS.
const char* const MEDIA_AUDIO_EVENTS[MEDIA_AUDIO_EVENT_COUNT] = {
    "anim_event_start", "ORFL_EVENT_EXPLORATION_DISCOVERY", "ORFL_EVENT_EXPLORATION_DISCOVERY_BIOME"};

// An entry's position is its layer index and must agree with media_ui_layer_index: entry 5 is
// UI_LAYER_INTERFACE_WORLD_PASSIVE, 7 is UI_LAYER_INTERFACE and 9 is UI_LAYER_INTERFACE_POPUP.
// Entries 5, 12 and 14 carry 0x3F0 and all others 0xFC00. The value goes into both BITFLAG words
// of the layer entity.
const media_ui_layer MEDIA_UI_LAYERS[MEDIA_UI_LAYER_COUNT] = {
    {"UI_LAYER_GAMESTATE", 0xFC00},
    {"UI_LAYER_CAMERA", 0xFC00},
    {"UI_LAYER_MEDIA", 0xFC00},
    {"UI_LAYER_MEDIA_COMMAND", 0xFC00},
    {"UI_LAYER_OVERWORLD", 0xFC00},
    {"UI_LAYER_INTERFACE_WORLD_PASSIVE", 0x3F0},
    {"UI_LAYER_INTERFACE_WORLD_INTERACTIVE", 0xFC00},
    {"UI_LAYER_INTERFACE", 0xFC00},
    {"UI_LAYER_INTERFACE_MENUS", 0xFC00},
    {"UI_LAYER_INTERFACE_POPUP", 0xFC00},
    {"UI_LAYER_INTERFACE_TOP_BAR", 0xFC00},
    {"UI_LAYER_INTERFACE_PAUSE_MENU", 0xFC00},
    {"UI_LAYER_INTERFACE_TOOLTIP", 0x3F0},
    {"UI_LAYER_INTERFACE_LOADING_SCREEN", 0xFC00},
    {"UI_LAYER_DEBUG", 0x3F0},
    {"UI_LAYER_DEBUGINATOR", 0xFC00},
    {"UI_LAYER_LOCKED_INPUT", 0xFC00},
};

namespace {

// Component keys here are the low 16 bits of core_name_hash of the name.
constexpr u16 key_of(const char* name) {
    return (u16)(core_name_hash(name) & 0xFFFF);
}

} // namespace

void media_ui_layer_components_build(media_ui_layer_components* out, u32 layer, u16 master, f32 width,
                                     f32 height) {
    // Zeroed first so the unused bytes of debug_name and any padding are 0.
    std::memset((void*)out, 0, sizeof(*out));
    const char* name = MEDIA_UI_LAYERS[layer].name;
    out->parent = master;
    out->size[0] = width;
    out->size[1] = height;
    out->bit_flags[0] = out->bit_flags[1] = MEDIA_UI_LAYERS[layer].bit_flags;
    // The name is copied with its terminator. The longest layer name,
    // UI_LAYER_INTERFACE_WORLD_INTERACTIVE, is 36 characters, so its 37 bytes fit the 64-byte
    // field. Any name added to the table must stay under 64 bytes.
    const u64 length = std::strlen(name);
    std::memcpy(out->debug_name, name, length + 1);
    hashed_name_init(&out->id, name);
    // Each entry's size matches its data: 2 bytes for the u16 parent, 8 for the two f32 sizes and
    // 16 for the two u64 flag words.
    out->entries[0] = {key_of("FAMILY_SET_PARENT"), 2, 0, &out->parent};
    out->entries[1] = {key_of("UI_BOUNDS_SIZE"), 8, 0, out->size};
    out->entries[2] = {key_of("BITFLAG"), 16, 0, out->bit_flags};
    // The DEBUG_NAME size counts the terminator: UI_LAYER_DEBUG is 14 characters, so its size is
    // 15.
    out->entries[3] = {key_of("DEBUG_NAME"), (u16)(length + 1), 0, out->debug_name};
    out->entries[4] = {key_of("ID"), 64, 0, &out->id};
}

char* media_ui_layer_entity_path(char out[256], u32 layer) {
    // Output is limited to 255 bytes and the last byte is then set to 0, so the buffer always ends
    // terminated.
    sys_snprintf(out, 255, "entity/ui/logic/%s.entity", MEDIA_UI_LAYERS[layer].name);
    out[255] = 0;
    // Lowercases only ASCII A to Z across the whole path, so UI_LAYER_CAMERA becomes
    // entity/ui/logic/ui_layer_camera.entity. The fixed prefix is already lowercase and stays
    // unchanged.
    for (char* p = out; *p != 0; ++p)
        if (*p >= 'A' && *p <= 'Z') *p = (char)(*p - 'A' + 'a');
    return out;
}

// World creation splits these into parallel name and flag arrays for the UI string system.
// tooltip_0 and tooltip_1 are the only entries with flag 1.
const media_named_flag MEDIA_UI_STRINGS[MEDIA_UI_STRING_COUNT] = {
    {"resource", 0}, {"ui", 0}, {"tooltip_0", 1}, {"tooltip_1", 1}, {"tab_group", 0}, {"tab", 0}, {"misc", 0},
};
// The same two tooltip names as in MEDIA_UI_STRINGS, again with flag 1. The table below has the
// same count of two.
const media_named_flag MEDIA_GFX_STRINGS[MEDIA_GFX_STRING_COUNT] = {{"tooltip_0", 1}, {"tooltip_1", 1}};
const char* const MEDIA_GFX_STRINGS_SECOND[MEDIA_GFX_STRING_COUNT] = {"resource", "ui"};

// Function indices run from 0 to 10 across twelve names, so a curve's function number is not its
// position in this table.
const media_transition_curve MEDIA_TRANSITION_CURVES[MEDIA_TRANSITION_CURVE_COUNT] = {
    {"lerp", 0},
    {"quad", 1},
    {"quad_inv", 2},
    {"ease_in_quad", 1},
    {"ease_out_quad", 3},
    {"ease_in_out_quad", 4},
    {"ease_in_out_quartic", 5},
    {"progress_bar", 6},
    {"progress_bar_no_wrap", 7},
    {"timed_trigger", 8},
    {"conditional_trigger", 9},
    {"loop_trigger", 10},
};

// set_up_ui_input registers ui_canvas_input_response under this name and flag.
const media_named_flag MEDIA_INPUT_RESPONSE = {"ui_canvas", 8};

// World creation pairs these names by index with ui_entity_ctx_to_pos and ui_entity_kvs_to_pos. It
// pairs the view-index names with ui_entity_view_index and ui_entity_view_index_key_value.
const char* const MEDIA_POSITION_PROVIDERS[MEDIA_POSITION_PROVIDER_COUNT] = {"ui_entity_ctx_to_pos",
                                                                             "ui_entity_kvs_to_pos"};
const char* const MEDIA_VIEW_INDEX_PROVIDERS[MEDIA_POSITION_PROVIDER_COUNT] = {
    "ui_entity_view_index", "ui_entity_view_index_key_value"};

const char* const MEDIA_BOUNDING_SYSTEMS[MEDIA_BOUNDING_SYSTEM_COUNT] = {"ATTACH_SYSTEM", "MODEL_SYSTEM",
                                                                         "DEBUGLINE_SYSTEM"};

// create_ui_master stores this as the master entity's DEBUG_NAME payload, and
// create_edit_text_entity uses the edit-text name below the same way.
const char* const MEDIA_UI_MASTER_NAME = "ui_master";
const char* const MEDIA_UI_EDIT_TEXT_NAME = "ui_edit_text";

// Nine entries in the same order as the debug menu's color-blindness choices, whose values run 0
// to 8.
const char* const MEDIA_COLOR_BLINDNESS_TEXTURES[MEDIA_COLOR_BLINDNESS_COUNT] = {
    "",
    "gfx_data/color_blindness/achromatopsia.3d.img",
    "gfx_data/color_blindness/blue_cone_monochromacy.3d.img",
    "gfx_data/color_blindness/deuteranomaly.3d.img",
    "gfx_data/color_blindness/deuteranopia.3d.img",
    "gfx_data/color_blindness/protanomaly.3d.img",
    "gfx_data/color_blindness/protanopia.3d.img",
    "gfx_data/color_blindness/tritanomaly.3d.img",
    "gfx_data/color_blindness/tritanopia.3d.img",
};

// Five groups of three: mining, tile building, room building, object building and fluid. Mining
// and fluid go unable, waiting, in progress; the building groups go unable, able, in progress.
const char* const MEDIA_ORDER_MARKER_TEXTURES[MEDIA_ORDER_MARKER_COUNT] = {
    "map/misc/map_order_mine_unable.dif.img",
    "map/misc/map_order_mine_waiting.dif.img",
    "map/misc/map_order_mine_in_progress.dif.img",
    "map/misc/map_order_build_tile_unable.dif.img",
    "map/misc/map_order_build_tile_able.dif.img",
    "map/misc/map_order_build_tile_in_progress.dif.img",
    "map/misc/map_order_build_room_unable.dif.img",
    "map/misc/map_order_build_room_able.dif.img",
    "map/misc/map_order_build_room_in_progress.dif.img",
    "map/misc/map_order_build_object_unable.dif.img",
    "map/misc/map_order_build_object_able.dif.img",
    "map/misc/map_order_build_object_in_progress.dif.img",
    "map/misc/map_order_fluid_unable.dif.img",
    "map/misc/map_order_fluid_waiting.dif.img",
    "map/misc/map_order_fluid_in_progress.dif.img",
};
