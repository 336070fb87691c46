// The preview spawner: while its switch is on, a press over the map spawns the entity named in
// the home folder's preview.txt (with its fx and ux companions) on the tile under the cursor, and
// the chosen animation plays on every preview entity. The same handler turns key presses with
// bound actions into ORFL_EVENT_UNHANDLED_KEYBOARD_INPUT while a game state exists.
#include <cstring>
#include <string>

#include "api/hashed_name.h"
#include "api/outside_api.h"
#include "core/bus.h"
#include "km_sys/filesystem.h"
#include "km_sys/format.h"
#include "km_sys/hash.h"
#include "km_sys/text.h"
#include "media/camera.h"
#include "media/media_input.h"
#include "orfl/media/property/media_property_part.h"
#include "orfl/media/dev_tools/dev_tools.h"
#include "orfl/media/base/entity_ids.h"
#include "orfl/media/entity_render/entity_render.h"
#include "orfl/media/base/gamegfx_support.h"
#include "orfl/media/base/property_value.h"
#include "api/debug_menu.h"

// Spawns preview entities on the map and plays the chosen animation on them. preview_entity_init
// binds the menu switch to preview->enabled and the animation list to preview_animation.
// preview_entity_on_input sends a mouse record to preview_entity_spawn, which reads the first line
// of preview.txt, looks the name up in the asset archive and creates one entity from four records:
// the transform, the named entity and its _fx and _ux companions. Each new id goes into
// preview->spawned. preview_entity_update plays the selected clip on those ids when the selection
// changes, or destroys them all once the switch is off; on_input and update do nothing until the
// game state is complete.
const char* const preview_animation_names[PREVIEW_ANIMATION_COUNT] = {
    "active",         "attack",        "climb_down", "climb_up", "death",      "fall",
    "heave_down",     "heave_up",      "hit_react",  "idle",     "idle_climb", "jump_forward",
    "jump_forward",   "jump_to_climb", "jump_up",    "land",     "mine",       "mine_low",
    "open_and_close", "produce",       "skip_down",  "skip_up",  "walk"};
// The menu item stores the chosen name's pointer here. Update compares it by content with
// preview_applied_animation.
const char* preview_animation = "idle";
// The name last played. It starts different from preview_animation, so the first enabled update
// plays the selection.
const char* preview_applied_animation = "";

