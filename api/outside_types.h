// Types that cross between playfront and the outside modules (the game library, entity, render,
// ...): opaque handles and the records the bound functions pass. Layouts here are fixed because
// both sides of a call read them.
#pragma once

#include <cstddef>

#include "km_sys/types.h"

// Opaque handles of the outside modules.
struct entity_manager;
struct game_main;
struct ozk_archive;
struct texture_manager;
struct localization_manager;
// A saved game's summary (api/save_records.h).
struct save_summary;

// Fixed-size name record: up to 55 bytes of text, always terminated and zero padded, then the
// km_hash of the whole name. Lookups compare the hash only.
struct hashed_name {
    char name[56];
    u64 hash;
};
static_assert(sizeof(hashed_name) == 64);

// One component of an entity description: key, size of its data block and the block.
struct component_entry {
    u16 component_key;
    u16 size;
    u32 padding;
    void* data;
};
static_assert(sizeof(component_entry) == 16);
static_assert(offsetof(component_entry, data) == 8);

// The caller's byte arena the component builders take their data blocks from (never grown).
struct gfx_api_arena {
    u8* base;
    u32 used;
    u32 capacity;
};
static_assert(sizeof(gfx_api_arena) == 16);

// The component builders the presentation hands the game library; each fills out and returns it.
struct gfx_api {
    component_entry* (*debugobject_shape3)(component_entry* out, gfx_api_arena* arena);
    component_entry* (*debugobject_shape7)(component_entry* out, gfx_api_arena* arena);
    component_entry* (*dummy_component)(component_entry* out, gfx_api_arena* arena);
    component_entry* (*dummy_component_2)(component_entry* out, gfx_api_arena* arena);
    component_entry* (*dynamic)(component_entry* out, gfx_api_arena* arena);
    component_entry* (*model)(component_entry* out, gfx_api_arena* arena, const char* model_name);
    component_entry* (*dummy_component_3)(component_entry* out, gfx_api_arena* arena);
    component_entry* (*anim2d)(component_entry* out, gfx_api_arena* arena, const char* set_name,
                               const char* clip_name);
    component_entry* (*attach)(component_entry* out, gfx_api_arena* arena, u16 first, u32 second,
                               u16 attach_value, const char* bone_name);
    component_entry* (*color)(component_entry* out, gfx_api_arena* arena, const u8* colour, u8 colour_slot);
    component_entry* (*point_light)(component_entry* out, gfx_api_arena* arena, f32 radius, f32 intensity,
                                    const char* flicker_curve);
    component_entry* (*transform_position)(component_entry* out, gfx_api_arena* arena, const f32* vector);
    component_entry* (*transform_offset)(component_entry* out, gfx_api_arena* arena, const f32* vector);
    component_entry* (*transform_scale)(component_entry* out, gfx_api_arena* arena, const f32* vector);
    component_entry* (*transform_rotation)(component_entry* out, gfx_api_arena* arena, const f32* quaternion);
};
static_assert(sizeof(gfx_api) == 15 * sizeof(void*));

// The game library's receiver of the builder table; it must copy the table during the call.
typedef u64 (*set_gfx_api_fn)(const gfx_api* api);

// What a new entity's components reach a component system with (56 bytes, filled by `entity`).
struct component_create_record {
    u16 entity_id;
    u8 reserved0[6];
    const component_entry* entries;
    u16 entry_count;
    u8 reserved1[38];
};
static_assert(sizeof(component_create_record) == 56);
static_assert(offsetof(component_create_record, entries) == 8);
static_assert(offsetof(component_create_record, entry_count) == 16);

// Describes one component system to the entity module; empty callbacks are null.
struct entity_component_system {
    hashed_name name;
    void* context;
    const u16* (*get_component_types)(const entity_component_system* system, u64* out_count);
    void (*update)(const entity_component_system* system, f64 frame_seconds);
    void (*create_components)(const entity_component_system* system, const component_create_record* records,
                              u64 record_count);
    void (*post_create)(const entity_component_system* system);
    void (*destroy_components)(const entity_component_system* system, const u16* entity_ids, u64 count);
    void (*set_enabled)(const entity_component_system* system, const u16* entity_ids, u64 count, u64 unused,
                        const u8* flag);
};
static_assert(sizeof(entity_component_system) == 64 + 8 + 6 * 8);

