// AUDIO_SYSTEM: audio components, audio records of the database and the events that name them,
// turned into audio commands. Runs on the render thread and takes no lock.
#include "media/audio_system.h"

#include <algorithm>
#include <cstring>

#include "api/outside_api.h"
#include "core/bus.h"
#include "core/reactor.h"
#include "km_sys/hash.h"
#include "km_sys/memory.h"
#include "km_sys/print.h"
#include "km_sys/text.h"
#include "media/audio.h"
#include "api/hashed_name.h"

namespace {

// Size of the stack scratch area that chain evaluations write their results into; select_block
// shares one area across all of its keys.
constexpr u64 SCRATCH_SIZE = 4096;
// Instance id given to non-positional one-shot triggers: no pool slot is drawn for it, and it is
// never stopped or released.
constexpr u64 ALL_ONES = ~0ull;
// Slot 0 is a placeholder, so the links array grows to at most 65536 entries, which are slots 0 to
// 65535.
constexpr u32 MAX_SLOTS = 65535;
// The single component key that get_component_types reports to the entity system.
const u16 component_types[1] = {AUDIO_COMPONENT_KEY};

audio_component_context* context_of(const entity_component_system* record) {
    return (audio_component_context*)record->context;
}

// Messages are dropped without notice while g_core is null.
void post(const bus_message* message) {
    if (g_core != nullptr) message_bus_post(&g_core->bus, message);
}

// A name field of outside data as a terminated text of at most size - 1 characters.
void bounded_text(char* out, const char* field, u64 size) {
    // strnlen stops at size - 1, so out[n] is always inside out. For example, with size 96 an
    // unterminated field copies 95 characters and writes the terminator at index 95.
    const u64 n = strnlen(field, size - 1);
    std::memcpy(out, field, n);
    out[n] = 0;
}

void terminate_name(hashed_name* name) {
    // Writes 0 into the field's last byte, so later strlen and prefix checks cannot run past the
    // field.
    name->name[sizeof(name->name) - 1] = 0;
}

void sanitise_block(audio_block* block) {
    block->event_path[sizeof(block->event_path) - 1] = 0;
    for (audio_statement& s : block->statements) {
        terminate_name(&s.target);
        s.chain[sizeof(s.chain) - 1] = 0;
        // The is_bus and is_vca values read from the file are overwritten here from the target
        // prefix; apply_statements uses them to pick a bus volume, VCA volume or event parameter
        // message.
        s.is_bus = sys_strbegin(s.target.name, "bus:/") != nullptr ? 1 : 0;
        s.is_vca = sys_strbegin(s.target.name, "vca:/") != nullptr ? 1 : 0;
    }
}

// Texts of a record read from a file end inside their fields; the bus and VCA marks are set here.
void sanitise_record(audio_record* record) {
    terminate_name(&record->name);
    sanitise_block(&record->default_block);
    for (audio_key& key : record->keys) {
        terminate_name(&key.name);
        key.chain[sizeof(key.chain) - 1] = 0;
    }
    for (audio_case& c : record->cases) {
        for (audio_condition& condition : c.conditions)
            terminate_name(&condition.key);
        sanitise_block(&c.block);
    }
}

// key: a chain result (a count > 1 payload points to memory of the evaluation); expected: a value
// from the file, whose elements are only ever read inline.
bool values_equal(const property_value& key, const property_value& expected) {
    // Type, count and type hash must all match. The compared size is count times element size:
    // zero elements always compare equal, and a size larger than the payload field cannot be held
    // inline in the expected value, so it is unequal.
    if (key.type != expected.type || key.count != expected.count || key.type_hash != expected.type_hash)
        return false;
    const u64 size = (u64)expected.count * property_value_element_size(expected.type);
    if (size == 0) return true;
    if (size > sizeof(expected.payload)) return false;
    // A single key element is stored inline; a larger count stores a pointer to the elements,
    // which may lie in the caller's scratch area.
    const void* key_bytes = key.count == 1 ? (const void*)&key.payload : (const void*)(uintptr_t)key.payload;
    if (key_bytes == nullptr) return false;
    return std::memcmp(key_bytes, &expected.payload, size) == 0;
}

struct chain_scratch {
    alignas(16) u8 bytes[SCRATCH_SIZE];
    // Bytes already taken by earlier results. It only grows, so earlier results are never
    // overwritten during one selection.
    u64 used;
};

// Returns a zeroed value when the entity API has no chain evaluator. The chain is evaluated with
// the entity in the context's world as its subject, and its results are written into the free part
// of the scratch area.
property_value evaluate_chain(audio_component_context* context, u16 entity, const char* chain,
                              const property_value* args, u64 arg_count, chain_scratch* scratch) {
    property_value out{};
    const auto evaluate = g_entity_api.property_component_system_evaluate_chain_string_args;
    if (evaluate == nullptr) return out;
    property_value subject{2, 1, context->world_id, entity};
    const u64 room = SCRATCH_SIZE - scratch->used;
    const u64 used = evaluate((property_component_system*)&context->property_system, chain, &subject, &out,
                              args, arg_count, scratch->bytes + scratch->used, room);
    // Results of earlier keys may live in the scratch area: later evaluations go behind them.
    scratch->used += used < room ? used : room;
    return out;
}

struct selection {
    const char* event_path;
    const audio_statement* statements;
};

// Evaluates up to 4 keys, stopping at the first key with a zero hash. The first case whose every
// non-empty condition matches some key by name hash and value wins. A case with no conditions
// therefore always wins (0 held of 0). The winner replaces the default path and statements only
// where its own are non-empty. Example: the key surface evaluates to the hash of "grass", and a
// case's only condition is surface equal to that hash; conditions = 1 and held = 1, so that case
// is chosen.
selection select_block(audio_component_context* context, u16 entity, const audio_record* record,
                       const property_value* args, u64 arg_count) {
    selection chosen{record->default_block.event_path, record->default_block.statements};
    // Key values that point into scratch stay valid only until select_block returns, and the case
    // matching below reads them before then.
    chain_scratch scratch;
    scratch.used = 0;
    property_value values[4];
    u32 key_count = 0;
    for (; key_count < 4 && record->keys[key_count].name.hash != 0; ++key_count) {
        property_value v =
            evaluate_chain(context, entity, record->keys[key_count].chain, args, arg_count, &scratch);
        // Text results are turned into a single value holding the hash of the text, so they
        // compare with the file's condition values by hash. A null text hashes as empty text.
        if (v.type == 11) {
            const char* text = (const char*)(uintptr_t)v.payload;
            const u64 hash = km_hash(text != nullptr ? text : "", text != nullptr ? std::strlen(text) : 0);
            v = property_value{3, 1, 0, hash};
        }
        values[key_count] = v;
    }
    for (const audio_case& c : record->cases) {
        u32 conditions = 0;
        u32 held = 0;
        for (const audio_condition& condition : c.conditions) {
            if (condition.key.hash == 0) continue;
            conditions++;
            for (u32 k = 0; k < key_count; ++k) {
                if (record->keys[k].name.hash == condition.key.hash &&
                    values_equal(values[k], condition.value)) {
                    held++;
                    break;
                }
            }
        }
        // A condition whose key was not evaluated, for example a key listed after a zero-hash key,
        // never holds, so its case is skipped.
        if (held != conditions) continue;
        if (c.block.event_path[0] != 0) chosen.event_path = c.block.event_path;
        if (c.block.statements[0].target.hash != 0) chosen.statements = c.block.statements;
        // Only the first matching case is used; the cases after it are not examined.
        break;
    }
    return chosen;
}

// Converts only the first element. A count above 1 means the payload is a pointer to the elements,
// while a count of 0 or 1 reads the payload inline. Unlisted types give 0.
f32 value_to_f32(const property_value& v) {
    const void* element = v.count > 1 ? (const void*)(uintptr_t)v.payload : (const void*)&v.payload;
    if (element == nullptr) return 0.0f;
    switch (v.type) {
    case 3: {
        u64 x;
        std::memcpy(&x, element, 8);
        return (f32)x;
    }
    case 4: {
        i64 x;
        std::memcpy(&x, element, 8);
        return (f32)x;
    }
    case 5: {
        f32 x;
        std::memcpy(&x, element, 4);
        return x;
    }
    case 6: {
        f64 x;
        std::memcpy(&x, element, 8);
        return (f32)x;
    }
    case 7: {
        i32 x;
        std::memcpy(&x, element, 4);
        // Divides by 65536, treating the value as fixed point with 16 fractional bits: 98304 gives
        // 1.5.
        return (f32)((f64)x / 65536.0);
    }
    case 8: {
        i64 x;
        std::memcpy(&x, element, 8);
        return (f32)((f64)x / 65536.0);
    }
    case 9:
        return *(const u8*)element != 0 ? 1.0f : 0.0f;
    case 11: {
        // With several elements the element array holds text pointers, so the first one is loaded
        // from it.
        const char* text = v.count > 1 ? *(const char* const*)element : (const char*)(uintptr_t)v.payload;
        if (text == nullptr) return 0.0f;
        bool ok = true;
        // The parse success flag is not checked; the parser's result is returned whatever it
        // reports.
        return sys_atof32(text, &ok);
    }
    default:
        return 0.0f;
    }
}

// A binary search, which needs the functions sorted by name_hash (done in
// audio_component_context_init). With duplicate hashes it returns the first one.
const audio_value_function* find_function(const audio_component_context* context, u64 hash) {
    const audio_value_function* first = context->functions.data;
    const audio_value_function* last = first + context->functions.count;
    const audio_value_function* at = std::lower_bound(
        first, last, hash, [](const audio_value_function& f, u64 h) { return f.name_hash < h; });
    return at != last && at->name_hash == hash ? at : nullptr;
}

// Takes elements 12, 13 and 14 of the entity's world matrix as its position.
void entity_translation(const audio_component_context* context, u16 entity, f32 out[3]) {
    const f32* m = context->world_matrices[entity];
    out[0] = m[12];
    out[1] = m[13];
    out[2] = m[14];
}

// Handles up to 4 statements, stopping at the first zero-hash target. A value comes from the chain
// if there is one, else from a registered function, else from the constant. With no instance,
// every target, bus and VCA included, becomes a global parameter. A live instance then gets a 3D
// position equal to the entity translation plus the record offset: an entity at (1, 2, 3) with
// offset (0, 1, 0) gives (1, 3, 3).
void apply_statements(audio_component_context* context, u16 entity, u64 instance_id,
                      const audio_record* record, const audio_statement* statements) {
    for (u32 i = 0; i < 4 && statements[i].target.hash != 0; ++i) {
        const audio_statement& s = statements[i];
        f32 value = s.constant;
        if (s.chain[0] != 0) {
            // Each statement gets a fresh scratch area, because its result is converted to f32
            // right away and not kept.
            chain_scratch scratch;
            scratch.used = 0;
            // The chain receives one argument, a pointer to the record's offset marked with the
            // vector-3 type hash.
            const property_value arg{10, 1, VEC3_TYPE_HASH, (u64)(uintptr_t)record->offset};
            value = value_to_f32(evaluate_chain(context, entity, s.chain, &arg, 1, &scratch));
        } else if (s.function_hash != 0) {
            // A function that was not registered leaves the constant.
            const audio_value_function* f = find_function(context, s.function_hash);
            if (f != nullptr && f->function != nullptr) value = f->function(f->user, record, entity);
        }
        bus_message message;
        if (instance_id == 0) {
            audio_message_global_parameter(&message, s.target.name, value, 0);
        } else if (s.is_bus) {
            audio_message_volume(&message, FACILITATOR_MSG_AUDIO_BUS_VOLUME, s.target.name, value);
        } else if (s.is_vca) {
            audio_message_volume(&message, FACILITATOR_MSG_AUDIO_VCA_VOLUME, s.target.name, value);
        } else {
            audio_message_event_parameter(&message, instance_id, s.target.name, value, 0);
        }
        post(&message);
    }
    if (instance_id != 0 && context->world_matrices != nullptr) {
        f32 at[3];
        entity_translation(context, entity, at);
        for (u32 k = 0; k < 3; ++k)
            at[k] += record->offset[k];
        bus_message message;
        audio_message_event_3d(&message, instance_id, at);
        post(&message);
    }
}

// A linear search that returns entities.count when the entity is absent; attach and
// destroy_components test for that value.
u32 find_entity(const audio_component_context* context, u16 entity) {
    for (u32 i = 0; i < context->entities.count; ++i) {
        if (context->entities.data[i] == entity) return i;
    }
    return context->entities.count;
}

// entities and entries are parallel arrays. A new entity is appended at index count, which is
// exactly the i just returned, so entries.data[i] is the new entry. Each entry in turn keeps
// records and instance_ids parallel; the record is null for plain components and the id is 0 for a
// record without an event path.
void attach(audio_component_context* context, u16 entity, const audio_record* record, u64 instance_id) {
    u32 i = find_entity(context, entity);
    if (i == context->entities.count) {
        core_array_push(&context->entities, entity);
        audio_entity_entry empty{};
        core_array_push(&context->entries, &empty);
    }
    core_array_push(&context->entries.data[i].records, record);
    core_array_push(&context->entries.data[i].instance_ids, instance_id);
}

// A new instance id, or 0 when all 65535 slots are live (then nothing is started).
u64 start_instance(audio_component_context* context) {
    // Ids are id_base + slot with slots 1 to 65535, so slot 0, the allocator's failure value,
    // never forms an id.
    const u16 slot = audio_instance_alloc(&context->instances);
    if (slot == 0) {
        // Logged the first time and then once in 1024, so a stuck pool cannot flood the log.
        if ((context->skipped_triggers++ & 1023) == 0) {
            KM_LOG("MEDIA", "MEDIA", "audio: all 65535 instance slots are live; %lu sound(s) not started\n",
                   context->skipped_triggers);
        }
        return 0;
    }
    return context->id_base + slot;
}

void event_listener(void* user, u16, const property_value* args, u64 count) {
    // The entity argument is not read; the binding supplies the context and the hash of the name
    // it was registered with.
    const audio_event_binding* binding = (const audio_event_binding*)user;
    audio_on_event(binding->context, binding->event_hash, args, count);
}

void list_database(audio_component_context* context, ozk_archive* archive) {
    const auto index = g_ozk_api.ozk_archive_index_directory;
    if (index == nullptr) return;
    // The first call has no buffer and returns the entry count. The second call fills the buffer,
    // and its result is clamped in case the directory grew in between.
    const u64 count = index(archive, "database/audio/", 2, nullptr, 0);
    if (count == 0) return;
    small_vector<archive_index_entry, 256> entries;
    small_vector_init(&entries);
    small_vector_resize(&entries, (u32)(count < 0xFFFFFFFFull ? count : 0xFFFFFFFFull));
    u64 listed =
        index(archive, "database/audio/", 2, small_vector_data(&entries), small_vector_size(&entries));
    if (listed > small_vector_size(&entries)) listed = small_vector_size(&entries);
    for (u64 i = 0; i < listed; ++i) {
        const archive_index_entry& e = small_vector_data(&entries)[i];
        // A file that holds only a header legitimately yields 0 records and is not logged.
        if (audio_database_load(&context->records, e.data, e.size) == 0 && e.size != AUDIO_DB_HEADER_SIZE) {
            KM_LOG("MEDIA", "MEDIA", "audio database file %s: no records taken\n",
                   e.path != nullptr ? e.path : "(unnamed)");
        }
    }
    // small_vector keeps up to 256 entries inline, so heap memory is freed only when the listing
    // spilled past that.
    if (small_vector_is_heap(&entries)) array_free(&entries.heap);
}

} // namespace

