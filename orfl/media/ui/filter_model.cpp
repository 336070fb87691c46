// The inventory filter list model. Rows handed to the UI are raw addresses into an instance's
// rows, so every operation that takes a row back first checks that it lies in a live instance.
#include "orfl/media/ui/filter_model.h"

#include <cstring>

#include "api/outside_api.h"
#include "km_sys/hash.h"
#include "orfl/media/ui/media_ui_part.h"
#include "orfl/media/ui/game_ui.h"

namespace {

// Value type codes of a property_value: an entity reference (payload holds one id, or the address
// of several ids) and a text.
constexpr u16 VALUE_ENTITY = 2;
constexpr u16 VALUE_TEXT = 11;
constexpr u32 WORLD_GFX = 19494;   // core_name_hash("GFX")
constexpr u32 WORLD_GAME = 107654; // core_name_hash("GAME")
// Inline capacity of the pointer buffers, and the first batch size asked of the modifier query.
constexpr u32 INLINE_POINTERS = 256;

typedef small_vector<const void*, INLINE_POINTERS> pointer_buffer;

// Copies the record's first sizeof(tag) bytes as the row's tag, so every record passed in must
// begin with a hashed_name. The other fields start zeroed: state 0, owner null, and minimized set.
filter_row make_row(const void* record, u8 kind) {
    filter_row row;
    std::memset((void*)&row, 0, sizeof(row));
    std::memcpy(&row.tag, record, sizeof(row.tag));
    row.kind = kind;
    row.minimized = 1;
    return row;
}

// Searches only the active list and returns the first instance with that UI id.
filter_ui_instance* find_active(filter_ui_model* model, u16 ui_entity_id) {
    for (u32 i = 0; i < model->active_instances.count; ++i)
        if (model->active_instances.data[i]->ui_entity_id == ui_entity_id)
            return model->active_instances.data[i];
    return nullptr;
}

// Frees the instance's storage but leaves its slot in whichever list holds it, so callers must
// also take the pointer out of that list.
void instance_free(filter_ui_instance* instance) {
    array_free(&instance->rows);
    array_free(&instance->row_list);
    core_release(instance, sizeof(*instance));
}

// The last element moves into the freed slot.
void remove_at(core_array<filter_ui_instance*>* list, u32 i) {
    // Order is not kept. Callers walk their lists from the end, so the element moved down has
    // already been visited.
    list->data[i] = list->data[list->count - 1];
    list->count--;
}

bool contains(const u16* ids, u64 count, u16 id) {
    for (u64 i = 0; i < count; ++i)
        if (ids[i] == id) return true;
    return false;
}

// Points row_list at the instance's rows again and marks the rows as the instance's own.
void link_rows(filter_ui_instance* instance) {
    // row_list holds addresses into rows, so it must be rebuilt each time rows is reassigned.
    // After filter_rows_assign grows the block, the old addresses would dangle.
    core_array_resize(&instance->row_list, instance->rows.count);
    for (u32 i = 0; i < instance->rows.count; ++i) {
        instance->rows.data[i].owner_instance = instance;
        instance->row_list.data[i] = &instance->rows.data[i];
    }
}

// The entity id of a context value of the given world; 0 for any other value.
u16 entity_of_world(const property_value& value, u32 world) {
    // A count of 1 carries the id inline in the payload. A larger count makes the payload the
    // address of an id array, and its first id is taken.
    if (value.type != VALUE_ENTITY || value.type_hash != world || value.count == 0) return 0;
    if (value.count == 1) return (u16)value.payload;
    const u16* ids = (const u16*)(uintptr_t)value.payload;
    return ids != nullptr ? ids[0] : 0;
}

// An empty value comes back when the system, the API entry or the entity is missing.
// entity_of_world then turns that into 0.
property_value context_of(property_component_system* system, u16 entity) {
    const auto get_context = g_entity_api.property_component_system_get_context;
    if (system == nullptr || get_context == nullptr || entity == 0) return property_value{};
    return get_context(system, entity, 1);
}

// The instance whose rows hold the address, and the row's index; null when none does. Only
// addresses are compared: a stale row is never read.
filter_ui_instance* owner_of(filter_ui_model* model, const void* row, u32* index) {
    // Example: an address of first + 2 * sizeof(filter_row) gives index 2. First + 1 lies in range
    // but fails the modulo test and matches nothing.
    const uintptr_t address = (uintptr_t)row;
    core_array<filter_ui_instance*>* lists[] = {&model->active_instances, &model->retired_instances};
    for (core_array<filter_ui_instance*>* list : lists)
        for (u32 i = 0; i < list->count; ++i) {
            filter_ui_instance* instance = list->data[i];
            const uintptr_t first = (uintptr_t)instance->rows.data;
            const uintptr_t end = first + (uintptr_t)instance->rows.count * sizeof(filter_row);
            if (address < first || address >= end || (address - first) % sizeof(filter_row) != 0) continue;
            *index = (u32)((address - first) / sizeof(filter_row));
            return instance;
        }
    return nullptr;
}

// Appends one category row per classification, followed at once by that classification's modifier
// leaves. refresh_instance and toggle_minimized rely on this order, treating every leaf as
// belonging to the nearest category above it.
void build_master_rows(filter_ui_model* model, const game_entity_world* world) {
    const auto classifications = g_entity_api.classification_component_system_get_classifications_with_filter;
    const auto modifiers = g_entity_api.modifier_system_get_modifiers_by_classification_hash;
    if (world == nullptr || world->classification == nullptr || classifications == nullptr) return;
    const void* const* records = nullptr;
    const u64 n = classifications((entity_component_system*)world->classification, 1, &records);
    // Nothing is pushed, so master_rows stays empty and the next rebuild tries again.
    if (records == nullptr) return;
    pointer_buffer buffer;
    small_vector_init(&buffer);
    small_vector_resize(&buffer, INLINE_POINTERS);
    for (u64 c = 0; c < n; ++c) {
        const hashed_name* classification = (const hashed_name*)records[c];
        if (classification == nullptr) continue;
        const filter_row category = make_row(classification, 0);
        core_array_push(&model->master_rows, &category);
        // Without a modifier system the category is still kept, with no leaves.
        if (world->modifier == nullptr || modifiers == nullptr) continue;
        entity_component_system* system = (entity_component_system*)world->modifier;
        u64 size = small_vector_size(&buffer);
        // The query fills at most `size` pointers and returns the full count. When that count is
        // larger, the buffer grows and the query runs once more. Example: 300 modifiers against
        // 256 slots gives a first total of 300, a resize to 300 and a second call.
        u64 total = modifiers(system, classification->hash, small_vector_data(&buffer), size);
        if (total > size && total <= 0xFFFFFFFFull) {
            small_vector_resize(&buffer, (u32)total);
            size = total;
            total = modifiers(system, classification->hash, small_vector_data(&buffer), size);
        }
        // Clamps to the slots filled in case the total changes between the two calls. The buffer
        // is never shrunk, so a later classification starts with the larger size.
        const u64 leaves = total < size ? total : size;
        const void* const* found = small_vector_data(&buffer);
        for (u64 m = 0; m < leaves; ++m) {
            if (found[m] == nullptr) continue;
            const filter_row leaf = make_row(found[m], 1);
            core_array_push(&model->master_rows, &leaf);
        }
    }
    small_vector_destroy(&buffer);
}

// Linear search of the database's commands by the hash of "filter_set". A null result makes the
// rebuild look again next time.
const game_command_record* find_filter_set(const media_ui_part* state) {
    const game_database* database = state != nullptr ? (const game_database*)state->game_database : nullptr;
    if (database == nullptr || database->commands == nullptr) return nullptr;
    const u64 wanted = km_hash("filter_set", 10);
    for (u32 i = 0; i < database->command_count; ++i)
        if (database->commands[i].name_hash == wanted) return &database->commands[i];
    return nullptr;
}

// Examples: 3 leaves with 3 allowed gives 1, 1 of 3 allowed gives 2, and 0 allowed gives 0. A
// category without leaves (0 of 0) also gives 0.
u8 category_state(u64 seen, u64 allowed) {
    if (allowed == 0) return 0;
    return allowed == seen ? 1 : 2;
}

} // namespace