// The 16-byte typed value of the property language: u16 type (2 entity id, 3 u64, 4 i64, 5 f32,
// 9 bool, 10 typed pointer, 11 text ...), u16 count (1: payload inline), u32 type hash, payload.
struct property_value {
    u16 type;
    u16 count;
    u32 type_hash;
    u64 payload;
};
static_assert(sizeof(property_value) == 16);

// Bytes of one element of a value type, for comparing values byte by byte (0: nothing to compare).
constexpr u64 property_value_element_size(u16 type) {
    switch (type) {
    case 2:
        return 2;
    case 3:
    case 4:
    case 6:
    case 8:
    case 10:
        return 8;
    case 5:
    case 7:
        return 4;
    case 9:
        return 1;
    default:
        return 0;
    }
}

// The record the property evaluator hands to a property function (88 bytes, shared layout).
struct property_chain_call {
    void* user_data;
    u64 evaluator_words[2];
    u8* scratch;
    u64 scratch_capacity;
    u64 evaluator_word;
    property_value self;
    property_value* result;
    property_value* args;
    u8 arg_count;
    u8 pad[7];
};
static_assert(sizeof(property_chain_call) == 88);
static_assert(offsetof(property_chain_call, self) == 48 && offsetof(property_chain_call, arg_count) == 80);

// A property function writes *result and returns the scratch bytes its result uses.
using property_chain_function = u64 (*)(property_chain_call* call);

// One property function registration (40 bytes, handed over in arrays). (name, self_type,
// self_type_hash) identifies it; type 0 stands for any type.
struct property_chain_entry {
    u32 self_type;
    u32 self_type_hash;
    const char* name;
    u32 result_type;
    u32 result_type_hash;
    void* user_data;
    property_chain_function handler;
};
static_assert(sizeof(property_chain_entry) == 40);

// The render-pass descriptor that render_render_device_register_renderpass takes (136 bytes).
struct renderpass_binding {
    u64 index;
    u32 mask;
    u32 zero;
};
static_assert(sizeof(renderpass_binding) == 16);
struct renderpass_descriptor {
    char name[64];
    u32 word_a;
    u32 word_b;
    u32 kind;
    u32 pad0;
    u64 samples;
    u32 width;
    u32 height;
    u32 word_c;
    u32 colour;
    u8 flag_d;
    u8 pad1[3];
    u32 percent;
    u8 flag_e;
    u8 flag_f;
    u8 pad2[6];
    const renderpass_binding* bindings;
    u64 binding_count;
};
static_assert(sizeof(renderpass_descriptor) == 136);
static_assert(offsetof(renderpass_descriptor, word_a) == 64);
static_assert(offsetof(renderpass_descriptor, samples) == 80);
static_assert(offsetof(renderpass_descriptor, width) == 88);
static_assert(offsetof(renderpass_descriptor, word_c) == 96);
static_assert(offsetof(renderpass_descriptor, flag_d) == 104);
static_assert(offsetof(renderpass_descriptor, percent) == 108);
static_assert(offsetof(renderpass_descriptor, flag_e) == 112);
static_assert(offsetof(renderpass_descriptor, bindings) == 120);
static_assert(offsetof(renderpass_descriptor, binding_count) == 128);

// The pixels image_save writes: u32 format 3, w, h, 1, w, h, 1, 0, 0, 0, 0, 1, 0, 0, then the
// pixel pointer, the byte count and a u32 0.
struct image_description {
    u32 words[14];
    const u8* pixels;
    u32 byte_count;
    u32 zero;
};
static_assert(sizeof(image_description) == 72);
static_assert(offsetof(image_description, pixels) == 56);

// One render pass's GPU timestamps (nanoseconds) of the last frame and the pass handle.
struct render_pass_timing {
    const u64* timestamps;
    u32 timestamp_count;
    u32 pass;
};
static_assert(sizeof(render_pass_timing) == 16);