// ---- database ----

u64 audio_database_load(core_array<audio_record>* records, const void* data, u64 size) {
    // The first 8 bytes of the header are the record count. Example: a file of header plus 2.5
    // records permits n of at most 2, so a header claiming 3 rejects the whole file.
    if (data == nullptr || size < AUDIO_DB_HEADER_SIZE) return 0;
    u64 n;
    std::memcpy(&n, data, 8);
    // The records must lie inside the file, and the array counts in u32.
    if (n > (size - AUDIO_DB_HEADER_SIZE) / sizeof(audio_record)) return 0;
    // Appending must keep the u32 array count from overflowing.
    if (n > 0xFFFFFFFFull - records->count) return 0;
    const u8* bytes = (const u8*)data + AUDIO_DB_HEADER_SIZE;
    // Reserving once up front keeps records->data fixed while the loop writes into it.
    core_array_reserve(records, (u32)(records->count + n));
    for (u64 i = 0; i < n; ++i) {
        audio_record* record = records->data + records->count;
        // Each record is copied bytewise and then sanitised, so every text field ends inside its
        // field.
        std::memcpy((void*)record, bytes + i * sizeof(audio_record), sizeof(audio_record));
        sanitise_record(record);
        records->count++;
    }
    return n;
}

// ---- instance pool ----