namespace {

constexpr u64 NAME_BUFFER = 2048;
constexpr u64 MESSAGE_BUFFER = 4096;
// Only mouse records of this kind can spawn; any other kind is left unhandled.
constexpr u32 MOUSE_BUTTON = 2;
// The z given to every spawned entity, above the ground plane the click is projected on.
constexpr f32 PREVIEW_HEIGHT = 2.0f;

// Component keys are the low 16 bits of the name hash, the form the create records carry.
constexpr u16 key(const char* name) {
    return (u16)(core_name_hash(name) & 0xFFFF);
}

// The item's user data is the address of preview_animation; the value is one of the names.
void preview_animation_changed(debug_menu_item_ref* item, const void* value) {
    // Copies one pointer's worth of bytes, so preview_animation then points at the chosen name
    // string. A null argument leaves it unchanged.
    if (item == nullptr || item->user_data == nullptr || value == nullptr) return;
    std::memcpy(item->user_data, value, sizeof(const char*));
}

// Every `find` in `text` replaced by `with`, the search going on after each inserted text.
std::string replace_all(const std::string& text, const char* find, const char* with) {
    std::string out;
    const u64 n = std::strlen(find);
    u64 at = 0;
    // Searching resumes in the original text after each match, so inserted text is never searched
    // again. For example, ".entity" replaced by "_fx.entity" in "a.entity" gives "a_fx.entity"
    // exactly once.
    for (u64 hit; (hit = text.find(find, at)) != std::string::npos; at = hit + n)
        out.append(text, at, hit - at).append(with);
    // Appends what follows the last match; text with no match comes back whole.
    return out.append(text, at, std::string::npos);
}

void show_message(const preview_entity_state* preview, const char* caption, const char* text) {
    (void)preview;
    // Without a window message function the message is dropped.
    if (g_window_api.window_show_message_box != nullptr)
        g_window_api.window_show_message_box(nullptr, caption, text, 0);
}

ozk_archive* asset_archive(const media_property_part* state) {
    void* config = gamegfx_get_config(state);
    // The config's first field is read as the archive pointer. No config gives null, which the
    // spawner reports as an entity it cannot find.
    return config != nullptr ? *(ozk_archive* const*)config : nullptr;
}

void spawn(preview_entity_state* preview, const std::string& name, f32 x, f32 y) {
    media_property_part* state = preview->state;
    // For "units/ox.entity", fx is "units/ox_fx.entity" and ux is "units/ox_ux.entity". A name
    // without ".entity" gives three equal names.
    const std::string fx = replace_all(name, ".entity", "_fx.entity");
    const std::string ux = replace_all(fx, "_fx.entity", "_ux.entity");
    f32 position[3] = {x, y, PREVIEW_HEIGHT};
    // The identity quaternion (x, y, z, w) = (0, 0, 0, 1).
    f32 rotation[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    const component_entry entries[2] = {{key("TRANSFORM_POSITION"), sizeof(position), 0, position},
                                        {key("TRANSFORM_ROTATION"), sizeof(rotation), 0, rotation}};
    // The first record sets the transform. The other three name entities by the hash of their file
    // names and differ from each other in the sixth field.
    const entity_create_record records[4] = {
        {entries, 2, {}, nullptr, 0, 0, {}},
        {nullptr, 0, {}, nullptr, km_hash(name.c_str(), name.size()), 0, {}},
        {nullptr, 0, {}, nullptr, km_hash(fx.c_str(), fx.size()), 1, {}},
        {nullptr, 0, {}, nullptr, km_hash(ux.c_str(), ux.size()), 1, {}},
    };
    // Without a manager or create function, nothing is spawned or recorded.
    if (state->gfx_manager == nullptr || g_entity_api.entity_entity_manager_create_entity == nullptr) return;
    const u16 id = g_entity_api.entity_entity_manager_create_entity(state->gfx_manager, records, 4, 0);
    // Recorded so that update can animate and later destroy every preview entity.
    core_array_push(&preview->spawned, id);
    // The id joins the cull dirty list only when the cull dirty bit set is non-empty.
    if (state->cull_dirty_bits.count != 0)
        entity_list_append(&state->cull_dirty_entities, &state->cull_dirty_bits, id);
}

} // namespace

void preview_entity_init(preview_entity_state* preview, media_property_part* state,
                         debug_menu_context* context) {
    preview->state = state;
    preview->menu = context;
    debug_menu_add_bool_item(context, "GameGFX/Render/Spawn preview entity",
                             "Spawns entity defined in preview.txt", &preview->enabled);
    // The names array serves as both values and labels. Each value is a pointer-sized entry, which
    // preview_animation_changed copies into preview_animation.
    debug_menu_add_item(context, 0, "GameGFX/Render/Preview animation", "Sets preview animation",
                        preview_animation_changed, (void*)&preview_animation, preview_animation_names,
                        preview_animation_names, PREVIEW_ANIMATION_COUNT, sizeof(const char*));
}

// Returns true when the press is taken. It returns false, leaving the press to others, when the
// record is not a kind-2 press with byte 4 set, the switch is off, the cursor is unknown or off
// the map, or preview.txt will not open. A name the archive lacks still returns true after its
// message.
bool preview_entity_spawn(preview_entity_state* preview, const u8* mouse) {
    u32 kind;
    std::memcpy(&kind, mouse, sizeof(kind));
    media_property_part* state = preview->state;
    if (kind != MOUSE_BUTTON || !preview->enabled || mouse[4] == 0 || !state->game_state_complete)
        return false;

    const i32 pixel[2] = {state->input.pointer_x, state->input.pointer_y};
    if (pixel[0] == INPUT_POINTER_UNKNOWN) return false;
    f32 near_point[3] = {}, ground[3] = {}, deep[3] = {};
    camera_screen_ray_hit_plane(&state->camera, pixel, near_point, ground, deep);
    // Truncation is towards zero: a hit at x 40.7 lands on tile 40, and a hit at -0.5 gives 0 and
    // passes the bounds test.
    const i64 x = (i64)ground[0], y = (i64)ground[1];
    if (x < 0 || y < 0 || x >= (i64)state->map.width || y >= (i64)state->map.height) return false;

    filesystem_file* file = filesystem_file_create("preview.txt", FILESYSTEM_MODE_READ, FILESYSTEM_BASE_HOME);
    char message[MESSAGE_BUFFER];
    if (file == nullptr) {
        char home[FILESYSTEM_PATH_SIZE];
        // If the home path is unknown, the message shows only the file name.
        if (filesystem_get_home_path(home, sizeof(home)) <= 0) home[0] = 0;
        const u64 n = sys_snprintf(message, sizeof(message) - 1,
                                   "'Spawn preview entity' is enabled, but cannot open file: '%s%s'", home,
                                   "preview.txt");
        message[n] = 0;
        show_message(preview, "Unable to open file", message);
        return false;
    }
    // At most 2047 bytes: the terminator always has its place.
    char text[NAME_BUFFER];
    const u64 read = filesystem_file_read(file, text, sizeof(text) - 1);
    text[read] = 0;
    // Every newline or carriage return becomes a terminator, so only the first line counts.
    // Backslashes then become slashes, so "units\ox.entity\r\n" reads as "units/ox.entity".
    sys_strreplace_any(text, "\n\r", 0);
    sys_strreplace(text, '\\', '/');
    const std::string name = text;

    archive_index_entry out;
    std::memset((void*)&out, 0, sizeof(out));
    ozk_archive* archive = asset_archive(state);
    if (archive == nullptr || g_ozk_api.ozk_archive_access_file == nullptr ||
        !g_ozk_api.ozk_archive_access_file(archive, name.c_str(), &out)) {
        // Used only to choose the message: a name not ending in ".entity" gets the extra hint.
        const bool entity_file = sys_strend(name.c_str(), ".entity") != nullptr;
        const u64 n = sys_snprintf(
            message, sizeof(message) - 1,
            entity_file ? "Unable to find entity called '%s', check spelling and that file exists"
                        : "Unable to find entity called '%s', check spelling and that file "
                          "exists (file DOES NOT end with '.entity', is this correct?)",
            name.c_str());
        message[n] = 0;
        show_message(preview, "Unable to spawn entity", message);
        filesystem_file_destroy(file);
        // The press counts as handled although nothing was spawned.
        return true;
    }
    // The position is whole tile numbers, not tile centres.
    spawn(preview, name, (f32)x, (f32)y);
    filesystem_file_destroy(file);
    return true;
}

// Returns 1 to consume the input. A mouse record takes precedence; with a non-null message_1
// nothing is consumed.
u8 preview_entity_on_input(void* object, const u8* message_1, const u8* key_record, const u8*,
                           const u8* mouse, const media_action_list* actions) {
    preview_entity_state* preview = (preview_entity_state*)object;
    media_property_part* state = preview->state;
    if (state == nullptr || !state->game_state_complete) return 0;
    if (mouse != nullptr) return preview_entity_spawn(preview, mouse) ? 1 : 0;
    if (message_1 != nullptr) return 0;
    if (actions == nullptr || actions->count == 0 || key_record == nullptr || key_record[4] == 0) return 0;
    property_value value{};
    value.type = PROPERTY_U64;
    value.count = (u16)actions->count;
    // A single action travels as its own value. Several travel as the address of the action array,
    // and count tells the receiver which form it has.
    value.payload = actions->count == 1 ? actions->actions[0] : (u64)(uintptr_t)actions->actions;
    if (state->events != nullptr && g_entity_api.event_component_system_trigger_event_hash != nullptr)
        g_entity_api.event_component_system_trigger_event_hash(
            state->events, km_hash("ORFL_EVENT_UNHANDLED_KEYBOARD_INPUT", 35), &value, 1);
    // Consumed even when no event system or trigger function exists.
    return 1;
}

void preview_entity_update(preview_entity_state* preview, f64, i64) {
    media_property_part* state = preview->state;
    if (state == nullptr || !state->game_state_complete) return;
    // Switching off destroys every recorded entity in one call. The list is emptied even when
    // destroy could not be called.
    if (!preview->enabled) {
        if (preview->spawned.count != 0 && state->gfx_manager != nullptr &&
            g_entity_api.entity_entity_manager_destroy_entities != nullptr)
            g_entity_api.entity_entity_manager_destroy_entities(state->gfx_manager, preview->spawned.data,
                                                                preview->spawned.count);
        preview->spawned.count = 0;
        return;
    }
    // Compared by content, so reselecting the same name does nothing. Entities spawned after the
    // last change get no request until the selection changes again.
    if (std::strcmp(preview_animation, preview_applied_animation) == 0) return;
    preview_applied_animation = preview_animation;
    anim2d_play_request request;
    std::memset((void*)&request, 0, sizeof(request));
    hashed_name_init(&request.clip, preview_animation);
    request.speed = 1.0f;
    // Each spawned entity gets the same single request, with speed 1.
    for (u32 i = 0; i < preview->spawned.count; ++i)
        anim2d_component_system_start_animations(state->anim2d, &preview->spawned.data[i], &request, 1);
}

// Frees only the id list. The entities are destroyed in update once the switch is off.
void preview_entity_destroy(preview_entity_state* preview) {
    array_free(&preview->spawned);
}