// The model's address is registered as the callback's user data, so the model must stay at this
// address while the callback can fire.
void filter_ui_model_init(filter_ui_model* model, media_ui_part* state) {
    model->media = state;
    const auto register_callback = g_entity_api.entity_entity_manager_register_on_entity_destroyed_callback;
    if (state != nullptr && state->ui_manager != nullptr && register_callback != nullptr)
        register_callback(state->ui_manager, filter_ui_entity_destroyed_callback, model);
}

void filter_ui_model_destroy(filter_ui_model* model) {
    // Instances are freed before the arrays that hold their pointers.
    filter_ui_model_clear(model);
    array_free(&model->retired_instances);
    array_free(&model->active_instances);
    array_free(&model->clipboard);
    array_free(&model->master_rows);
}

// Counts are reset but array storage is kept. Emptying master_rows makes the next rebuild query
// them again, and the clipboard survives.
void filter_ui_model_clear(filter_ui_model* model) {
    for (u32 i = 0; i < model->active_instances.count; ++i)
        instance_free(model->active_instances.data[i]);
    for (u32 i = 0; i < model->retired_instances.count; ++i)
        instance_free(model->retired_instances.data[i]);
    model->active_instances.count = 0;
    model->retired_instances.count = 0;
    model->master_rows.count = 0;
}