u16 audio_instance_alloc(audio_instance_pool* pool) {
    // A live slot stores its own number in links, while a free slot stores the next free slot,
    // with 0 ending the list. A free slot can never hold its own number, since the next slot is
    // another slot or 0. Freed slots are reused first, last freed first.
    if (pool->head != 0) {
        const u16 slot = pool->head;
        pool->head = pool->links.data[slot];
        pool->links.data[slot] = slot;
        return slot;
    }
    // When count reaches 65536, slots 1 to 65535 all exist and are live, because the free list is
    // empty.
    if (pool->links.count > MAX_SLOTS) return 0; // slots 1..65535 live: u16 slot numbers never wrap
    // The new slot's number is the current array length, and its link is set to itself to mark it
    // live.
    const u16 slot = (u16)pool->links.count;
    core_array_push(&pool->links, slot);
    return slot;
}

void audio_instance_release(audio_instance_pool* pool, u64 base, u64 instance_id) {
    // Unsigned subtraction: an id below base wraps to a huge slot and fails the range check. With
    // base 1000, id 1003 is slot 3.
    const u64 slot = instance_id - base;
    // Only a live slot goes back: a stray or repeated release would corrupt the free list.
    if (slot == 0 || slot >= pool->links.count || pool->links.data[slot] != (u16)slot) return;
    // Pushes the slot onto the head of the free list.
    pool->links.data[slot] = pool->head;
    pool->head = (u16)slot;
}

