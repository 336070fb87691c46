// MODEL_SYSTEM: gives presentation entities a model of the archive's model files and draws every
// visible model entity with one indexed indirect draw per view and base pipeline. The model table,
// the shared vertex and index buffers and their rebuild live in model_files.cpp.
#pragma once

#include <memory>
#include <vector>

#include "api/outside_types.h"
#include "km_sys/types.h"
#include "orfl/media/entity_render/entity_render.h"
#include "orfl/media/entity_render/transform_keys.h"

struct gfx_context;
struct debug_menu_context;
struct model_draw_list;

constexpr u16 MODEL_KEY = component_key_of("MODEL");
static_assert(MODEL_KEY == 16268);

constexpr u32 MODEL_MAX_COMMANDS = 65535;
constexpr u32 MODEL_COMMAND_SIZE = 20;
constexpr u8 MODEL_NO_GROUP = 0xFF;
constexpr u8 MODEL_NO_PIPELINE = 0xFF;

struct model_system_config {
    void* unused;
    const entity_component_system* texture_system; // copied
    gfx_context* gfx;
    ozk_archive* archive;
    u16 capacity;
    u64 view_count;
    const u64* base_pipelines; // km_hash of each base pipeline's name
    u64 base_pipeline_count;
    const u64* view_pipelines; // view × base pipeline count + base pipeline; 0: not drawn there
    u64 view_pipeline_count;
    debug_menu_context* debug_menu; // or null
};

// One model of the table. The four words from index count on are a draw command's first four.
struct model_object {
    u64 name_hash;
    const u8* blob;  // the loaded file holding the model
    const u8* model; // its 312-byte record; null while the model is missing from the archive
    const u8* mesh;
    u32 index_count;
    u32 instance_count;
    u32 first_index;
    i32 vertex_offset;
    u32 reserved;
    u32 reference_count;
    u8 base_pipeline; // MODEL_NO_PIPELINE when its pipeline is not a base pipeline
    u8 layout_group;
};

struct model_entity_slot {
    model_object* model;
    u8 enabled;
};

struct model_pipeline_entry {
    render_pipeline* pipeline; // null: the view draws nothing of this base pipeline
    u8 layout_group;           // whose streams the pipeline reads
    u32 command_count;
    u64 first_command_offset; // bytes into the indirect buffer
};

struct model_draw_command {
    u32 index_count;
    u32 instance_count;
    u32 first_index;
    i32 vertex_offset;
    u32 first_instance; // the entity id
};
static_assert(sizeof(model_draw_command) == MODEL_COMMAND_SIZE);

// Change signature of one archive entry.
struct model_source_signature {
    u64 path_hash;
    u16 type;
    u8 flag;
    u64 size;
    u64 content_hash;
};

struct model_system_context {
    gfx_context* gfx;
    render_thread* thread;
    ozk_archive* archive;
    std::vector<model_object> models; // sorted by name hash after each rebuild
    std::vector<model_entity_slot> slots;
    u16 capacity;
    u32 largest_attribute_count;
    std::vector<u64> vertex_buffers; // the vertex buffer, once per attribute of the widest layout
    u64 vertex_buffer;
    u64 index_buffer;
    u64 indirect_buffer;
    std::vector<std::vector<u64>> stream_offsets; // per layout group: byte offset of each stream
    u64 view_count;
    u64 base_pipeline_count;
    std::vector<model_pipeline_entry> entries;      // view × base pipeline count + base pipeline
    std::unique_ptr<model_draw_command[]> commands; // MODEL_MAX_COMMANDS
    std::vector<model_draw_command> pending;        // one view's commands before they are placed
    std::vector<u8> pending_base;                   // their base pipelines
    void* filter_user;
    model_visibility_filter filter;
    std::vector<u8> enabled_pipelines; // sized once: the debug menu holds their addresses
    std::vector<u64> base_pipelines;
    std::vector<model_source_signature> signatures;
    entity_component_system texture_system;
    u64 refused_set_models; // set-model calls refused (unknown hash or no base pipeline)
    id_change_log changes;  // entities whose model was set, dropped or reloaded; closed each update
};

// The presentation world's model pipelines: 13 base pipelines in 20 views (0 to 15 shadow, 16
// high-resolution shadow, 17 world, 18 preview, 19 selection), as km_hash values; 0 where a base
// pipeline is not drawn in a view. `views` is stored view after view.
constexpr u32 MODEL_WORLD_BASE_PIPELINES = 13;
constexpr u32 MODEL_WORLD_VIEWS = 20;
void model_world_pipeline_table(u64 bases[MODEL_WORLD_BASE_PIPELINES],
                                u64 views[MODEL_WORLD_VIEWS * MODEL_WORLD_BASE_PIPELINES]);

void model_component_system_create(const model_system_config* config, entity_component_system* out);
void model_component_system_destroy(entity_component_system* record);

// Entity module callbacks.
const u16* model_component_system_get_component_types(const entity_component_system* record, u64* out_count);
void model_component_system_update(const entity_component_system* record, f64 frame_seconds);
void model_component_system_create_components(const entity_component_system* record,
                                              const component_create_record* records, u64 count);
void model_component_system_destroy_components(const entity_component_system* record, const u16* ids,
                                               u64 count);
void model_component_system_set_enabled(const entity_component_system* record, const u16* ids, u64 count,
                                        u64 unused, const u8* flag);

u32 model_component_system_reload_if_changed(model_component_system* system);
// Index count, instance count, first index, vertex offset, reserved: zeros without a model.
void model_component_system_get_entity_model(model_component_system* system, u16 entity, u32 out_words[5],
                                             u8* out_layout_group);
void model_component_system_get_model_buffers(model_component_system* system, u32 layout_group,
                                              u64* out_index, u64* out_vertex, const u64** out_offsets,
                                              u64* out_offset_count);
// Index in the entity's model bone table, or all ones.
u64 model_component_system_find_bone(model_component_system* system, u16 entity, u64 bone_hash);
// Matrix `bone` of the model's first kind-15 attribute; the identity without one (or past its end).
void model_component_system_get_bone_matrix(model_component_system* system, u16 entity, u64 bone,
                                            f32 out[16]);
const void* model_object_get_blob_model(model_component_system* system, const model_object* object,
                                        u64* out_blob);