// The render device statistics of the current frame: window size, request and memory figures and
// the pass timings.
struct render_statistics {
    u32 window_width;
    u32 window_height;
    u64 frame;
    u64 temporary_requests;
    u64 persistent_requests;
    u64 allocations;
    u64 total_bytes;
    u64 persistent_bytes;
    u64 persistent_bytes_in_use;
    u64 temporary_bytes;
    const render_pass_timing* pass_timings;
    u32 pass_timing_count;
    u8 rest[44];
};
static_assert(sizeof(render_statistics) == 128);

// The head of a render pass's initialisation record: its name and its debug colour (RGBA).
struct render_pass_init {
    char name[64];
    u8 debug_colour[4];
};

// Systems of the entity and ui modules and render handles, all opaque.
struct tag_component_system;
struct job_broker_system;
struct family_component_system;
struct event_component_system;
struct key_value_component_system;
struct camera_component_system;
struct block_cull_component_system;
struct color_component_system;
struct particle_component_system;
struct debugline_component_system;
struct property_component_system;
struct input_component_system;
// The ui module's input responses (input_component_system_register_input_responses): called with
// the module's response context; true when the input was consumed.
struct ui_canvas_response_context;
typedef bool (*ui_input_response_fn)(const ui_canvas_response_context* context, u8 out[2]);
struct screenspace_component_system;
struct widget_render_component_system;
struct font_component_system;
struct render_device;
struct render_thread;
struct render_pipeline;
struct texture_manager;
struct bounds_component_system;
// Records of api/render_records.h and media/render_resources.h.
struct pipeline_record;
struct render_pipeline_properties;
struct render_binding_write;
struct render_texture_desc;
struct render_resource_requests;

// A manager's creation record: the core's task manager, the archive, a third word.
struct entity_manager_config {
    void* task_manager;
    void* archive;
    u64 third;
};

// One entity to create: its component entries, optional extra data, template hash, flag.
struct entity_create_record {
    const component_entry* entries;
    u16 entry_count;
    u8 pad0[6];
    const void* data;
    u64 template_hash;
    u8 flag;
    u8 pad1[7];
};
static_assert(sizeof(entity_create_record) == 40);

// Family row per entity id: siblings form a ring that leads back to the first child.
struct family_info {
    u16 parent;
    u16 first_child;
    u16 previous;
    u16 next;
    u16 unused;
};
static_assert(sizeof(family_info) == 10);

// Told of a changed family relation: the entity, a value the listeners do not read, the kind of
// change (1 the entity got a parent, 2 it lost its parent) and the user pointer.
typedef void (*family_relation_changed_fn)(u16 entity, u64 value, i32 kind, void* user);
// Told the ids of entities an entity manager destroyed (after its systems dropped them).
typedef void (*entity_destroyed_fn)(const u16* ids, u64 count, void* user);

// Listener of an entity-module event: user data, entity, argument values and their count.
typedef void (*event_listener_fn)(void* user, u16 entity, const property_value* args, u64 count);

// The audio module's manager, opaque, and the record it is created from: master bank, a flag,
// the archive, up to 64 bank paths (the rest null) and how many are given.
struct audio_manager;
struct audio_manager_create_record {
    const char* master_bank;
    u8 flag;
    u8 pad[7];
    u64 archive;
    const char* banks[64];
    u64 bank_count;
};
static_assert(sizeof(audio_manager_create_record) == 24 + 64 * 8 + 8);
static_assert(offsetof(audio_manager_create_record, archive) == 16);

// One file of the archive index (56 bytes): path, path hash, file type (low 16 bits), hash of the
// bytes, size in bytes and the loaded contents.
struct archive_index_entry {
    const char* path;
    u64 word1;
    u64 path_hash;
    u64 file_type;
    u64 content_hash;
    u64 size;
    const void* data;
};
static_assert(sizeof(archive_index_entry) == 56);
static_assert(offsetof(archive_index_entry, size) == 40 && offsetof(archive_index_entry, data) == 48);

// A string table read from the archive: count offsets; string i is the zero-terminated text at
// base + offsets[i]. Both pointers point into the table file's bytes.
struct ozk_string_table {
    u64 count;
    const u64* offsets;
    const char* base;
};
static_assert(sizeof(ozk_string_table) == 24);

// One file handed to the script compiler: its archive path and text (length without terminator).
struct bcgen_source {
    const char* name;
    const char* text;
    u64 length;
};
static_assert(sizeof(bcgen_source) == 24);
struct bcgen_bitcode;
struct bcexe_executable;