// ---- evaluation ----

void audio_evaluate_record(audio_component_context* context, u16 entity, const hashed_name* name,
                           const property_value* args, u64 arg_count) {
    // Every record with the matching hash is tried in order. Pool exhaustion skips just that
    // record. A persistent record is attached and re-evaluated each update. A non-persistent
    // record with an instance is stopped and released at once, and then the search returns, so
    // later records of the same name are not evaluated. One without an instance only posts its
    // statements as global parameters.
    const u64 hash = name->hash;
    for (u32 i = 0; i < context->records.count; ++i) {
        const audio_record* record = &context->records.data[i];
        if (record->name.hash != hash) continue;
        const selection chosen = select_block(context, entity, record, args, arg_count);
        u64 id = 0;
        if (chosen.event_path[0] != 0) {
            id = start_instance(context);
            if (id == 0) continue;
            bus_message message;
            audio_message_trigger(&message, chosen.event_path, id);
            post(&message);
        }
        apply_statements(context, entity, id, record, chosen.statements);
        if (record->persistent != 0) {
            attach(context, entity, record, id);
            continue;
        }
        if (id != 0) {
            bus_message message;
            audio_message_stop(&message, id, record->stop_flag != 0 ? 1 : 0, 1);
            post(&message);
            audio_instance_release(&context->instances, context->id_base, id);
            return;
        }
    }
}

