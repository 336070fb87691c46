// Spawn commands.
#include "orfl/media/gamegfx/spawn_commands.h"

#include <cstring>

#include "api/hashed_name.h"
#include "api/outside_api.h"
#include "core/pcg32.h"
#include "api/game_data.h"
#include "km_sys/hash.h"
#include "km_sys/print.h"
#include "orfl/media/gamegfx/media_state.h"
#include "orfl/media/entity_render/entity_render.h"
#include "orfl/media/entity_render/transform_keys.h"
#include "orfl/media/property/ui_property.h"

namespace {

// Tokens are not NUL-terminated inside the command, so the hash covers exactly the bytes from
// begin to end.
u64 token_hash(const spawn_context* c, u32 i) {
    return km_hash(c->token_begin[i], (u64)(c->token_end[i] - c->token_begin[i]));
}

// The named list always holds the root as entry 0, so this never indexes an empty list.
spawn_named_entity* last_named(spawn_context* c) {
    return small_vector_data(&c->named) + small_vector_size(&c->named) - 1;
}

// Sorted by keyword hash after module load; the binary search in gfx_spawn_command_run depends on
// that order and on there being six entries.
spawn_keyword g_keywords[6];

// Filled while the module loads, then sorted by hash for the binary search.
struct keyword_table_init {
    keyword_table_init() {
        const char* names[6] = {"spawn", "model", "anim", "attach", "color", "name"};
        const spawn_handler handlers[6] = {spawn_cmd_spawn,  spawn_cmd_model, spawn_cmd_anim,
                                           spawn_cmd_attach, spawn_cmd_color, spawn_cmd_name};
        for (u32 i = 0; i < 6; ++i) {
            hashed_name_init(&g_keywords[i].keyword, names[i]);
            g_keywords[i].handler = handlers[i];
        }
        spawn_keyword_table_sort(g_keywords, 6);
    }
} g_keyword_table_init;

// Partitions around the middle element's hash, recurses into the smaller side and loops on the
// larger, which keeps recursion depth logarithmic.
void quicksort(spawn_keyword* table, i64 low, i64 high) {
    while (low < high) {
        const u64 pivot = table[(low + high) / 2].keyword.hash;
        i64 i = low, j = high;
        while (i <= j) {
            while (table[i].keyword.hash < pivot)
                ++i;
            while (table[j].keyword.hash > pivot)
                --j;
            if (i <= j) {
                spawn_keyword t = table[i];
                table[i] = table[j];
                table[j] = t;
                ++i;
                --j;
            }
        }
        if (j - low < high - i) {
            quicksort(table, low, j);
            low = i;
        } else {
            quicksort(table, i, high);
            high = j;
        }
    }
}

} // namespace

void spawn_keyword_table_sort(spawn_keyword* table, u64 count) {
    if (count > 1) quicksort(table, 0, (i64)count - 1);
}

const spawn_keyword* spawn_keyword_table(u64* count) {
    *count = 6;
    return g_keywords;
}

// Tokens point into the command string and are not copied. One ':' is skipped before each token,
// so "a::b" gives "a", "" and "b", and an empty command gives one empty token.
bool spawn_command_split(spawn_context* c, const char* command) {
    c->command = command;
    c->token_count = 0;
    const char* p = command;
    for (;;) {
        if (*p == ':') ++p;
        const char* begin = p;
        while (*p != 0 && *p != ':')
            ++p;
        // A command's tokens are its own; past 32 the command is refused whole.
        if (c->token_count == SPAWN_MAX_TOKENS) return false;
        c->token_begin[c->token_count] = begin;
        c->token_end[c->token_count] = p;
        c->token_count++;
        if (*p == 0) return true;
    }
}

// The named list starts with the root and persists across all the commands. Later commands
// therefore act on the most recently spawned entity, and "parent" can refer to earlier names. A
// null command, a refused one, or a first token matching none of the six keyword hashes is
// skipped.
void gfx_spawn_command_run(media_state* state, u16 root, const char* const* commands, u64 count) {
    spawn_context c;
    std::memset(&c, 0, sizeof(c));
    c.state = state;
    spawn_named_entity first{};
    first.entity = root;
    small_vector_push(&c.named, &first);
    for (u64 k = 0; k < count; ++k) {
        if (commands[k] == nullptr) continue;
        if (!spawn_command_split(&c, commands[k])) {
            sys_printf_logtype("PLAYFRONT", "spawn command of more than %u tokens refused\n",
                               SPAWN_MAX_TOKENS);
            continue;
        }
        const u64 hash = token_hash(&c, 0);
        i64 low = 0, high = 5;
        while (low <= high) {
            const i64 mid = (low + high) / 2;
            const u64 at = g_keywords[mid].keyword.hash;
            if (at == hash) {
                g_keywords[mid].handler(&c);
                break;
            }
            if (at < hash) {
                low = mid + 1;
            } else {
                high = mid - 1;
            }
        }
    }
    // Only a list that spilled past its inline room owns heap memory.
    if (small_vector_is_heap(&c.named)) core_free(c.named.heap.data);
}