// What ozk_archive_create opens: archive files by path (none: an empty archive to mount into).
struct ozk_archive_create_info {
    const char* const* paths;
    u64 path_count;
    u32 zero0;
    u32 zero1;
};
static_assert(sizeof(ozk_archive_create_info) == 24);

// A frame of the game's sync stream (api/sync_stream.h).
struct sync_frame;

// The window module's context and window, the render module's context and the localization
// manager, opaque.
struct window_ctx;
struct window_handle;
struct render_ctx;
struct localization_manager;

// Created from the archive the window module reads its resources from.
struct window_ctx_create_record {
    u64 archive;
};

// Window modes: 0 windowed, 1 fullscreen, 2 borderless.
struct window_create_record {
    const char* title;
    u32 mode;
    u8 centred;
    i64 x;
    i64 y;
    u64 width;
    u64 height;
};
static_assert(sizeof(window_create_record) == 48);
static_assert(offsetof(window_create_record, x) == 16 && offsetof(window_create_record, height) == 40);

// What the window module gives for a window to hand to the render module; copied, never read.
struct window_native {
    u64 words[2];
};

struct render_ctx_create_record {
    u32 width;
    u32 height;
    i64 reserved_minus_one;
    u64 config_word_1;
    u32 config_value;
    u32 reserved_zero;
    const char* engine_name;
    u64 engine_version;
    u64 config_word_2;
    window_handle* window;
    window_native native_window;
};
static_assert(sizeof(render_ctx_create_record) == 80);
static_assert(offsetof(render_ctx_create_record, config_value) == 24);
static_assert(offsetof(render_ctx_create_record, window) == 56);

// The property systems' query-tag evaluation: the pass name a list of compiled queries runs in.
typedef const char* (*query_tag_evaluation_fn)(void* user, const void* const* queries, u64 count);

// A transition curve of the transition systems, called with the module's running transition: the
// word registered with the curve, a word of the module's own, the record, and the u8 result that
// the trigger curves report besides their output.
// The entity module's record of one running transition (the fields read or written here).
struct transition_record {
    u64 id; // km_hash of the transition's name
    f32 time;
    u32 word;
    f32 start_time;
    f32 end_time;
    u8 unused0[8];
    property_value output;
    property_value value_a; // start value
    property_value value_b;
    property_value value_c; // end value
    u8 unused1[16];
    u8 done;
    u8 unused2[19];
    u8 restart;
    u8 restart_flag;
    u8 unused3[2];
};
static_assert(offsetof(transition_record, output) == 32);
static_assert(offsetof(transition_record, value_c) == 80);
static_assert(offsetof(transition_record, done) == 112);
static_assert(offsetof(transition_record, restart) == 132);

// What a new transition is started from.
struct transition_desc {
    u64 curve; // km_hash of the curve name
    u64 id;    // km_hash of the transition's name
    f32 start_time;
    f32 end_time;
    f32 one; // 1.0
    u32 zero0;
    u64 zero1;
    const char* chain; // evaluated with the current value
    u64 zero2;
    u64 zero3;
    property_value from;
    property_value to;
};
static_assert(sizeof(transition_desc) == 96);
static_assert(offsetof(transition_desc, chain) == 40);
static_assert(offsetof(transition_desc, from) == 64);

struct transition_component_system;
struct transition_curve_call {
    void* user_data;
    u64 module_word;
    transition_record* transition;
    u8 result;
    u8 pad[7];
};
static_assert(sizeof(transition_curve_call) == 32);
typedef void (*transition_curve_fn)(transition_curve_call* call);

// A sampler: its name (zero padded), a zero word, three filter words, three address words and
// three flags, in the render module's numbering.
struct render_sampler_desc {
    char name[64];
    u32 zero;
    u32 filter[3];
    u32 address[3];
    u8 flags[3];
};
static_assert(sizeof(render_sampler_desc) == 96);