void audio_on_event(void* user, u64 event_hash, const property_value* args, u64 count) {
    audio_component_context* context = (audio_component_context*)user;
    // For an animation event, args[0] points to an event block. It holds a clip event pointer at
    // byte 16 and the entity at byte 24, and the clip event holds the hashed name at byte 64. No
    // arguments are forwarded.
    if (count >= 1 && args != nullptr && args[0].type_hash == ANIM_EVENT_TYPE_HASH) {
        const u8* event = (const u8*)(uintptr_t)args[0].payload;
        if (event == nullptr) return;
        const u8* clip_event;
        std::memcpy(&clip_event, event + 16, sizeof(clip_event));
        if (clip_event == nullptr) return;
        u16 entity;
        std::memcpy(&entity, event + 24, 2);
        audio_evaluate_record(context, entity, (const hashed_name*)(clip_event + 64), nullptr, 0);
        return;
    }
    // Other events identify the record only by hash, use entity 0, and pass their arguments on to
    // the chain evaluations.
    hashed_name name{};
    name.hash = event_hash;
    audio_evaluate_record(context, 0, &name, args, count);
}

// ---- component system callbacks ----

const u16* audio_component_system_get_component_types(const entity_component_system*, u64* out_count) {
    *out_count = 1;
    return component_types;
}