// Reads name/value pairs after the keyword; for "spawn:parent:arm" the parent becomes the first
// named entity whose name hash matches "arm". The last matching pair wins, and an unknown name
// leaves the root as parent. The new entity is pushed with an empty name, so it becomes the target
// of later commands.
void spawn_cmd_spawn(spawn_context* c) {
    u16 parent = small_vector_data(&c->named)[0].entity;
    static const u64 parent_key = km_hash("parent", 6);
    for (u32 i = 1; i + 1 < c->token_count; i += 2) {
        if (token_hash(c, i) != parent_key) continue;
        const u64 wanted = token_hash(c, i + 1);
        const spawn_named_entity* named = small_vector_data(&c->named);
        const u32 n = small_vector_size(&c->named);
        for (u32 k = 0; k < n; ++k) {
            if (named[k].name.hash == wanted) {
                parent = named[k].entity;
                break;
            }
        }
    }
    component_entry entry{component_key_of("FAMILY_SET_PARENT"), 2, 0, &parent};
    entity_create_record record{};
    record.entries = &entry;
    record.entry_count = 1;
    spawn_named_entity added{};
    added.entity = g_entity_api.entity_entity_manager_create_entity(c->state->gfx_manager, &record, 1, 0);
    small_vector_push(&c->named, &added);
}

void spawn_cmd_model(spawn_context* c) {
    if (c->token_count < 2) return;
    const u64 hash = token_hash(c, 1);
    // The hash of the second token is the model key for the newest entity.
    model_component_system_set_model(c->state->model, &hash, last_named(c)->entity);
}

void spawn_cmd_anim(spawn_context* c) {
    if (c->token_count < 2) return;
    anim2d_play_request request;
    std::memset(&request, 0, sizeof(request));
    if (c->token_count >= 3) hashed_name_init(&request.clip, c->token_begin[2]);
    // The request is cleared first; when there is no third token, the clip stays zero.
    request.speed = 1.0f;
    anim2d_component_system_set_animation(c->state->anim2d, last_named(c)->entity, token_hash(c, 1),
                                          &request);
}

void spawn_cmd_attach(spawn_context* c) {
    if (c->token_count < 2) return;
    attach_component_system_update_entity(c->state->attach, last_named(c)->entity, token_hash(c, 1), 0);
}

// Names the newest entity; a bare "name" clears its name so "parent" no longer finds it.
void spawn_cmd_name(spawn_context* c) {
    spawn_named_entity* e = last_named(c);
    if (c->token_count < 2) {
        std::memset(&e->name, 0, sizeof(e->name));
        return;
    }
    hashed_name_init(&e->name, c->token_begin[1]);
}

// Deterministic: a fixed-stream pcg32 is offset by seed, and its third output is reduced modulo
// the clamped count. The same seed and count always give the same index, and a count of 0 gives 0.
u32 spawn_palette_index(u64 seed, u32 entry_count) {
    if (entry_count == 0) return 0;
    if (entry_count > SPAWN_PALETTE_MAX_ENTRIES) entry_count = SPAWN_PALETTE_MAX_ENTRIES;
    pcg32 rng{0, 4711ull * 2 + 1};
    pcg32_next(&rng);
    rng.state += seed;
    pcg32_next(&rng);
    return pcg32_next(&rng) % entry_count;
}

// The palette whose name hash is `hash`, first match from the front, or null.
static const game_color_palette* find_palette(const void* database, u64 hash) {
    if (database == nullptr) return nullptr;
    const game_database* db = (const game_database*)database;
    for (u32 i = 0; i < db->palette_count && db->palettes != nullptr; ++i) {
        if (db->palettes[i].name_hash == hash) return &db->palettes[i];
    }
    return nullptr;
}

// The seed is the root's world-game entity when its property context is one, otherwise 0. Token 1
// is evaluated as a property chain into text, and the palette is looked up by the hash of that
// text. The picked 12 bytes are written from word 1 of the entity's colour slot, which needs at
// least 4 words per entity. The entity is marked for update in every case.
void spawn_cmd_color(spawn_context* c) {
    if (c->token_count < 2) return;
    media_state* state = c->state;
    const u16 e = last_named(c)->entity;
    const u16 root = small_vector_data(&c->named)[0].entity;
    u32 words_per_entity = 0;
    void* unused = nullptr;
    u32* colours =
        g_entity_api.color_component_system_access_color_buffer(state->colors, &unused, &words_per_entity);

    const property_value context =
        g_entity_api.property_component_system_get_context(state->property, root, 0);
    u64 seed = 0;
    if (context.type == PROPERTY_ENTITY && context.type_hash == ENTITY_WORLD_GAME && context.count >= 1) {
        seed = property_value_get_entity(&context, ENTITY_WORLD_GAME);
    }

    property_value self{};
    self.type = PROPERTY_ENTITY;
    self.count = 1;
    self.type_hash = ENTITY_WORLD_GFX;
    self.payload = root;
    property_value result{};
    char text[4096];
    text[0] = 0;
    g_entity_api.property_component_system_evaluate_chain_string(state->property, c->token_begin[1], &self,
                                                                 &result, text, sizeof(text));
    // Forces termination whatever the evaluation wrote.
    text[sizeof(text) - 1] = 0;

    // Without a matching palette these zeros are written, clearing the entity's colour words.
    u8 picked[12] = {};
    const game_color_palette* palette = find_palette(state->game_database, km_hash(text, std::strlen(text)));
    // A count of 0 has no entry to pick; one beyond the record's 32 entries is limited to them.
    if (palette != nullptr && palette->entry_count != 0) {
        const u32 index = spawn_palette_index(seed, palette->entry_count);
        std::memcpy(picked, palette->entries[index], 12);
    }
    if (colours != nullptr && words_per_entity >= 4) {
        std::memcpy(colours + (u64)e * words_per_entity + 1, picked, 12);
    }
    g_entity_api.color_component_system_mark_update_entities(state->colors, &e, 1);
}