// Instances whose game entity is listed are freed and removed from both lists, walking backwards
// so remove_at never skips an element.
void filter_ui_model_remove_entities(filter_ui_model* model, const u16* game_ids, u64 count) {
    if (game_ids == nullptr || count == 0) return;
    core_array<filter_ui_instance*>* lists[] = {&model->active_instances, &model->retired_instances};
    for (core_array<filter_ui_instance*>* list : lists)
        for (u32 i = list->count; i > 0; --i) {
            filter_ui_instance* instance = list->data[i - 1];
            // An unresolved instance belongs to no game entity.
            if (instance->game_entity_id == 0 || !contains(game_ids, count, instance->game_entity_id))
                continue;
            instance_free(instance);
            remove_at(list, i - 1);
        }
}

// With no game state every instance and the master rows are dropped. Otherwise the master rows are
// built once and then every active instance is refreshed.
void filter_ui_model_rebuild(filter_ui_model* model, void* game_state) {
    const game_state_record* game = (const game_state_record*)game_state;
    if (game == nullptr) {
        filter_ui_model_clear(model);
        return;
    }
    // Master rows are built only while empty. Instances that already hold rows keep their own
    // copies and are not re-synced to a new master set.
    if (model->master_rows.count == 0) build_master_rows(model, game->entity_world);
    // Kept for the requests that a paste posts.
    model->gamestate_word = game->request_target;
    if (model->filter_set_command == nullptr) model->filter_set_command = find_filter_set(model->media);
    for (u32 i = 0; i < model->active_instances.count; ++i)
        filter_ui_refresh_instance(model, game, model->active_instances.data[i]);
}

void filter_ui_refresh_instance(filter_ui_model* model, const game_state_record* game,
                                filter_ui_instance* instance) {
    // The panel gets its game entity again on every refresh, so a panel pointed at another entity
    // is re-resolved here.
    const u16 g = filter_ui_game_entity_of(model->media, instance->ui_entity_id);
    if (g == 0) {
        // Emptying the counts, while keeping storage, makes the next successful refresh copy fresh
        // master rows.
        instance->rows.count = 0;
        instance->row_list.count = 0;
        instance->game_entity_id = 0;
        return;
    }
    instance->game_entity_id = g;
    if (instance->rows.count == 0) {
        filter_rows_assign(&instance->rows, &model->master_rows);
        link_rows(instance);
    }
    const auto allowed_fn = g_entity_api.filter_system_is_tag_allowed;
    entity_component_system* filter = game != nullptr && game->entity_world != nullptr
                                          ? (entity_component_system*)game->entity_world->filter
                                          : nullptr;
    filter_row* category = nullptr;
    u64 seen = 0, allowed = 0;
    // Leaf states are read from the game's filter on every refresh, which overwrites any state
    // pasted earlier. Each category's state is written when the next category begins, and once
    // more after the loop for the last one. Leaves before the first category are counted and then
    // discarded.
    for (u32 i = 0; i < instance->rows.count; ++i) {
        filter_row& row = instance->rows.data[i];
        if (row.kind != 0) {
            row.state =
                filter != nullptr && allowed_fn != nullptr && allowed_fn(filter, g, &row.tag) != 0 ? 1 : 0;
            ++seen;
            allowed += row.state;
            continue;
        }
        if (category != nullptr) category->state = category_state(seen, allowed);
        seen = 0;
        allowed = 0;
        category = &row;
    }
    if (category != nullptr) category->state = category_state(seen, allowed);
}

// The UI entity's context either names a GAME entity directly, or names a GFX entity whose own
// context in the GFX property system names the GAME entity. 0 when neither step resolves.
u16 filter_ui_game_entity_of(media_ui_part* state, u16 ui_entity_id) {
    if (state == nullptr) return 0;
    const property_value value = context_of(state->ui_property, ui_entity_id);
    const u16 game = entity_of_world(value, WORLD_GAME);
    if (game != 0) return game;
    const u16 gfx = entity_of_world(value, WORLD_GFX);
    if (gfx == 0) return 0;
    return entity_of_world(context_of(state->property, gfx), WORLD_GAME);
}