// Each frame, every persistent record re-runs case selection and reapplies its statements and
// position. A changed event path is ignored, because no new trigger is posted here. Entries whose
// record is null, which come from plain components, are skipped.
void audio_component_system_update(const entity_component_system* record, f64) {
    audio_component_context* context = context_of(record);
    for (u32 i = 0; i < context->entities.count; ++i) {
        const audio_entity_entry& entry = context->entries.data[i];
        for (u32 j = 0; j < entry.records.count; ++j) {
            const audio_record* r = entry.records.data[j];
            if (r == nullptr || r->persistent == 0) continue;
            const selection chosen = select_block(context, context->entities.data[i], r, nullptr, 0);
            apply_statements(context, context->entities.data[i], entry.instance_ids.data[j], r,
                             chosen.statements);
        }
    }
}

void audio_component_system_create_components(const entity_component_system* record,
                                              const component_create_record* records, u64 count) {
    audio_component_context* context = context_of(record);
    for (u64 r = 0; r < count; ++r) {
        const u16 entity = records[r].entity_id;
        for (u16 e = 0; e < records[r].entry_count; ++e) {
            const component_entry& entry = records[r].entries[e];
            if (entry.component_key != AUDIO_COMPONENT_KEY) continue;
            // The data must cover every field up to and including non_positional.
            if (entry.data == nullptr || entry.size < offsetof(audio_component, non_positional) + 1) continue;
            const audio_component* component = (const audio_component*)entry.data;
            if (component->name.hash == 0) continue;
            // Kind 3 names a database record. The other kinds treat the name as an event path.
            if (component->kind == 3) {
                audio_evaluate_record(context, entity, &component->name, nullptr, 0);
                continue;
            }
            char path[sizeof(component->name.name)];
            bounded_text(path, component->name.name, sizeof(path));
            bus_message message;
            // A non-positional kind-1 component is a fire-and-forget trigger: it draws no slot and
            // is never stopped.
            if (component->kind == 1 && component->non_positional != 0) {
                audio_message_trigger(&message, path, ALL_ONES);
                post(&message);
                continue;
            }
            const u64 id = start_instance(context);
            if (id == 0) continue;
            // The same message buffer is reused for each message, since every builder zero-fills
            // the whole payload.
            audio_message_trigger(&message, path, id);
            post(&message);
            if (component->non_positional == 0 && context->world_matrices != nullptr) {
                f32 at[3];
                entity_translation(context, entity, at);
                audio_message_event_3d(&message, id, at);
                post(&message);
            }
            // A positional kind 1 is stopped straight after its position is posted and its slot is
            // freed. Other kinds keep their instance, attached with a null record, until the
            // entity is destroyed.
            if (component->kind == 1) {
                audio_message_stop(&message, id, 0, 1);
                post(&message);
                audio_instance_release(&context->instances, context->id_base, id);
            } else {
                attach(context, entity, nullptr, id);
            }
        }
    }
}

