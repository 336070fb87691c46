// Model files (archive kind 9) as the presentation reads them, and the model index: the step that
// finds the archive's model files, notices when they change, and fills the model table and the
// shared vertex and index buffers of the model system.
//
// A file is used only after model_file_check accepted it: then every table, record and data array
// that the model system, the animation and the bounding queries read lies inside the file, so they
// can read its fields without further bounds checks (element counts still have to be compared with
// what a reader needs, e.g. bones of a skeleton).
#pragma once

#include <cstring>

#include "km_sys/types.h"

struct model_system_context;

// Record sizes and field offsets of the file.
constexpr u64 MODELBLOB_HEADER_SIZE = 16;
constexpr u64 MODELBLOB_GEOMETRY_SIZE = 32;
constexpr u64 MODELBLOB_ATTRIBUTE_SIZE = 20;
constexpr u64 MODELBLOB_MODEL_SIZE = 312;
constexpr u64 MODELBLOB_MESH_SIZE = 836; // the last field read ends at 836
constexpr u64 MODELBLOB_BONE_SIZE = 144;
constexpr u64 MODELBLOB_CLIP_SIZE = 152;
constexpr u64 MODELBLOB_CLIP_EVENT_SIZE = 200;

constexpr u64 MODELBLOB_MODEL_NAME_HASH = 128;
constexpr u64 MODELBLOB_MODEL_PIPELINE_HASH = 264;
constexpr u64 MODELBLOB_MODEL_MESH = 272;
constexpr u64 MODELBLOB_MODEL_BONES = 280;
constexpr u64 MODELBLOB_MODEL_BONE_COUNT = 284;
constexpr u64 MODELBLOB_MODEL_CLIPS = 288;
constexpr u64 MODELBLOB_MODEL_CLIP_COUNT = 292;
constexpr u64 MODELBLOB_MODEL_EVENTS = 296;
constexpr u64 MODELBLOB_MODEL_EVENT_COUNT = 300;
constexpr u64 MODELBLOB_MODEL_ATTRIBUTES = 304;
constexpr u64 MODELBLOB_MODEL_ATTRIBUTE_COUNT = 308;

constexpr u64 MODELBLOB_MESH_TEXTURES = 776;
constexpr u64 MODELBLOB_MESH_TEXTURE_COUNT = 816;
constexpr u64 MODELBLOB_MESH_INDEX_COUNT = 820;
constexpr u64 MODELBLOB_MESH_FIRST_INDEX = 824;
constexpr u64 MODELBLOB_MESH_VERTEX_OFFSET = 832;
constexpr u32 MODELBLOB_MESH_TEXTURE_SLOTS = 5;

constexpr u8 MODEL_ATTRIBUTE_INDICES = 0;
constexpr u8 MODEL_ATTRIBUTE_BONE_MATRICES = 15;
constexpr u8 MODEL_ATTRIBUTE_BOX = 17;

template <class T> inline T modelblob_read(const void* base, u64 offset) {
    T value;
    std::memcpy(&value, (const u8*)base + offset, sizeof(T));
    return value;
}

// One 20-byte attribute record, unpacked.
struct modelblob_attribute {
    u32 data_offset;
    u32 count;
    u8 kind;
    u8 components;
    u8 component_bytes;
    u16 index;
    u32 flags;
};

inline modelblob_attribute modelblob_attribute_at(const void* record) {
    modelblob_attribute a;
    a.data_offset = modelblob_read<u32>(record, 0);
    a.count = modelblob_read<u32>(record, 4);
    a.kind = modelblob_read<u8>(record, 8);
    a.components = modelblob_read<u8>(record, 9);
    a.component_bytes = modelblob_read<u8>(record, 10);
    a.index = modelblob_read<u16>(record, 12);
    a.flags = modelblob_read<u32>(record, 16);
    return a;
}

inline u64 modelblob_attribute_bytes(const modelblob_attribute& a) {
    return (u64)a.count * a.components * a.component_bytes;
}

// Checks that every offset and count of the file stays inside its `size` bytes: the header, the
// geometry records and their attribute tables and data, the models, their meshes, bone, clip,
// track and clip event tables, their own attribute tables and data (a kind-17 box holds at least
// its box), and that each model's draw lies within its geometry's index data. On refusal a short
// reason is written to `why` (when given).
bool model_file_check(const void* data, u64 size, const char** why = nullptr);

// Builds or rebuilds the model table and the buffers from the archive's model files: 1 when it
// rebuilt, 0 when the files are unchanged. Files that model_file_check refuses are skipped with a
// message; their models are missing.
u32 model_index_rebuild(model_system_context* context);