void filter_ui_entity_destroyed_callback(const u16* ids, u64 count, void* user) {
    if (user != nullptr) filter_ui_on_ui_entities_destroyed((filter_ui_model*)user, ids, count);
}

// Destroyed panels move to the retired list with UI id 0 and keep their rows and game entity, so
// get_list can hand them back to a new panel of the same game entity.
void filter_ui_on_ui_entities_destroyed(filter_ui_model* model, const u16* ui_ids, u64 count) {
    if (ui_ids == nullptr) return;
    for (u32 i = model->active_instances.count; i > 0; --i) {
        filter_ui_instance* instance = model->active_instances.data[i - 1];
        if (!contains(ui_ids, count, instance->ui_entity_id)) continue;
        instance->ui_entity_id = 0;
        core_array_push(&model->retired_instances, instance);
        remove_at(&model->active_instances, i - 1);
    }
}

// Lookup order is: the active instance with this UI id, then a retired instance of the same game
// entity, then a new zeroed instance. A new instance has no rows and game entity 0 until a refresh
// resolves it, so it yields an empty list.
void filter_ui_get_list(filter_ui_model* model, u16 ui_entity_id, property_value* result) {
    filter_ui_instance* instance = find_active(model, ui_entity_id);
    if (instance == nullptr) {
        const u16 g = filter_ui_game_entity_of(model->media, ui_entity_id);
        for (u32 i = 0; g != 0 && i < model->retired_instances.count; ++i) {
            if (model->retired_instances.data[i]->game_entity_id != g) continue;
            instance = model->retired_instances.data[i];
            remove_at(&model->retired_instances, i);
            instance->ui_entity_id = ui_entity_id;
            core_array_push(&model->active_instances, instance);
            break;
        }
    }
    if (instance == nullptr) {
        instance = (filter_ui_instance*)core_alloc(sizeof(filter_ui_instance));
        std::memset((void*)instance, 0, sizeof(*instance));
        instance->ui_entity_id = ui_entity_id;
        core_array_push(&model->active_instances, instance);
    }
    // A value counts at most 65535 elements; longer lists show their head.
    const u32 n = instance->row_list.count < 0xFFFFu ? instance->row_list.count : 0xFFFFu;
    *result = property_value{};
    result->type = 10;
    result->type_hash = FILTER_ROW_TYPE_HASH;
    result->count = (u16)n;
    // Same convention as entity values: one element is carried inline as the row's address, and
    // more as the address of the row_list array. These addresses go stale once rows are
    // reassigned, which is why owner_of checks rows handed back.
    if (n == 1)
        result->payload = (u64)(uintptr_t)instance->row_list.data[0];
    else if (n > 1)
        result->payload = (u64)(uintptr_t)instance->row_list.data;
}

void filter_ui_toggle_minimized(filter_ui_model* model, void* row) {
    if (model == nullptr || row == nullptr) return;
    u32 i = 0;
    filter_ui_instance* instance = owner_of(model, row, &i);
    if (instance == nullptr) return;
    filter_row* rows = instance->rows.data;
    // Each row after it is flipped one by one until the next category. On a category this
    // collapses or expands its leaves. On a leaf it flips that leaf and the leaves below it.
    // Example: category 0, leaves 1 to 3 and category 4, where toggling row 0 flips rows 0 to 3.
    rows[i].minimized = rows[i].minimized != 0 ? 0 : 1;
    for (u32 j = i + 1; j < instance->rows.count && rows[j].kind != 0; ++j)
        rows[j].minimized = rows[j].minimized != 0 ? 0 : 1;
}

// Copies the panel's rows, with state and collapsed flags, into the clipboard. Owners are cleared
// because clipboard rows belong to no instance.
void filter_ui_copy_settings(filter_ui_model* model, u16 ui_entity_id) {
    const filter_ui_instance* instance = find_active(model, ui_entity_id);
    if (instance == nullptr) return;
    filter_rows_assign(&model->clipboard, &instance->rows);
    for (u32 i = 0; i < model->clipboard.count; ++i)
        model->clipboard.data[i].owner_instance = nullptr;
}

