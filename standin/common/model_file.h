// Writes model files (archive kind 9) in the layout the presentation reads: a 16-byte header, the
// geometry records with their attribute tables and 312-byte model records, each model's mesh, bone
// table, clips with their tracks, clip events and own attributes, then the data arrays. Shared by
// the tests, the fuzz seeds and the game stand-in's archive.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "km_sys/types.h"

// One data array: `count` elements of `components` × `component_bytes` bytes each.
struct model_file_attribute {
    u8 kind = 0;
    u8 components = 1;
    u8 component_bytes = 4;
    u16 index = 0;
    u32 flags = 0;
    u32 count = 0;
    std::vector<u8> data; // count × components × component_bytes bytes (shorter data is zero-filled)
};

// A clip track: one element per frame (kind 10 translation or 11 scale: 3 f32; 12 rotation: 4 f32).
struct model_file_track {
    u8 kind = 10;
    u16 bone = 0;
    std::vector<f32> values;
};

struct model_file_clip {
    std::string name;
    f32 duration = 1.0f;
    u16 frames = 1;
    u8 flags = 0;
    std::vector<model_file_track> tracks;
};

struct model_file_clip_event {
    std::string clip;
    std::string event;
    std::string bone; // empty: no bone
    u16 start_frame = 0;
    u16 end_frame = 0;
};

struct model_file_model {
    std::string name;          // its km_hash is the model's name hash
    std::string pipeline;      // its km_hash is the base pipeline hash
    u32 index_count = 0;       // the draw's indices
    u32 first_index = 0;       // within its geometry's index data
    i32 vertex_offset = 0;     // within its geometry's vertex data
    std::vector<u64> textures; // at most five are written
    std::vector<std::string> bones;
    std::vector<model_file_clip> clips; // written sorted by clip hash
    std::vector<model_file_clip_event> events;
    std::vector<model_file_attribute> attributes; // its own table (skeleton, kind 15, kind 17 ...)
};

struct model_file_geometry {
    std::vector<model_file_attribute> attributes; // index data (kind 0) and vertex streams (1 to 8)
    std::vector<model_file_model> models;
};

// Where the writer put the records, for tests that damage one field.
struct model_file_layout {
    u64 geometry_table = 0;
    std::vector<u64> geometry_attributes; // per geometry: its attribute table
    std::vector<u64> models;              // per model in file order: its 312-byte record
    std::vector<u64> meshes;              // per model: its mesh record
    std::vector<u64> clip_tables;         // per model: its clip table (0 without clips)
    std::vector<u64> model_attributes;    // per model: its own attribute table (0 without)
};

constexpr u64 MODEL_FILE_MODEL_SIZE = 312;
constexpr u64 MODEL_FILE_MESH_SIZE = 840;
constexpr u64 MODEL_FILE_ATTRIBUTE_SIZE = 20;
constexpr u64 MODEL_FILE_BONE_SIZE = 144;
constexpr u64 MODEL_FILE_CLIP_SIZE = 152;
constexpr u64 MODEL_FILE_EVENT_SIZE = 200;

std::vector<u8> model_file(const std::vector<model_file_geometry>& geometries,
                           model_file_layout* layout = nullptr);

// Data arrays.
model_file_attribute model_file_indices(const std::vector<u16>& indices);
model_file_attribute model_file_floats(u8 kind, u8 components, const std::vector<f32>& values, u16 index = 0);
model_file_attribute model_file_bytes(u8 kind, const std::vector<u8>& values); // one u8 per element
model_file_attribute model_file_matrices(const std::vector<std::array<f32, 16>>& matrices); // kind 15
// Kind 17: six f32 (centre, half size) or, with two-dimensional values, four f32.
model_file_attribute model_file_box(const std::array<f32, 3>& centre, const std::array<f32, 3>& half);
model_file_attribute model_file_box2d(const std::array<f32, 2>& centre, const std::array<f32, 2>& half);

// A geometry record of `vertices` positions (kind 1, 3 f32) and the given indices, with one model
// drawing all of them.
model_file_geometry model_file_simple_geometry(const std::string& model, const std::string& pipeline,
                                               u32 vertices, const std::vector<u16>& indices);
