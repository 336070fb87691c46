// The property-function sets, each row once, and the registrars that resolve them for a property
// system.
#include "orfl/media/property/property_sets.h"

#include <cstring>

#include "api/outside_api.h"
#include "core/bus.h"
#include "km_sys/print.h"
#include "orfl/media/property/media_property_part.h"
#include "orfl/media/base/forwarders.h"
#include "api/outside_api.h"
#include "orfl/media/property/property_handlers.h"

namespace {

// UI and GFX are world numbers: world_property_context_refill stores one of them in c->world, and
// as the hash half of an entity type pair they tie an entity to its world. GAME is used only as
// the hash of T_GAME_E.
constexpr u32 UI = 252;
constexpr u32 GFX = 19494;
constexpr u32 GAME = 107654;

// Each hash is computed at compile time from the type name, so a T_PTR row matches only values
// whose type hash equals the core_name_hash of that exact string. H_FILTER_ENTRY is hashed from
// the full name INVENTORY_FILTER_UI_ENTRY, not from the constant's shorter name.
constexpr u32 H_PLAYER_COMMAND = core_name_hash("PLAYER_COMMAND");
constexpr u32 H_RECIPE = core_name_hash("RECIPE");
constexpr u32 H_IVEC2 = core_name_hash("IVEC2");
constexpr u32 H_VEC3 = core_name_hash("VEC3");
constexpr u32 H_CLASSIFICATION = core_name_hash("CLASSIFICATION");
constexpr u32 H_RELATION_SINGLE = core_name_hash("RELATION_SINGLE");
constexpr u32 H_RELATION_STATE = core_name_hash("RELATION_STATE");
constexpr u32 H_KM_TAG = core_name_hash("KM_TAG");
constexpr u32 H_MAP_BIOME = core_name_hash("MAP_BIOME");
constexpr u32 H_MAP_MATERIAL = core_name_hash("MAP_MATERIAL");
constexpr u32 H_ANIM_EVENT = core_name_hash("ANIM_EVENT");
constexpr u32 H_ANIMATION = core_name_hash("ANIMATION");
constexpr u32 H_SAVEGAME_INFO = core_name_hash("SAVEGAME_INFO");
constexpr u32 H_FILTER_ENTRY = core_name_hash("INVENTORY_FILTER_UI_ENTRY");
// Lobby members carry their ids as elements; the hash names no type.
constexpr u32 H_LOBBY_MEMBER = 0x6066abdfu;

// Each type pair expands to (type code, type hash).
#define T_ANY 0, 0
// Code 1 means no value. property_pending_call writes this same code into the result, so a pending
// handler answers the way a T_NONE result reads.
#define T_NONE 1, 0
#define T_UI_E 2, UI
#define T_GFX_E 2, GFX
#define T_GAME_E 2, GAME
// PROPERTY_REGISTERING_WORLD is a marker in the hash half. hash_for swaps it for the target's
// world at registration, so one table serves both the UI and the GFX system.
#define T_WORLD_E 2, PROPERTY_REGISTERING_WORLD
// A hash of 0 with code 2 accepts an entity whatever its world. ANIMATION uses this for its self
// type.
#define T_ANY_E 2, 0 // an entity of any world
#define T_U64 3, 0
#define T_I64 4, 0
#define T_F32 5, 0
#define T_FX32 7, 0
#define T_BOOL 9, 0
#define T_TEXT 11, 0
// Code 10 is a pointer to a typed record, and the hash names the record type. For example,
// T_PTR(H_IVEC2) expands to 10, core_name_hash("IVEC2").
#define T_PTR(hash) 10, hash
// A row whose handler carries its name, and one whose handler is named apart (overloads, shared).
#define ROW(name, self, result, user)                                                                        \
    { #name, self, result, PROPERTY_USER_##user, property_fn_##name }
// ROWH lets one script name reach different handlers by self type, as the TAG and NAME rows do. It
// also lets two names share one handler, as EDITOR_SET_PARAM_PERCENT does with
// property_fn_EDITOR_SET_PARAM.
#define ROWH(name, self, result, user, handler)                                                              \
    { #name, self, result, PROPERTY_USER_##user, property_fn_##handler }

// UI_WORLD rows get &state->ui_world as user data, and NONE rows get null. The set goes into the
// UI system through property_register_ui_sets and, with no state, into the tool system.
const property_set_row UI_WIDGET_ROWS[] = {
    ROW(DESTROY_PARENT, T_UI_E, T_NONE, UI_WORLD),
    ROW(DESTROY_SELF, T_UI_E, T_NONE, UI_WORLD),
    ROW(SPAWN_CHILD_ENTITY, T_UI_E, T_UI_E, UI_WORLD),
    ROW(PRESSED, T_TEXT, T_TEXT, NONE),
    ROW(HOVER, T_TEXT, T_TEXT, NONE),
    ROW(TO_ICON_BUTTON_STRINGS, T_TEXT, T_TEXT, NONE),
    ROW(RESOURCE_FOLDER, T_UI_E, T_TEXT, UI_WORLD),
    ROW(ENABLE, T_UI_E, T_NONE, UI_WORLD),
    ROW(GET_TEXT, T_UI_E, T_TEXT, UI_WORLD),
    ROW(SET_TEXT, T_UI_E, T_UI_E, UI_WORLD),
    ROW(SET_MAX_WIDTH, T_UI_E, T_UI_E, UI_WORLD),
    ROW(MOUSE_LAST_X, T_ANY, T_I64, UI_WORLD),
    ROW(MOUSE_LAST_Y, T_ANY, T_I64, UI_WORLD),
    ROW(MATCH_ENTRY_HEIGHT, T_ANY, T_F32, UI_WORLD),
    ROW(MOUSE_LAST_POS, T_ANY, T_PTR(H_IVEC2), UI_WORLD),
    ROW(BOUNDS_X, T_UI_E, T_F32, UI_WORLD),
    ROW(BOUNDS_GLOBAL_X, T_UI_E, T_F32, UI_WORLD),
    ROW(BOUNDS_GLOBAL_Y, T_UI_E, T_F32, UI_WORLD),
    ROW(BOUNDS_Y, T_UI_E, T_F32, UI_WORLD),
    ROW(BOUNDS_WIDTH, T_UI_E, T_F32, UI_WORLD),
    ROW(BOUNDS_HEIGHT, T_UI_E, T_F32, UI_WORLD),
    ROW(BOUNDS_SET_X, T_UI_E, T_UI_E, UI_WORLD),
    ROW(BOUNDS_ADD_X, T_UI_E, T_UI_E, UI_WORLD),
    ROW(BOUNDS_SUB_X, T_UI_E, T_NONE, UI_WORLD),
    ROW(BOUNDS_SET_Y, T_UI_E, T_UI_E, UI_WORLD),
    ROW(BOUNDS_ADD_Y, T_UI_E, T_UI_E, UI_WORLD),
    ROW(BOUNDS_SUB_Y, T_UI_E, T_NONE, UI_WORLD),
    ROW(BOUNDS_CLAMP_TO_PARENT, T_UI_E, T_UI_E, UI_WORLD),
    ROW(BOUNDS_GET_X_POS_PERCENTAGE, T_UI_E, T_F32, UI_WORLD),
    ROW(BOUNDS_GET_Y_POS_PERCENTAGE, T_UI_E, T_F32, UI_WORLD),
    ROW(BOUNDS_INTERSECTS_PARENT, T_UI_E, T_BOOL, UI_WORLD),
    ROW(BOUNDS_SET_POS, T_UI_E, T_NONE, UI_WORLD),
    ROW(BOUNDS_SET_WIDTH, T_UI_E, T_NONE, UI_WORLD),
    ROW(BOUNDS_SET_HEIGHT, T_UI_E, T_NONE, UI_WORLD),
    ROW(BOUNDS_SET_SCALE, T_UI_E, T_NONE, UI_WORLD),
    ROW(TEXTURE_WIDTH, T_UI_E, T_U64, UI_WORLD),
    ROW(TEXTURE_HEIGHT, T_UI_E, T_U64, UI_WORLD),
    ROW(SET_ACTIVE_TAB, T_UI_E, T_NONE, UI_WORLD),
    ROW(IS_ACTIVE_TAB, T_UI_E, T_BOOL, UI_WORLD),
    ROW(BOUNDS_SET_X_FROM_CANVAS, T_UI_E, T_NONE, UI_WORLD),
    ROW(BOUNDS_SET_Y_FROM_CANVAS, T_UI_E, T_NONE, UI_WORLD),
    ROW(CANVAS_ZOOM_TO, T_UI_E, T_NONE, UI_WORLD),
    ROW(SCROLL_X, T_UI_E, T_NONE, UI_WORLD),
    ROW(SCROLL_Y, T_UI_E, T_NONE, UI_WORLD),
    ROW(IS_HOVERED, T_UI_E, T_BOOL, UI_WORLD),
    ROW(IS_LOCKED, T_UI_E, T_BOOL, UI_WORLD),
    ROW(UI_ENABLE, T_UI_E, T_ANY, UI_WORLD),
    ROW(UI_GRAY_OUT, T_UI_E, T_ANY, UI_WORLD),
    ROW(UI_SET_COLORS, T_UI_E, T_ANY, UI_WORLD),
    ROW(UI_SPLINE_SET, T_UI_E, T_ANY, UI_WORLD),
    ROW(UI_START_EDIT_TEXT, T_UI_E, T_ANY, UI_WORLD),
    ROW(UI_CANCEL_EDIT_TEXT, T_UI_E, T_UI_E, UI_WORLD),
    ROW(KEYBIND_TO_STRING, T_U64, T_TEXT, UI_WORLD),
    ROW(KEYBIND_FROM_VIRTUAL, T_ANY, T_U64, UI_WORLD),
    ROW(UPDATE_UI_ENTITY, T_UI_E, T_NONE, UI_WORLD),
};

// Registered next to the widget rows on the UI system, with the same UI_WORLD user data.
const property_set_row GRID_ROWS[] = {
    ROW(SET_CELLS, T_UI_E, T_NONE, UI_WORLD),
    ROW(GRIDBOX_INDEX, T_UI_E, T_PTR(H_IVEC2), UI_WORLD),
};

// Every row uses T_ANY as self, so the chain may start from any value. The set is registered on
// the UI system, on the media state's GFX system, and in the tool.
const property_set_row MODIFIER_KEY_ROWS[] = {
    ROW(IS_SHIFT_DOWN, T_ANY, T_BOOL, NONE),
    ROW(IS_CTRL_DOWN, T_ANY, T_BOOL, NONE),
    ROW(IS_ALT_DOWN, T_ANY, T_BOOL, NONE),
};

// Every row is WORLD_CONTEXT, so its user data is the target's world_property_context and its
// entity hashes follow the target's world. It is registered three ways: with the UI context into
// the UI system, with the GFX context into the GFX system, and with the GFX context once more into
// the UI system.
const property_set_row WORLD_ROWS[] = {
    ROW(PARENT, T_WORLD_E, T_WORLD_E, WORLD_CONTEXT),
    ROW(TOP_PARENT, T_WORLD_E, T_WORLD_E, WORLD_CONTEXT),
    ROW(SET_PARENT, T_WORLD_E, T_NONE, WORLD_CONTEXT),
    ROW(SWAP_PREV_SIBLING, T_WORLD_E, T_NONE, WORLD_CONTEXT),
    ROW(SWAP_NEXT_SIBLING, T_WORLD_E, T_NONE, WORLD_CONTEXT),
    ROW(SIBLING_WITH_ID, T_WORLD_E, T_WORLD_E, WORLD_CONTEXT),
    ROW(PARENT_WITH_ID, T_WORLD_E, T_WORLD_E, WORLD_CONTEXT),
    ROW(CHILD_WITH_ID, T_WORLD_E, T_WORLD_E, WORLD_CONTEXT),
    ROW(CHILD_WITH_ID_RECURSIVE, T_WORLD_E, T_WORLD_E, WORLD_CONTEXT),
    ROW(HAS_CHILD_WITH_ID, T_WORLD_E, T_BOOL, WORLD_CONTEXT),
    ROW(HAS_CHILD_WITH_ID_RECURSIVE, T_WORLD_E, T_BOOL, WORLD_CONTEXT),
    ROW(HAS_ID, T_WORLD_E, T_BOOL, WORLD_CONTEXT),
    ROW(ID_STRING, T_WORLD_E, T_TEXT, WORLD_CONTEXT),
    ROW(CLEAR_ID, T_WORLD_E, T_WORLD_E, WORLD_CONTEXT),
    ROW(SET_ID, T_WORLD_E, T_WORLD_E, WORLD_CONTEXT),
    ROW(FIRST_CHILD, T_WORLD_E, T_WORLD_E, WORLD_CONTEXT),
    ROW(LAST_CHILD, T_WORLD_E, T_WORLD_E, WORLD_CONTEXT),
    ROW(NEXT_SIBLING, T_WORLD_E, T_WORLD_E, WORLD_CONTEXT),
    ROW(IS_LAST_CHILD, T_WORLD_E, T_BOOL, WORLD_CONTEXT),
    ROW(CHILD_COUNT, T_WORLD_E, T_U64, WORLD_CONTEXT),
    ROW(EQUALS, T_WORLD_E, T_BOOL, WORLD_CONTEXT),
    ROW(EQUALS_ANY, T_WORLD_E, T_BOOL, WORLD_CONTEXT),
    ROW(STRING, T_WORLD_E, T_TEXT, WORLD_CONTEXT),
    ROW(SET_STRING, T_WORLD_E, T_WORLD_E, WORLD_CONTEXT),
    ROW(KEY_VALUE, T_WORLD_E, T_ANY, WORLD_CONTEXT),
    ROW(TEMP_ATTRS, T_WORLD_E, T_U64, WORLD_CONTEXT),
    ROW(HAS_AP_TEMP, T_WORLD_E, T_BOOL, WORLD_CONTEXT),
    ROW(RESET_AP_TEMP, T_WORLD_E, T_NONE, WORLD_CONTEXT),
    ROW(KEY_VALUE_WITH_PARENTS, T_WORLD_E, T_ANY, WORLD_CONTEXT),
    ROW(KEY_VALUE_OR_DEFAULT, T_WORLD_E, T_ANY, WORLD_CONTEXT),
    ROW(SET_KEY_VALUE, T_WORLD_E, T_NONE, WORLD_CONTEXT),
    ROW(CLEAR_KEY_VALUE, T_WORLD_E, T_WORLD_E, WORLD_CONTEXT),
    ROW(ADD_TO_KEY_VALUE, T_WORLD_E, T_NONE, WORLD_CONTEXT),
    ROW(HAS_KEY_VALUE, T_WORLD_E, T_BOOL, WORLD_CONTEXT),
    ROW(SET_R, T_WORLD_E, T_ANY, WORLD_CONTEXT),
    ROW(SET_G, T_WORLD_E, T_ANY, WORLD_CONTEXT),
    ROW(SET_B, T_WORLD_E, T_ANY, WORLD_CONTEXT),
    ROW(SET_A, T_WORLD_E, T_ANY, WORLD_CONTEXT),
    ROW(GET_A, T_WORLD_E, T_ANY, WORLD_CONTEXT),
    ROW(MODIFIERS, T_WORLD_E, T_U64, WORLD_CONTEXT),
    ROW(MODIFIERS_WITH_LABEL, T_WORLD_E, T_U64, WORLD_CONTEXT),
    ROW(MODIFIER_ENTRY_TOOLTIP, T_WORLD_E, T_TEXT, WORLD_CONTEXT),
    ROW(MODIFIER_STR, T_WORLD_E, T_TEXT, WORLD_CONTEXT),
    ROW(MODIFIER_VALUE, T_WORLD_E, T_TEXT, WORLD_CONTEXT),
    ROW(MODIFIER_VALUE_WITHOUT_AFFECTING, T_WORLD_E, T_TEXT, WORLD_CONTEXT),
    ROW(MODIFIER_GAMEFP_WITHOUT_AFFECTING, T_WORLD_E, T_FX32, WORLD_CONTEXT),
    ROW(AFFECTED_BY, T_WORLD_E, T_WORLD_E, WORLD_CONTEXT),
    ROW(MODIFIER_GAMEFP, T_WORLD_E, T_FX32, WORLD_CONTEXT),
    ROW(FOREACH, T_WORLD_E, T_TEXT, WORLD_CONTEXT),
    ROW(OPINION_TOOLTIP, T_WORLD_E, T_TEXT, WORLD_CONTEXT),
    ROW(FILTER_IS_ALLOWED, T_WORLD_E, T_BOOL, WORLD_CONTEXT),
    ROW(FILTER_TOGGLE, T_WORLD_E, T_NONE, WORLD_CONTEXT),
    ROW(HAS_FILTER_COMPONENT, T_WORLD_E, T_BOOL, WORLD_CONTEXT),
    ROW(RELATION, T_WORLD_E, T_PTR(H_RELATION_SINGLE), WORLD_CONTEXT),
};

// register_world_sets adds this set only when the media state has no game state.
// media_register_property_names always adds it.
const property_set_row MODIFIER_LIST_ROWS[] = {
    ROW(MODIFIER_TOOLTIP, T_ANY, T_TEXT, WORLD_CONTEXT),
    ROW(MODIFIER_DESC_TOOLTIP, T_ANY, T_TEXT, WORLD_CONTEXT),
    ROW(MODIFIER_NAME, T_U64, T_TEXT, WORLD_CONTEXT),
    ROW(MODIFIER_TAG, T_U64, T_TEXT, WORLD_CONTEXT),
    ROW(MODIFIERS_WITH_CLASSIFICATION, T_ANY, T_PTR(H_CLASSIFICATION), WORLD_CONTEXT),
    ROW(MODIFIER_LIST, T_ANY, T_PTR(H_CLASSIFICATION), WORLD_CONTEXT),
    ROW(CLASSIFICATIONS, T_ANY, T_PTR(H_CLASSIFICATION), WORLD_CONTEXT),
    ROW(CLASSIFICATIONS_LOCALE_SORTED, T_ANY, T_PTR(H_CLASSIFICATION), WORLD_CONTEXT),
    ROW(OPINION_PERCENT, T_PTR(H_RELATION_SINGLE), T_F32, WORLD_CONTEXT),
};

// TAG is listed twice here with different self hashes, so the handler is chosen by the type of the
// record the chain holds. FILTER, SORT, EVAL and FOREACH_PROPERTY bind to the weak definitions in
// property_pending_chain.cpp unless strong definitions are linked.
const property_set_row TYPED_RECORD_ROWS[] = {
    ROWH(TAG, T_PTR(H_CLASSIFICATION), T_PTR(H_KM_TAG), NONE, TAG_CLASSIFICATION),
    ROW(STATE, T_PTR(H_RELATION_SINGLE), T_PTR(H_RELATION_STATE), NONE),
    ROW(OPINION_DELTA, T_PTR(H_RELATION_SINGLE), T_I64, NONE),
    ROWH(TAG, T_PTR(H_RELATION_STATE), T_PTR(H_KM_TAG), NONE, TAG_RELATION_STATE),
    ROW(FILTER, T_ANY, T_ANY, WORLD_CONTEXT),
    ROW(SORT, T_ANY, T_ANY, WORLD_CONTEXT),
    ROW(EVAL, T_ANY, T_ANY, WORLD_CONTEXT),
    ROW(FOREACH_PROPERTY, T_ANY, T_NONE, WORLD_CONTEXT),
};

// PARTICLE_EDITOR user data is &state->particle_editor, or null when no state is given. That is
// always the case in the tool.
const property_set_row EDITOR_ROWS[] = {
    ROW(EDITOR_MODES, T_ANY, T_TEXT, PARTICLE_EDITOR),
    ROW(EDITOR_SET_MODE, T_ANY, T_ANY, PARTICLE_EDITOR),
    ROW(EDITOR_GET_MODE, T_ANY, T_U64, PARTICLE_EDITOR),
    ROW(EDITOR_GET_MODE_STRING, T_ANY, T_TEXT, PARTICLE_EDITOR),
    ROW(EDITOR_TAG, T_ANY, T_PTR(H_KM_TAG), PARTICLE_EDITOR),
    ROW(EDITOR_SAVE, T_ANY, T_ANY, PARTICLE_EDITOR),
    ROW(EDITOR_SET_TAG, T_ANY, T_ANY, PARTICLE_EDITOR),
    ROW(EDITOR_SET_PARAM, T_ANY, T_ANY, PARTICLE_EDITOR),
    ROWH(EDITOR_SET_PARAM_PERCENT, T_ANY, T_ANY, PARTICLE_EDITOR, EDITOR_SET_PARAM),
    ROW(EDITOR_GET_PARAM, T_ANY, T_ANY, PARTICLE_EDITOR),
    ROW(EDITOR_GET_PARAM_PERCENT, T_ANY, T_ANY, PARTICLE_EDITOR),
    ROW(EDITOR_GET_PARAM_DISPLAY, T_ANY, T_ANY, PARTICLE_EDITOR),
    ROW(EDITOR_GET_PARTICLE_TYPES, T_ANY, T_PTR(H_KM_TAG), PARTICLE_EDITOR),
    ROW(EDITOR_GET_PARTICLE_EMITTER_TYPES, T_ANY, T_TEXT, PARTICLE_EDITOR),
    ROW(EDITOR_GET_PARTICLE_FORCE_TYPES, T_ANY, T_TEXT, PARTICLE_EDITOR),
};

// All rows use MEDIA, so the user data is the media state itself and target.context is never read.
// That is why the set can be registered with on_gfx before the GFX context has been refilled.
const property_set_row COMMAND_ROWS[] = {
    ROW(NAME, T_PTR(H_PLAYER_COMMAND), T_TEXT, MEDIA),
    ROW(LOC_HASH, T_PTR(H_PLAYER_COMMAND), T_U64, MEDIA),
    ROW(SET_ACTIVE_COMMAND, T_ANY, T_NONE, MEDIA),
    ROW(GET_ACTIVE_COMMAND, T_ANY, T_PTR(H_PLAYER_COMMAND), MEDIA),
    ROW(HASH, T_PTR(H_PLAYER_COMMAND), T_U64, MEDIA),
    ROW(SUBCATEGORY, T_PTR(H_PLAYER_COMMAND), T_TEXT, MEDIA),
    ROW(DELAYED_TOOLTIP, T_PTR(H_PLAYER_COMMAND), T_TEXT, MEDIA),
    ROW(COMMAND_COST, T_PTR(H_PLAYER_COMMAND), T_TEXT, MEDIA),
    ROW(CMD_TOOLTIP, T_PTR(H_PLAYER_COMMAND), T_TEXT, MEDIA),
    ROW(CMD_RECIPE, T_PTR(H_PLAYER_COMMAND), T_PTR(H_RECIPE), MEDIA),
    ROW(CMD_IS_WIP, T_PTR(H_PLAYER_COMMAND), T_BOOL, MEDIA),
};

// The filter-entry rows take pointers to filter list rows. Per filter_row_head, the row's tag
// field must stay at offset 0 for TAG_FILTER_ENTRY. Only the UI system and the tool register this
// set.
const property_set_row INVENTORY_FILTER_ROWS[] = {
    ROW(INVENTORY_FILTER_UI_GET_LIST, T_UI_E, T_PTR(H_FILTER_ENTRY), MEDIA),
    ROW(FILTER_UI_IS_STATE, T_PTR(H_FILTER_ENTRY), T_BOOL, NONE),
    ROWH(TAG, T_PTR(H_FILTER_ENTRY), T_PTR(H_KM_TAG), NONE, TAG_FILTER_ENTRY),
    ROW(IS_STATE, T_PTR(H_FILTER_ENTRY), T_BOOL, NONE),
    ROW(IS_CATEGORY, T_PTR(H_FILTER_ENTRY), T_BOOL, NONE),
    ROW(IS_LEAF, T_PTR(H_FILTER_ENTRY), T_BOOL, NONE),
    ROW(TOGGLE_MINIMIZED, T_PTR(H_FILTER_ENTRY), T_NONE, MEDIA),
    ROW(IS_MINIMIZED, T_PTR(H_FILTER_ENTRY), T_BOOL, NONE),
    ROW(COPY_FILTER_SETTINGS, T_UI_E, T_NONE, MEDIA),
    ROW(PASTE_FILTER_SETTINGS, T_UI_E, T_NONE, MEDIA),
    ROW(CAN_PASTE_FILTER_SETTINGS, T_UI_E, T_BOOL, MEDIA),
};

// ---- the media sets ----

const property_set_row CONTEXT_ROWS[] = {
    ROW(CTX, T_UI_E, T_ANY, MEDIA),
    ROW(CTX_MAYBE, T_UI_E, T_ANY, MEDIA),
    ROW(GFX_CTX_MAYBE, T_UI_E, T_GFX_E, MEDIA),
    ROW(PARENT_CTX, T_UI_E, T_ANY, MEDIA),
    ROW(GAME_CTX, T_UI_E, T_ANY, MEDIA),
    ROW(GAME_CTX_MAYBE, T_UI_E, T_ANY, MEDIA),
    ROW(GFX, T_UI_E, T_GFX_E, MEDIA),
    ROW(GAME, T_UI_E, T_GAME_E, MEDIA),
    ROW(GFX_TAGGED_ENTITIES, T_ANY, T_GFX_E, MEDIA),
    ROW(RESOLUTION, T_ANY, T_PTR(H_IVEC2), MEDIA),
    ROW(UI_RESOLUTION, T_ANY, T_PTR(H_IVEC2), MEDIA),
};

// WINDOW_MODE_OPTIONS and GAME_VERSION use NONE, so their handlers get null user data. The other
// rows get the media state.
const property_set_row MEDIA_ROWS[] = {
    ROW(LOCALIZE_EVENT_MESSAGE, T_UI_E, T_TEXT, MEDIA),
    ROW(SEND_EVENT, T_ANY, T_NONE, MEDIA),
    ROW(IS_BELOW_CURSOR, T_UI_E, T_BOOL, MEDIA),
    ROW(IS_BELOW_CURSOR_RECURSIVE, T_UI_E, T_BOOL, MEDIA),
    ROW(WINDOW_MODE_OPTIONS, T_ANY, T_TEXT, NONE),
    ROW(UI_MASTER_ENTITY, T_ANY, T_UI_E, MEDIA),
    ROW(GAME_VERSION, T_ANY, T_TEXT, NONE),
    ROW(MAKE_STANDARD_TOOLTIP, T_ANY, T_TEXT, MEDIA),
};

// These overloads share script names with UI rows (DESTROY_SELF, CTX, PARENT_CTX, GAME_CTX, GAME,
// ENABLE) but take a GFX entity as self. GAME_CTX on a GFX entity reuses the CTX_GFX handler.
const property_set_row GFX_ENTITY_AND_SAVE_ROWS[] = {
    ROWH(DESTROY_SELF, T_GFX_E, T_NONE, MEDIA, DESTROY_SELF_GFX),
    ROWH(CTX, T_GFX_E, T_ANY, MEDIA, CTX_GFX),
    ROWH(PARENT_CTX, T_GFX_E, T_ANY, MEDIA, PARENT_CTX_GFX),
    ROWH(GAME_CTX, T_GFX_E, T_ANY, MEDIA, CTX_GFX),
    ROWH(GAME, T_GFX_E, T_GAME_E, MEDIA, GAME_GFX),
    ROW(HAS_TAG, T_ANY, T_BOOL, MEDIA),
    ROWH(ENABLE, T_GFX_E, T_NONE, MEDIA, ENABLE_GFX),
    ROW(TO_GFX_ENT, T_GAME_E, T_GFX_E, MEDIA),
    ROW(SET_COLOR_A, T_GFX_E, T_NONE, MEDIA),
    ROW(IS_VISIBLE, T_GFX_E, T_BOOL, MEDIA),
    ROW(SELECT_SAVE_ARCHIVE, T_ANY, T_NONE, MEDIA),
    ROW(PREVIEW_IMAGE, T_ANY, T_TEXT, MEDIA),
    ROW(REFRESH_SAVEGAME_LIST, T_ANY, T_NONE, MEDIA),
    ROW(SAVEGAME_LIST, T_ANY, T_PTR(H_SAVEGAME_INFO), MEDIA),
    ROW(SET_SAVEGAME_SORT, T_ANY, T_NONE, MEDIA),
    ROWH(NAME, T_PTR(H_SAVEGAME_INFO), T_TEXT, MEDIA, NAME_SAVEGAME),
    ROW(MODIFIED_TIME, T_PTR(H_SAVEGAME_INFO), T_TEXT, MEDIA),
    ROW(TIME_PLAYED, T_PTR(H_SAVEGAME_INFO), T_TEXT, MEDIA),
    ROW(TIME_SIMULATED, T_PTR(H_SAVEGAME_INFO), T_TEXT, MEDIA),
    ROW(VERSION, T_PTR(H_SAVEGAME_INFO), T_TEXT, MEDIA),
    ROW(COLONY_NAME, T_PTR(H_SAVEGAME_INFO), T_TEXT, MEDIA),
    ROW(MOUNTAIN_NAME, T_PTR(H_SAVEGAME_INFO), T_TEXT, MEDIA),
    ROW(INVALID_REASON, T_PTR(H_SAVEGAME_INFO), T_TEXT, MEDIA),
    ROW(GENERATE_COLONY_NAME, T_ANY, T_TEXT, MEDIA),
    ROWH(GENERATE_MOUNTAIN_NAME, T_ANY, T_TEXT, MEDIA, GENERATE_COLONY_NAME),
};

// BIOME_FROM_POS and MATERIAL_FROM_POS take a VEC3 record pointer as self. TRIGGER_SOUND and the
// two volume rows get null user data.
const property_set_row AUDIO_AND_MAP_ROWS[] = {
    ROW(GFX_AUDIO_ENTITY, T_ANY, T_GFX_E, MEDIA),
    ROW(TRIGGER_SOUND, T_ANY, T_NONE, NONE),
    ROW(SET_BUS_VOLUME, T_ANY, T_NONE, NONE),
    ROW(SET_VCA_VOLUME, T_ANY, T_NONE, NONE),
    ROW(BIOME_FROM_POS, T_PTR(H_VEC3), T_PTR(H_MAP_BIOME), MEDIA),
    ROW(MATERIAL_FROM_POS, T_PTR(H_VEC3), T_PTR(H_MAP_MATERIAL), MEDIA),
    ROW(AUDIO_SET_VIEW, T_ANY, T_NONE, MEDIA),
    ROW(AUDIO_PRESENCE, T_ANY, T_F32, MEDIA),
};

// CAMERA_MOVE_TO_JOB binds to the PROPERTY_PENDING handler in property_pending.cpp. That handler
// clears the result to type 1 and increments the count that property_pending_calls reports.
const property_set_row CAMERA_ROWS[] = {
    ROW(CAMERA_ZOOM_LEVEL, T_ANY, T_TEXT, MEDIA),
    ROW(CAMERA_MOVE_TO, T_GFX_E, T_NONE, MEDIA),
    ROW(CAMERA_MOVE_SCREENSPACE, T_ANY, T_NONE, MEDIA),
    ROW(CAMERA_MOVE_TO_POSITION, T_ANY, T_NONE, MEDIA),
    ROW(CAMERA_SET_TARGET_ENTITY, T_GFX_E, T_NONE, MEDIA),
    ROW(CAMERA_MOVE_TO_JOB, T_ANY, T_NONE, MEDIA),
    ROW(CAMERA_TRACKING, T_GFX_E, T_TEXT, MEDIA),
    ROW(CAMERA_POS, T_ANY, T_PTR(H_VEC3), MEDIA),
    ROW(OVERWORLD_CAMERA_LOOK_AT_POS, T_ANY, T_NONE, MEDIA),
};

// IS_VALID and LOGBOOK_OPTIONS use NONE. Every other row gets the media state as user data.
const property_set_row SETTINGS_AND_SELECTION_ROWS[] = {
    ROW(WATCHING_OVERWORLD, T_ANY, T_ANY, MEDIA),
    ROW(IS_WATCHING_OVERWORLD, T_ANY, T_ANY, MEDIA),
    ROW(HAS_GAMESTATE, T_ANY, T_BOOL, MEDIA),
    ROW(TUTORIAL_ENABLED, T_ANY, T_BOOL, MEDIA),
    ROW(REFRESH_SETTINGS, T_ANY, T_ANY, MEDIA),
    ROW(RESET_KEYBINDS, T_ANY, T_ANY, MEDIA),
    ROW(CHECK_DOUBLE_BIND, T_ANY, T_BOOL, MEDIA),
    ROW(APPLY_SETTINGS, T_ANY, T_ANY, MEDIA),
    ROW(DO_EXIT_TO_DESKTOP, T_ANY, T_ANY, MEDIA),
    ROW(DO_DESELECT_ALL, T_ANY, T_ANY, MEDIA),
    ROW(DO_DESELECT, T_ANY, T_ANY, MEDIA),
    ROW(DO_SELECT, T_ANY, T_ANY, MEDIA),
    ROW(IS_VALID, T_ANY, T_BOOL, NONE),
    ROW(IS_ENDPOINT_STEAM, T_ANY, T_BOOL, MEDIA),
    ROW(IS_ENDPOINT_EOS, T_ANY, T_BOOL, MEDIA),
    ROW(LOGBOOK_OPTIONS, T_ANY, T_TEXT, NONE),
    ROW(IN_POWERSAVE_MODE, T_ANY, T_BOOL, MEDIA),
    ROW(MOUSE_OVER_OVERWORLD_ENTITY, T_ANY, T_GFX_E, MEDIA),
    ROW(FXIFY, T_U64, T_TEXT, MEDIA),
    ROW(UPDATE_OUTLINER, T_ANY, T_NONE, MEDIA),
    ROW(OUTLINER_LIST, T_ANY, T_TEXT, MEDIA),
    ROW(OUTLINER_SWAP, T_ANY, T_NONE, MEDIA),
};

// ADD takes a VEC3 pointer and answers one, so POS can be chained into it.
const property_set_row VECTOR_ROWS[] = {
    ROW(POS, T_GFX_E, T_PTR(H_VEC3), MEDIA),
    ROW(ADD, T_PTR(H_VEC3), T_PTR(H_VEC3), MEDIA),
    ROW(VEC3_FROM_ELEMS, T_ANY, T_PTR(H_VEC3), MEDIA),
};

// LIGHT user data is the state's light pointer as stored, and is null without a state.
const property_set_row LIGHT_ROWS[] = {
    ROW(LIGHT_SET_RADIUS, T_GFX_E, T_NONE, LIGHT),
    ROW(LIGHT_SET_INTENSITY, T_GFX_E, T_NONE, LIGHT),
};

// For ANIM_EVENT_ENTITY, WORLD_ID packs the world number into the user-data pointer, and the
// result hash resolves to the same world. Registered for GFX, for example, the user data is
// (void*)19494 and the result hash is 19494.
const property_set_row ANIM_EVENT_ROWS[] = {
    ROW(ANIM_EVENT_IS_EVENT, T_PTR(H_ANIM_EVENT), T_BOOL, NONE),
    ROW(ANIM_EVENT_IS_NAME, T_PTR(H_ANIM_EVENT), T_BOOL, NONE),
    ROW(ANIM_EVENT_ENTITY, T_PTR(H_ANIM_EVENT), T_WORLD_E, WORLD_ID),
};

// ANIM2D user data is state->anim2d. HASH on an animation record gets its own handler, apart from
// the player-command HASH.
const property_set_row ANIMATION_ROWS[] = {
    ROW(ANIMATION, T_ANY_E, T_PTR(H_ANIMATION), ANIM2D),
    ROWH(HASH, T_PTR(H_ANIMATION), T_U64, NONE, HASH_ANIMATION),
};

const property_set_row LOBBY_ROWS[] = {
    ROW(TETHER_LOBBY_CREATE, T_ANY, T_ANY, NONE),
    ROW(TETHER_LOBBY_DESTROY, T_ANY, T_ANY, NONE),
    ROW(HAS_LOBBY, T_ANY, T_BOOL, LOBBY),
    ROW(LOBBY_NAME, T_ANY, T_TEXT, LOBBY),
    ROW(LOBBY_USERS, T_ANY, T_PTR(H_LOBBY_MEMBER), LOBBY),
    ROW(LOBBY_SELF, T_ANY, T_PTR(H_LOBBY_MEMBER), LOBBY),
    ROW(LOBBY_OWNER, T_ANY, T_PTR(H_LOBBY_MEMBER), LOBBY),
    ROWH(NAME, T_PTR(H_LOBBY_MEMBER), T_TEXT, LOBBY, NAME_LOBBY),
    ROW(IS_SELF, T_PTR(H_LOBBY_MEMBER), T_BOOL, LOBBY),
    ROW(IS_OWNER, T_PTR(H_LOBBY_MEMBER), T_BOOL, LOBBY),
};

#undef ROW
#undef ROWH
#undef T_ANY
#undef T_NONE
#undef T_UI_E
#undef T_GFX_E
#undef T_GAME_E
#undef T_WORLD_E
#undef T_ANY_E
#undef T_U64
#undef T_I64
#undef T_F32
#undef T_FX32
#undef T_BOOL
#undef T_TEXT
#undef T_PTR

// N is deduced from the array, so a set's count always matches its table. The name is kept only as
// the set's label.
template <u64 N> constexpr property_set set_of(const char* name, const property_set_row (&rows)[N]) {
    return {name, rows, (u32)N};
}

// The largest set; the registration buffer holds one.
constexpr u32 SET_CAPACITY = 64;
static_assert(sizeof(UI_WIDGET_ROWS) / sizeof(property_set_row) <= SET_CAPACITY);
static_assert(sizeof(WORLD_ROWS) / sizeof(property_set_row) <= SET_CAPACITY);

// Maps a row's user kind to the pointer its handler receives. Every kind that needs the media
// state yields null when target.state is null. WORLD_CONTEXT returns target.context, which is null
// in the media and tool targets.
void* user_of(property_user_kind kind, const property_set_target& target) {
    media_property_part* state = target.state;
    switch (kind) {
    case PROPERTY_USER_MEDIA:
        return state;
    case PROPERTY_USER_UI_WORLD:
        return state != nullptr ? &state->ui_world : nullptr;
    case PROPERTY_USER_WORLD_CONTEXT:
        return target.context;
    case PROPERTY_USER_PARTICLE_EDITOR:
        return state != nullptr ? &state->particle_editor : nullptr;
    case PROPERTY_USER_LIGHT:
        return state != nullptr ? (void*)state->light : nullptr;
    case PROPERTY_USER_ANIM2D:
        return state != nullptr ? (void*)state->anim2d : nullptr;
    case PROPERTY_USER_LOBBY:
        return state != nullptr ? (void*)&state->lobby : nullptr;
    case PROPERTY_USER_WORLD_ID:
        // The world number travels in the pointer itself, not as an address.
        return (void*)(uintptr_t)target.world;
    case PROPERTY_USER_NONE:
        break;
    }
    // NONE, and any kind not listed, ends here with null user data.
    return nullptr;
}

// Only the marker is replaced: a row hash of PROPERTY_REGISTERING_WORLD becomes 252 on a UI
// target. Any other value, including 0 and the T_PTR hashes, passes through unchanged.
u32 hash_for(u32 hash, u32 world) {
    return hash == PROPERTY_REGISTERING_WORLD ? world : hash;
}

// Does nothing for a null system or when the entity module lacks the slot.
// media_register_property_functions calls this on both systems before registering anything.
void unregister_all(property_component_system* system) {
    if (system != nullptr &&
        g_entity_api.property_component_system_unregister_property_chain_entries != nullptr)
        g_entity_api.property_component_system_unregister_property_chain_entries(system);
}

// The game library's own entries. Its slots stay null when the host runs without it (the archive
// build tool): then there is nothing to register.
void register_game_main(game_main* main, property_component_system* system) {
    if (g_main_api.main_main_register_property_main != nullptr)
        g_main_api.main_main_register_property_main(main, system);
}
void register_game_database(game_main* main, property_component_system* system) {
    if (g_main_api.main_main_register_property_database != nullptr)
        g_main_api.main_main_register_property_database(main, system);
}
void register_game_state(game_main* main, property_component_system* system, u32 world) {
    if (g_main_api.main_main_register_property_gamestate != nullptr)
        g_main_api.main_main_register_property_gamestate(main, system, world);
}

// The world-bound sets of one world (the world set first, with its context refilled).
void register_world_sets(property_component_system* system, const property_set_target& target,
                         u8 no_game_state) {
    // MODIFIER_LIST is added only when no_game_state is set. TYPED_RECORD and EDITOR follow it in
    // either case.
    property_register_set(system, PROPERTY_SET_WORLD, target);
    if (no_game_state) property_register_set(system, PROPERTY_SET_MODIFIER_LIST, target);
    property_register_set(system, PROPERTY_SET_TYPED_RECORD, target);
    property_register_set(system, PROPERTY_SET_EDITOR, target);
}

// g_tool_record is filled by media_register_property_functions_for_tool. Its address is what that
// function hands to the build rule.
entity_component_system g_tool_system; // the stand-alone system: 120 bytes, zeroed per start
tool_property_record g_tool_record;

} // namespace

// These sets are global so the registrars and the tool path can register single sets by name.
const property_set PROPERTY_SET_UI_WIDGET = set_of("ui widget", UI_WIDGET_ROWS);
const property_set PROPERTY_SET_GRID = set_of("grid", GRID_ROWS);
const property_set PROPERTY_SET_MODIFIER_KEY = set_of("modifier key", MODIFIER_KEY_ROWS);
const property_set PROPERTY_SET_WORLD = set_of("world", WORLD_ROWS);
const property_set PROPERTY_SET_MODIFIER_LIST = set_of("modifier list", MODIFIER_LIST_ROWS);
const property_set PROPERTY_SET_TYPED_RECORD = set_of("typed record", TYPED_RECORD_ROWS);
const property_set PROPERTY_SET_EDITOR = set_of("editor", EDITOR_ROWS);
const property_set PROPERTY_SET_COMMAND = set_of("command", COMMAND_ROWS);
const property_set PROPERTY_SET_INVENTORY_FILTER = set_of("inventory filter", INVENTORY_FILTER_ROWS);
// The array's order is the order in which media_register_context_property_functions registers the
// media sets.
const property_set PROPERTY_MEDIA_SETS[PROPERTY_MEDIA_SET_COUNT] = {
    set_of("context", CONTEXT_ROWS),
    set_of("media", MEDIA_ROWS),
    set_of("gfx entity and save", GFX_ENTITY_AND_SAVE_ROWS),
    set_of("audio and map", AUDIO_AND_MAP_ROWS),
    set_of("camera", CAMERA_ROWS),
    set_of("settings and selection", SETTINGS_AND_SELECTION_ROWS),
    set_of("vector", VECTOR_ROWS),
    set_of("light", LIGHT_ROWS),
    set_of("animation event", ANIM_EVENT_ROWS),
    set_of("animation", ANIMATION_ROWS),
    set_of("lobby", LOBBY_ROWS),
};

// Turns a set's rows into chain entries for one target, resolving world hashes and user data per
// row, and submits them in one call. A null system or a missing entity slot makes it return
// without registering anything.
void property_register_set(property_component_system* system, const property_set& set,
                           const property_set_target& target) {
    if (system == nullptr ||
        g_entity_api.property_component_system_register_property_chain_entries == nullptr)
        return;
    // One buffer per call: the entity module keeps its own copy.
    property_chain_entry entries[SET_CAPACITY];
    // A set larger than the buffer would lose its tail rows here.
    const u32 count = set.count < SET_CAPACITY ? set.count : SET_CAPACITY;
    for (u32 i = 0; i < count; ++i) {
        const property_set_row& row = set.rows[i];
        property_chain_entry& e = entries[i];
        // Zeroing first leaves every entry field not set below at 0.
        std::memset((void*)&e, 0, sizeof(e));
        e.self_type = row.self_type;
        e.self_type_hash = hash_for(row.self_hash, target.world);
        e.name = row.name;
        e.result_type = row.result_type;
        e.result_type_hash = hash_for(row.result_hash, target.world);
        // The user pointer is fixed at registration. For WORLD_CONTEXT rows it is the context's
        // address, so later refills of that context are seen by the handlers.
        e.user_data = user_of(row.user, target);
        e.handler = row.handler;
    }
    g_entity_api.property_component_system_register_property_chain_entries(system, entries, count);
}

// Any world other than GFX, GAME included, fills the UI context and stores UI as its world. state
// must not be null. The returned pointer lives inside state.
world_property_context* world_property_context_refill(media_property_part* state, u32 world) {
    const bool gfx = world == GFX;
    world_property_context* c = gfx ? &state->gfx_property_context : &state->ui_property_context;
    // Zeroing first leaves particles null in the UI context, since only the GFX branch sets it.
    std::memset((void*)c, 0, sizeof(*c));
    c->world = gfx ? GFX : UI;
    // Classification and modifier data come from the data world for both contexts.
    c->classification = &state->data_world.classification;
    c->modifiers = &state->data_world.modifier;
    if (gfx) {
        c->manager = state->gfx_manager;
        c->colors = state->colors;
        c->family = state->family;
        c->ids = &state->gfx_world.id;
        c->key_values = state->key_values;
        c->particles = state->particles;
        c->property = state->property;
        c->strings = &state->gfx_world.string;
    } else {
        c->manager = state->ui_manager;
        // The UI colors are stored under another type and cast to color_component_system* to share
        // the field.
        c->colors = (color_component_system*)state->ui_colors;
        c->family = state->ui_family;
        c->ids = &state->ui_world.systems.id;
        c->key_values = state->ui_key_values;
        c->property = state->ui_property;
        c->strings = &state->ui_world.systems.string;
    }
    return c;
}

// The UI context is refilled before any set is registered. WORLD rows then point at a context
// whose fields are already set.
void property_register_ui_sets(media_property_part* state, u8 no_game_state) {
    property_component_system* ui = state->ui_property;
    const property_set_target on_ui{state, UI, world_property_context_refill(state, UI)};
    property_register_set(ui, PROPERTY_SET_UI_WIDGET, on_ui);
    property_register_set(ui, PROPERTY_SET_GRID, on_ui);
    property_register_set(ui, PROPERTY_SET_MODIFIER_KEY, on_ui);
    register_world_sets(ui, on_ui, no_game_state);
}

// The order matters: both systems are cleared, then the UI sets refill the UI context, and the
// media registration for GFX refills the GFX context. Only after that is the world set bound to
// the GFX context in the UI system. Game-state entries come last and only when a game state
// exists.
void media_register_property_functions(media_property_part* state) {
    // The game state's presence is read once. The same flag decides MODIFIER_LIST registration and
    // the final game-state step.
    const u8 no_game_state = state->game_state == nullptr;
    property_component_system* gfx = state->property;
    property_component_system* ui = state->ui_property;
    game_main* main = (game_main*)state->main_handle;
    unregister_all(gfx);
    unregister_all(ui);

    property_register_ui_sets(state, no_game_state);
    // This reuses the context just refilled by property_register_ui_sets and does not refill it
    // again.
    const property_set_target on_ui{state, UI, &state->ui_property_context};

    const property_set_target on_gfx{state, GFX, &state->gfx_property_context};
    // Safe before the GFX refill, since COMMAND rows never read the context.
    property_register_set(gfx, PROPERTY_SET_COMMAND, on_gfx);
    property_register_set(ui, PROPERTY_SET_COMMAND, on_ui);

    register_game_main(main, gfx);
    register_game_main(main, ui);
    register_game_database(main, gfx);
    register_game_database(main, ui);

    // The GFX call also refills the GFX context and registers the world-bound sets into
    // state->property. The UI call registers only the media sets.
    media_register_context_property_functions(state, gfx, GFX, no_game_state);
    media_register_context_property_functions(state, ui, UI, no_game_state);

    // By this point both contexts have been refilled.
    property_register_set(ui, PROPERTY_SET_INVENTORY_FILTER, on_ui);
    // UI chains navigate and edit GFX entities through the GFX context.
    property_register_set(ui, PROPERTY_SET_WORLD, on_gfx);

    if (!no_game_state) {
        register_game_state(main, gfx, GFX);
        register_game_state(main, ui, UI);
    }
}

// The media sets have no WORLD_CONTEXT rows, so a null context is enough for them. With a null
// state, every user pointer is null except the WORLD_ID one.
void media_register_context_property_functions(media_property_part* state, property_component_system* system,
                                               u32 world, u8 no_game_state) {
    const property_set_target target{state, world, nullptr};
    for (const property_set& set : PROPERTY_MEDIA_SETS)
        property_register_set(system, set, target);
    // Only a GFX call with a state goes on to register the world-bound sets.
    if (world != GFX || state == nullptr) return;
    // The GFX world's own copies go into the media state's GFX system, whatever system was given.
    const property_set_target on_gfx{state, GFX, world_property_context_refill(state, GFX)};
    // This writes into state->property, not into system, so a GFX call on another system still
    // fills the media state's GFX system.
    register_world_sets(state->property, on_gfx, no_game_state);
    property_register_set(state->property, PROPERTY_SET_MODIFIER_KEY, on_gfx);
}

// Builds a stand-alone property system with no media state and registers every set's names into
// it. The system lives in g_tool_system.
void media_register_property_functions_for_tool(void) {
    std::memset((void*)&g_tool_system, 0, sizeof(g_tool_system));
    // A zero config of 48 bytes, or of the whole record the entity module reads when that is larger.
    u8 config[sizeof(property_system_config) > 48 ? sizeof(property_system_config) : 48] = {};
    // On this early return g_tool_record keeps its previous contents and no build rule data is
    // set.
    if (g_entity_api.property_component_system_create == nullptr) {
        KM_LOG("GFX", "PROPERTY", "no entity module: the property names are not registered\n");
        return;
    }
    // The create call writes its system into g_tool_system, which is then used as the property
    // system.
    g_entity_api.property_component_system_create(config, &g_tool_system);
    property_component_system* system = (property_component_system*)&g_tool_system;
    // With no state and no context, user data is null for every row except WORLD_ID ones, and
    // world hashes resolve to UI.
    const property_set_target none{nullptr, UI, nullptr};
    property_register_set(system, PROPERTY_SET_COMMAND, none);
    // The record must hold the system before media_register_property_names reads record->system.
    g_tool_record.system = system;
    g_tool_record.validate_chain_hashes = (void*)property_component_system_validate_chain_hashes;
    media_register_property_names(&g_tool_record);
    property_register_set(system, PROPERTY_SET_INVENTORY_FILTER, none);
    // The record's address outlives this call because it is a global.
    if (g_ozk_api.ozk_set_current_build_rule_user_data != nullptr)
        g_ozk_api.ozk_set_current_build_rule_user_data(&g_tool_record);
}

// Registers names only: the game registrars get a null main, and every set gets a null state and
// context on the UI world.
void media_register_property_names(tool_property_record* record) {
    property_component_system* system = record->system;
    register_game_main(nullptr, system);
    register_game_database(nullptr, system);
    register_game_state(nullptr, system, UI);
    // With a null state, this registers the media sets and stops at the state check.
    media_register_context_property_functions(nullptr, system, UI, 0);
    const property_set_target none{nullptr, UI, nullptr};
    property_register_set(system, PROPERTY_SET_UI_WIDGET, none);
    property_register_set(system, PROPERTY_SET_GRID, none);
    property_register_set(system, PROPERTY_SET_MODIFIER_KEY, none);
    // MODIFIER_LIST is registered unconditionally here, unlike in register_world_sets.
    property_register_set(system, PROPERTY_SET_WORLD, none);
    property_register_set(system, PROPERTY_SET_MODIFIER_LIST, none);
    property_register_set(system, PROPERTY_SET_TYPED_RECORD, none);
    property_register_set(system, PROPERTY_SET_EDITOR, none);
}