// Only a resolved panel with the filter_set command known can take a paste. Its rows are replaced
// by the clipboard's, and then the game is asked to apply the allowed leaves.
void filter_ui_paste_settings(filter_ui_model* model, u16 ui_entity_id) {
    if (model->clipboard.count == 0 || model->filter_set_command == nullptr) return;
    filter_ui_instance* target = find_active(model, ui_entity_id);
    if (target == nullptr || target->game_entity_id == 0) return;
    filter_rows_assign(&target->rows, &model->clipboard);
    link_rows(target);
    game_request_record* request = filter_ui_build_settings_request(model->filter_set_command, target);
    // When no pasted leaf is allowed there is no request, yet the rows are still replaced.
    if (request != nullptr) media_post_game_request(request, model->gamestate_word);
}

bool filter_ui_can_paste_settings(filter_ui_model* model, u16 ui_entity_id) {
    if (model->clipboard.count == 0 || model->filter_set_command == nullptr) return false;
    const filter_ui_instance* target = find_active(model, ui_entity_id);
    return target != nullptr && target->game_entity_id != 0;
}

// Builds one block: the request header, then an 8-byte value count, then 16 bytes per value, then
// the NUL-terminated leaf names the text values point at. Value 0 is the game entity, and each
// allowed leaf adds one text value.
game_request_record* filter_ui_build_settings_request(const game_command_record* command,
                                                      const filter_ui_instance* instance) {
    if (command == nullptr || instance == nullptr) return nullptr;
    pointer_buffer allowed;
    small_vector_init(&allowed);
    u64 texts = 0;
    for (u32 i = 0; i < instance->rows.count; ++i) {
        const filter_row* row = &instance->rows.data[i];
        if (row->kind == 0 || row->state != 1) continue;
        small_vector_push(&allowed, (const void*)row);
        // Names are capped one byte short of the name field, and each adds its terminator.
        texts += strnlen(row->tag.name, sizeof(row->tag.name) - 1) + 1;
    }
    const u64 k = small_vector_size(&allowed);
    game_request_record* request = nullptr;
    if (k != 0) {
        // Example: two allowed leaves named "ab" and "cde" give texts = 3 + 4 = 7 and a payload of
        // 8 + 16 * 3 + 7 = 63 bytes.
        const u64 payload_size = 8 + 16 * (k + 1) + texts;
        u8* block = (u8*)core_alloc(sizeof(game_request_record) + payload_size);
        std::memset(block, 0, sizeof(game_request_record) + payload_size);
        request = (game_request_record*)block;
        request->command = command->name_hash;
        u8* payload = block + sizeof(game_request_record);
        request->payload = (u64)(uintptr_t)payload;
        request->payload_size = payload_size;
        const u64 values = k + 1;
        std::memcpy(payload, &values, 8);
        property_value* value = (property_value*)(payload + 8);
        value[0].type = VALUE_ENTITY;
        value[0].count = 1;
        value[0].type_hash = WORLD_GAME;
        value[0].payload = instance->game_entity_id;
        char* text = (char*)(payload + 8 + 16 * values);
        const void* const* rows = small_vector_data(&allowed);
        for (u64 i = 0; i < k; ++i) {
            const filter_row* row = (const filter_row*)rows[i];
            const u64 length = strnlen(row->tag.name, sizeof(row->tag.name) - 1);
            std::memcpy(text, row->tag.name, length);
            text[length] = 0;
            value[i + 1].type = VALUE_TEXT;
            value[i + 1].count = 1;
            value[i + 1].payload = (u64)(uintptr_t)text;
            text += length + 1;
        }
    }
    small_vector_destroy(&allowed);
    return request;
}

// The copy moves to a new block only when the source count exceeds the capacity, which never
// shrinks. Otherwise the rows are copied in place with memmove, which allows overlap.
void filter_rows_assign(core_array<filter_row>* destination, const core_array<filter_row>* source) {
    if (destination == source) return;
    const u32 n = source->count;
    const filter_row* from = source->data;
    if (n > destination->capacity) {
        // The source may lie inside the old block: copy before releasing it.
        const u32 capacity = core_grow_capacity(destination->capacity, n);
        filter_row* block = (filter_row*)core_alloc((u64)capacity * sizeof(filter_row));
        std::memcpy((void*)block, (const void*)from, (u64)n * sizeof(filter_row));
        core_free(destination->data);
        destination->data = block;
        destination->capacity = capacity;
    } else if (n != 0) {
        std::memmove((void*)destination->data, (const void*)from, (u64)n * sizeof(filter_row));
    }
    destination->count = n;
}