// A buffer built from its pieces: kind (4 uniform, 5 storage, others as each system gives them),
// memory kind, byte size, usage flags, then the initial data as pieces laid one after the other
// from the start (data pointers, one flags word and one byte size per piece, the piece count; all
// zero for a buffer without initial data).
struct render_buffer_desc {
    u32 kind;
    u32 memory;
    u32 size;
    u32 usage;
    const void* const* pieces;
    const u32* piece_flags;
    const u32* piece_sizes;
    u64 piece_count;
};
static_assert(sizeof(render_buffer_desc) == 48);

// ---- creation records of the entity, ui and texture modules' systems ----

struct texture_manager_config {
    void* archive;
    render_thread* thread;
    const char* indirection_buffer;
    const char* textures;
    const char* textures_3d;
    u64 texture_capacity;
    u64 texture_3d_capacity;
};

struct debug_name_system_config {
    u16 capacity;
    u32 zero_a;
    u16 zero_b;
    const char* name;
    entity_manager* manager;
};

struct family_system_config {
    u16 capacity;
    u32 zero_a;
    u16 zero_b;
    entity_manager* manager;
    u16* id_map;
    render_thread* thread;
    const char* parent_buffer;
    const char* order_buffer;
    u16 root;
    u32 zero_c;
    u16 zero_d;
};

struct property_system_config {
    u16 capacity;
    u32 zero_a;
    u16 zero_b;
    entity_manager* manager;
    u64 type_hash;
    const char* const* pass_names;
    const u8* pass_flags;
    u64 pass_count;
};

struct string_system_config {
    entity_manager* manager;
    localization_manager* localization;
    u16 capacity;
    u16 name_count;
    u32 zero_a;
    const char* const* names;
    const u8* flags;
    u16 second_count;
    u32 zero_b;
    u16 zero_c;
    const char* const* second_names;
    entity_component_system property;
};

struct event_system_config {
    u16 event_capacity;
    u16 capacity;
    u32 zero;
    entity_manager* manager;
};

struct id_system_config {
    entity_manager* manager;
    u16 capacity;
    entity_component_system family;
};

struct bitflag_system_config {
    entity_manager* manager;
    u16 capacity;
    u32 zero_a;
    u16 zero_b;
    u64 words;
    render_thread* thread;
    const char* buffer;
};

struct debugline_system_config {
    render_thread* thread;
    render_device* device;
    u64 pipeline_hash;
};

struct color_system_config {
    render_thread* thread;
    u64 capacity;
    u64 colours_per_entity;
    const char* buffer;
    u32 default_colour;
};

struct texture_system_config {
    u16 capacity;
    u16 slots;
    u32 zero;
    render_thread* thread;
    const char* buffer;
    const char* second_buffer;
    texture_manager* textures;
    entity_component_system property;
};

struct tag_system_config {
    u16 capacity;
    u32 zero_a;
    u16 zero_b;
    const char* const* names;
    u64 name_count;
    entity_manager* manager;
};

typedef void (*block_cull_positions_fn)(void* user, const u16* ids, u32* out_block_x, u32* out_block_y,
                                        u64 count);
struct block_cull_system_config {
    u32 capacity;
    u32 block_capacity;
    void* user;
    block_cull_positions_fn positions;
};

struct key_value_system_config {
    entity_manager* manager;
    u16 capacity;
    u16 one;
    u32 zero_a;
    u64 name_count;
    const char* const* names;
    const property_value* defaults;
    u64 zero_b;
    u64 zero_c;
    u8 flag;
    u8 zero_d[7];
    u64 zero_e[2];
};

struct camera_system_config {
    void* archive;
    const void* key_bindings;
    u64 actions[8];
    u64 action_count;
    f32* speed_factor;
    u8* unrestricted;
};

struct particle_system_config {
    void* archive;
    render_thread* thread;
    texture_manager* textures;
    u64 limits[6];
    const char* buffers[5];
    const char* pass;
    const char* pipeline;
    u32 work_group;
    u32 zero;
};

struct classification_system_config {
    entity_manager* manager;
    u16 zero_a;
    u32 zero_b;
    u16 zero_c;
    const void* first;
    const void* second;
    localization_manager* localization;
};

// A tooltip of an entity's modifiers, optionally restricted to some entries.
struct modifier_tooltip_request {
    char* buffer;
    u64 capacity;
    const u64* entries; // entry name hashes, or null
    u64 entry_count;
    u8 flags[4]; // 0 and 3: entries given; 1 and 2: the caller's flag
    u8 reserved[12];
};
static_assert(sizeof(modifier_tooltip_request) == 48);