void audio_component_system_destroy_components(const entity_component_system* record, const u16* entity_ids,
                                               u64 count) {
    audio_component_context* context = context_of(record);
    for (u64 k = 0; k < count; ++k) {
        // Entities that have no audio entry are ignored.
        const u32 i = find_entity(context, entity_ids[k]);
        if (i == context->entities.count) continue;
        audio_entity_entry& entry = context->entries.data[i];
        for (u32 j = 0; j < entry.instance_ids.count; ++j) {
            const u64 id = entry.instance_ids.data[j];
            // Ids of 0 come from persistent records without an event path and own no slot.
            if (id == 0) continue;
            bus_message message;
            audio_message_stop(&message, id, 1, 1);
            post(&message);
            audio_instance_release(&context->instances, context->id_base, id);
        }
        array_free(&entry.records);
        array_free(&entry.instance_ids);
        // Swap-remove: the last entity and its entry move into slot i together, so the parallel
        // arrays stay aligned, and the moved entry's arrays are now owned at i. When i is the last
        // index, it copies onto itself and the count drops.
        const u32 last = context->entities.count - 1;
        context->entities.data[i] = context->entities.data[last];
        context->entries.data[i] = context->entries.data[last];
        context->entities.count--;
        context->entries.count--;
    }
}

// ---- creation and destruction ----

void audio_component_context_init(audio_component_context* context,
                                  const audio_component_system_config* config) {
    // Zero-filling makes every array empty and the free list head 0 before anything is pushed.
    std::memset((void*)context, 0, sizeof(*context));
    const u16 placeholder = 0;
    core_array_reserve(&context->instances.links, 8192);
    // The placeholder occupies slot 0, so an allocated slot is never 0, and 0 can serve as the
    // free list end and the failure value.
    core_array_push(&context->instances.links, placeholder);
    context->id_base = config->id_base;
    context->world_matrices = config->world_matrices;
    context->event_system = config->event_system;
    context->property_system = config->property_system;
    context->world_id = config->world_id;

    const auto listen = g_entity_api.event_component_system_register_listener;
    for (u64 i = 0; i < config->event_count; ++i) {
        const char* name = config->event_names[i];
        // Bindings are heap allocated because the event system keeps the pointer; they are freed
        // in audio_component_system_destroy. The hash is computed with km_hash over the name's
        // full length.
        audio_event_binding* binding = (audio_event_binding*)core_alloc(sizeof(audio_event_binding));
        binding->context = context;
        binding->event_hash = km_hash(name, std::strlen(name));
        core_array_push(&context->bindings, binding);
        if (listen != nullptr)
            listen((event_component_system*)&context->event_system, name, binding, event_listener);
    }

    // The database is loaded after the bindings are set up and before the functions are copied.
    list_database(context, config->archive);

    if (config->function_count != 0) {
        core_array_push_range(&context->functions, config->functions,
                              config->functions + config->function_count);
        // Sorting by name_hash is the precondition of find_function's binary search.
        std::sort(context->functions.data, context->functions.data + context->functions.count,
                  [](const audio_value_function& a, const audio_value_function& b) {
                      return a.name_hash < b.name_hash;
                  });
    }
}

// The context is fully initialised before its pointer and the callbacks are stored in the record.
void audio_component_system_create(const audio_component_system_config* config,
                                   entity_component_system* out) {
    audio_component_context* context = (audio_component_context*)core_alloc(sizeof(audio_component_context));
    audio_component_context_init(context, config);
    component_system_record_init(out, "AUDIO_SYSTEM");
    out->context = context;
    out->get_component_types = audio_component_system_get_component_types;
    out->update = audio_component_system_update;
    out->create_components = audio_component_system_create_components;
    out->destroy_components = audio_component_system_destroy_components;
}

void audio_component_system_destroy(const entity_component_system* record) {
    audio_component_context* context = context_of(record);
    // A record that never received a context is left alone.
    if (context == nullptr) return;
    array_free(&context->functions);
    array_free(&context->records);
    array_free(&context->instances.links);
    // Each entry's own arrays are freed before the entries array that holds them.
    for (u32 i = 0; i < context->entries.count; ++i) {
        array_free(&context->entries.data[i].records);
        array_free(&context->entries.data[i].instance_ids);
    }
    array_free(&context->entries);
    array_free(&context->entities);
    // The event system is destroyed first, so no listener can reach the bindings any more.
    for (u32 i = 0; i < context->bindings.count; ++i)
        sys_free(context->bindings.data[i]);
    array_free(&context->bindings);
    core_release(context, sizeof(*context));
}
