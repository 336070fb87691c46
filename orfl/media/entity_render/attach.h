// ATTACH_SYSTEM: the world matrix of every presentation entity, composed from its local matrix and
// its family parent's world matrix, or a bone or joint of the parent when it carries an ATTACH
// component. Only entities that changed (and their subtrees) are recomputed each frame; the
// refreshed range is uploaded as "transform_ssbo".
#pragma once

#include <vector>

#include "api/outside_types.h"
#include "core/zeroed_vector.h"
#include "km_sys/types.h"
#include "orfl/media/entity_render/id_change_log.h"
#include "orfl/media/entity_render/entity_render.h"
#include "orfl/media/entity_render/vector_types.h"

struct debug_menu_context;

constexpr u16 ATTACH_COMPONENT_KEY = 43503;
// Target bit: a joint of the parent's model (else a matrix slot of the animation system).
constexpr u16 ATTACH_JOINT = 0x8000;
constexpr u16 ATTACH_TARGET_MASK = 0x7FFF;
constexpr u64 ATTACH_DETACH = ~0ull;

struct attach_component_system_create_info {
    entity_manager* manager;
    u16 capacity;
    u8 pad0[6];
    render_thread* thread;
    u64 kept_a;
    u32 kept_b;
    u8 pad1[4];
    debug_menu_context* debug_menu; // or null
};
static_assert(sizeof(attach_component_system_create_info) == 48);

// The ATTACH component's data (72 bytes).
struct attach_component {
    u16 unused0;
    u16 mode; // 0 follow the bone fully, 1 its position only
    u32 unused1;
    hashed_name bone; // all-ones hash: detach
};
static_assert(sizeof(attach_component) == 72);

struct attach_entry {
    u16 entity;
    u16 parent;  // the family parent when the attachment was made
    u16 target;  // ATTACH_JOINT | joint index, or an animation matrix slot
    u16 mode;    // 0 full, 1 position only, other: the world matrix is left as it is
    u8 resolved; // 0: the parent knew no such bone or joint; the entity follows the parent plainly
};

struct debug_line {
    vector3 start;
    u32 start_color;
    vector3 end;
    u32 end_color;
};
static_assert(sizeof(debug_line) == 32);

struct attach_context {
    entity_manager* manager;
    u64 transform_ssbo;
    entity_component_system anim2d;
    entity_component_system transform;
    entity_component_system model; // zero until attach_component_system_set_model_system
    render_thread* thread;
    u64 kept_a;
    u32 kept_b;
    const family_info* family; // the family system's array, one per entity id; null without one
    u16 capacity;
    // One per entity id (one more than the capacity), identity at first; pages never written stay
    // shared with every other world.
    filled_vector<world_matrix, &IDENTITY_WORLD_MATRIX> world;
    std::vector<attach_entry> entries;
    zeroed_vector<u32> entry_of;   // per entity id: index into entries + 1, 0 for none
    std::vector<u32> bone_entries; // entries following an animation slot, in entry order
    std::vector<u16> relation_queue;
    zeroed_vector<u8> queued; // per entity id: in the relation queue
    zeroed_vector<u8> done;   // per entity id: equal to done_stamp when refreshed in this update
    zeroed_vector<u16> work;  // one subtree walk, parents first: room for every id and the look-ahead
    zeroed_vector<u8> gone;   // per entity id: destroyed by the destroy_components call under way
    u16 low, high;            // refreshed range of this update
    u8 done_stamp;            // marks this update's refreshed ids in done; never 0
    id_change_log changes;    // the world matrices each update rewrote
    u8 debug_flag;
    u64 uploads; // writes to transform_ssbo so far
    u64 refused; // attachments refused so far
};

void attach_component_system_create(const attach_component_system_create_info* info,
                                    entity_component_system* out);
void attach_component_system_destroy(entity_component_system* record);
void attach_component_system_set_model_system(attach_component_system* system,
                                              const entity_component_system* model);

const u16* attach_component_system_get_component_types(const entity_component_system* record, u64* out_count);
void attach_update(const entity_component_system* record, f64 frame_seconds);
void attach_component_system_create_components(const entity_component_system* record,
                                               const component_create_record* records, u64 count);
void attach_component_system_destroy_components(const entity_component_system* record, const u16* ids,
                                                u64 count);

// The family system's relation callback: kinds 1 and 2 queue the entity for the next update.
void attach_on_relation_changed(u16 entity, u16 other, i32 kind, void* user);

// Line set of the bone drawing.
extern const char* const ATTACH_DEBUG_LINES;