// A modifier's tooltip as of a time of the modifier system.
struct modifier_tooltip_time_request {
    const entity_component_system* system;
    char* buffer;
    u64 capacity;
    u16 entity; // 0: none
    u64 modifier_hash;
    u8 flag;
    u64 time; // as modifier_system_get_time wrote it
};
static_assert(sizeof(modifier_tooltip_time_request) == 56);

// What is read of a relation between two entities; the relation system owns the record.
struct relation_record {
    u16 holder; // the entity whose key value holds the opinion
    u8 reserved_a[6];
    const void* state; // relation state: a hashed_name, then at bytes 68 and 72 the opinion range
    u8 reserved_b[8];
    i32 opinion_delta;
    u32 reserved_c;
    u64 opinion_key; // key hash of the opinion value
};
static_assert(sizeof(relation_record) == 40 && offsetof(relation_record, opinion_delta) == 24);

struct relation_state_record {
    hashed_name name;
    u32 reserved;
    i32 opinion_min; // byte 68
    i32 opinion_max; // byte 72
};
static_assert(offsetof(relation_state_record, opinion_min) == 68 &&
              offsetof(relation_state_record, opinion_max) == 72);

struct name_system_config {
    entity_manager* manager;
    u64 zero;
    void* archive;
};

// One name of the name generator's templates: the name, zero-padded, and the low 16 bits of its
// core_name_hash. Passed by value as the template.
struct name_generator_record {
    char name[64];
    u16 key;
};
static_assert(sizeof(name_generator_record) == 66);

struct transition_system_config {
    entity_manager* manager;
    u16 capacity;
};

// What the ui module's systems are created from.
struct gfx_context;
struct debug_menu_context;
struct ui_system_config {
    u16 capacity;
    gfx_context* gfx;
    entity_manager* manager;
    u16 master;
    u8 one;
    texture_manager* textures;
    localization_manager* localization;
    void* archive;
    debug_menu_context* debug_menu;
    f32 scale;
    u16 edit_text;
    u32 type_hash;
};

typedef bool (*screenspace_position_fn)(void* user, u16 ui_entity, f32 out[3]);
typedef u64 (*screenspace_view_index_fn)(void* user, u16 ui_entity);
struct screenspace_position_provider {
    hashed_name name;
    screenspace_position_fn function;
    void* user;
};
struct screenspace_view_index_provider {
    hashed_name name;
    screenspace_view_index_fn function;
    void* user;
};
struct screenspace_system_config {
    ui_system_config shared;
    screenspace_position_provider positions[2];
    u64 position_count;
    screenspace_view_index_provider view_indices[2];
    u64 view_index_count;
};

// The game's verdict on an armed player command. The presentation fills the check record and hands
// it to main_is_valid_command each frame; the game writes into the result and preview records
// within their capacities and keeps none of the three.
struct command_check_result {
    i32* cells;     // cell_capacity cells, each x then y
    u8* cell_flags; // one per cell
    u64 cell_count; // 0 on entry
    u64 cell_capacity;
    char* text; // the display text
    u64 text_capacity;
    char* second_text;
    u64 second_text_capacity;
    localization_manager* localization;
};
static_assert(sizeof(command_check_result) == 72);

// The items the game previews: five parallel buffers (a u16, three 16.16 positions, three f32, the
// entity file hash and a flag per item) with their count and the room they have.
struct command_preview_record {
    u16* ids;
    i32* positions;
    f32* floats;
    u64* entity_file_hashes;
    u8* flags;
    u64 count; // 0 on entry
    u64 capacity;
};
static_assert(sizeof(command_preview_record) == 56);

struct command_check_record {
    game_main* main;
    const void* database;
    const void* gamestate;
    const void* request; // the armed request record
    command_check_result* result;
    command_preview_record* preview;
    f32 time; // seconds since start
    u8 alt_down;
    u8 reserved0[2];
    u8 reserved1;
};
static_assert(sizeof(command_check_record) == 56);
static_assert(offsetof(command_check_record, time) == 48);
