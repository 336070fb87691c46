/*
 * Builds a model file in one growing byte vector. Each record is reserved first, and its fields
 * are then written at offsets into that vector. model_file reserves the header, the geometry table
 * and every geometry's attribute table and model array up front. Only after that does it write
 * each model, which appends that model's mesh, bones, clips, events and own attributes. It then
 * appends that geometry's attribute data. Links between records are offsets from the start of the
 * file.
 */
#include "standin/common/model_file.h"

#include <algorithm>
#include <cstring>

#include "km_sys/hash.h"

namespace {

// Callers keep offsets, not pointers, because reserve resizes the vector and may move its storage.
// Every put therefore goes through bytes.data() afresh.
struct writer {
    std::vector<u8> bytes;

    // Appends zeroed room, aligned to eight bytes, and returns its offset.
    u64 reserve(u64 size) {
        // For example, at a size of 20 the writer pads to 24, so the new room starts at offset 24.
        while (bytes.size() % 8 != 0)
            bytes.push_back(0);
        const u64 at = bytes.size();
        bytes.resize(at + size, 0);
        return at;
    }
    // This is an unaligned copy. The room from at to at + sizeof(T) must already be reserved.
    template <class T> void put(u64 at, T value) { std::memcpy(bytes.data() + at, &value, sizeof(T)); }
    void put_name(u64 at, const std::string& name) {
        // A 64-byte name record: the text in 56 bytes, its hash at 56.
        std::memcpy(bytes.data() + at, name.data(), std::min<size_t>(name.size(), 55));
        // An empty name gets a hash field of 0 instead of a computed hash.
        put<u64>(at + 56, name.empty() ? 0 : km_hash(name.data(), name.size()));
    }
};

u64 hash_of(const std::string& text) {
    return km_hash(text.data(), text.size());
}

// The table's records; their data arrays are appended and linked afterwards.
u64 write_attribute_table(writer& w, const std::vector<model_file_attribute>& attributes) {
    // An offset of 0 marks a missing table. write_attribute_data then loops over nothing.
    if (attributes.empty()) return 0;
    // Bytes 0 to 3 of each record hold the data offset, which stays zero until
    // write_attribute_data links it.
    const u64 table = w.reserve(attributes.size() * MODEL_FILE_ATTRIBUTE_SIZE);
    for (size_t i = 0; i < attributes.size(); ++i) {
        const model_file_attribute& a = attributes[i];
        const u64 at = table + i * MODEL_FILE_ATTRIBUTE_SIZE;
        w.put<u32>(at + 4, a.count);
        w.put<u8>(at + 8, a.kind);
        w.put<u8>(at + 9, a.components);
        w.put<u8>(at + 10, a.component_bytes);
        w.put<u16>(at + 12, a.index);
        w.put<u32>(at + 16, a.flags);
    }
    return table;
}

void write_attribute_data(writer& w, u64 table, const std::vector<model_file_attribute>& attributes) {
    for (size_t i = 0; i < attributes.size(); ++i) {
        const model_file_attribute& a = attributes[i];
        // The size is computed in u64. The room taken is the larger of the declared size and the
        // given data, so short data is zero-filled and long data is kept whole. For example, count
        // 4 × 3 components × 4 bytes is 48; with 40 bytes given, 48 are reserved and the last 8
        // stay zero.
        const u64 size = (u64)a.count * a.components * a.component_bytes;
        const u64 data = w.reserve(std::max<u64>(size, a.data.size()));
        if (!a.data.empty()) std::memcpy(w.bytes.data() + data, a.data.data(), a.data.size());
        w.put<u32>(table + i * MODEL_FILE_ATTRIBUTE_SIZE, (u32)data);
    }
}

model_file_attribute floats(u8 kind, u8 components, const f32* values, size_t count, u16 index) {
    model_file_attribute a;
    a.kind = kind;
    a.components = components;
    a.component_bytes = 4;
    a.index = index;
    // The count rounds down, but every value is still copied. For example, 7 values with 3
    // components give a count of 2 and 28 data bytes, and all 28 bytes are then reserved.
    a.count = components == 0 ? 0 : (u32)(count / components);
    a.data.resize(count * 4);
    if (count != 0) std::memcpy(a.data.data(), values, count * 4);
    return a;
}

// The caller has already reserved the 312-byte record. Everything this writes besides that record
// is appended after the current end.
void write_model(writer& w, u64 record, const model_file_model& m, model_file_layout* layout) {
    w.put<u64>(record + 128, hash_of(m.name));
    w.put<u64>(record + 264, m.pipeline.empty() ? 0 : hash_of(m.pipeline));

    const u64 mesh = w.reserve(MODEL_FILE_MESH_SIZE);
    // Only the first five textures are written, into the slots at bytes 776 to 815, and the number
    // written goes at 816.
    const size_t textures = std::min<size_t>(m.textures.size(), 5);
    for (size_t t = 0; t < textures; ++t)
        w.put<u64>(mesh + 776 + t * 8, m.textures[t]);
    w.put<u16>(mesh + 816, (u16)textures);
    w.put<u32>(mesh + 820, m.index_count);
    w.put<u32>(mesh + 824, m.first_index);
    w.put<i32>(mesh + 832, m.vertex_offset);
    w.put<u32>(record + 272, (u32)mesh);

    if (!m.bones.empty()) {
        const u64 bones = w.reserve(m.bones.size() * MODEL_FILE_BONE_SIZE);
        for (size_t b = 0; b < m.bones.size(); ++b) {
            const u64 at = bones + b * MODEL_FILE_BONE_SIZE;
            // Bone names are cut to 127 bytes, which leaves byte 127 zero before the hash at 128.
            std::memcpy(w.bytes.data() + at, m.bones[b].data(), std::min<size_t>(m.bones[b].size(), 127));
            w.put<u64>(at + 128, hash_of(m.bones[b]));
        }
        w.put<u32>(record + 280, (u32)bones);
        w.put<u32>(record + 284, (u32)m.bones.size());
    }

    u64 clip_table = 0;
    if (!m.clips.empty()) {
        // The clips are written in the order of their name hashes. The stable sort keeps equal
        // hashes in their given order, so a clip's index in the file can differ from its index in
        // m.clips.
        std::vector<model_file_clip> clips = m.clips;
        std::stable_sort(clips.begin(), clips.end(), [](const model_file_clip& a, const model_file_clip& b) {
            return hash_of(a.name) < hash_of(b.name);
        });
        // The whole clip table is reserved before any tracks, so each clip's own track table and
        // data, appended inside the loop, land after it.
        clip_table = w.reserve(clips.size() * MODEL_FILE_CLIP_SIZE);
        for (size_t c = 0; c < clips.size(); ++c) {
            const model_file_clip& clip = clips[c];
            const u64 at = clip_table + c * MODEL_FILE_CLIP_SIZE;
            std::memcpy(w.bytes.data() + at, clip.name.data(), std::min<size_t>(clip.name.size(), 127));
            w.put<u64>(at + 128, hash_of(clip.name));
            w.put<f32>(at + 136, clip.duration);
            w.put<u16>(at + 140, clip.frames);
            w.put<u8>(at + 142, clip.flags);
            std::vector<model_file_attribute> tracks;
            for (const model_file_track& t : clip.tracks) {
                // Rotation tracks (kind 12) have 4 floats per frame; every other kind is read as
                // 3.
                const u8 components = t.kind == 12 ? 4 : 3;
                tracks.push_back(floats(t.kind, components, t.values.data(), t.values.size(), t.bone));
            }
            const u64 table = write_attribute_table(w, tracks);
            write_attribute_data(w, table, tracks);
            w.put<u32>(at + 144, (u32)table);
            w.put<u32>(at + 148, (u32)tracks.size());
        }
        w.put<u32>(record + 288, (u32)clip_table);
        w.put<u32>(record + 292, (u32)clips.size());
    }

    if (!m.events.empty()) {
        std::vector<model_file_clip_event> events = m.events;
        // Events are sorted by the hash of their clip name, in the same way as the clips.
        std::stable_sort(events.begin(), events.end(),
                         [](const model_file_clip_event& a, const model_file_clip_event& b) {
                             return hash_of(a.clip) < hash_of(b.clip);
                         });
        const u64 table = w.reserve(events.size() * MODEL_FILE_EVENT_SIZE);
        for (size_t e = 0; e < events.size(); ++e) {
            const u64 at = table + e * MODEL_FILE_EVENT_SIZE;
            w.put_name(at, events[e].clip);
            w.put_name(at + 64, events[e].event);
            w.put_name(at + 128, events[e].bone);
            w.put<u16>(at + 192, events[e].start_frame);
            w.put<u16>(at + 194, events[e].end_frame);
        }
        w.put<u32>(record + 296, (u32)table);
        // The event count is stored as a u16, while the clip count is stored as a u32.
        w.put<u16>(record + 300, (u16)events.size());
    }

    // A model without attributes still gets both fields written, as offset 0 and count 0.
    const u64 attributes = write_attribute_table(w, m.attributes);
    write_attribute_data(w, attributes, m.attributes);
    w.put<u32>(record + 304, (u32)attributes);
    w.put<u32>(record + 308, (u32)m.attributes.size());

    // The layout entries are in file order: each geometry's models in their given order.
    if (layout != nullptr) {
        layout->models.push_back(record);
        layout->meshes.push_back(mesh);
        layout->clip_tables.push_back(clip_table);
        layout->model_attributes.push_back(attributes);
    }
}

} // namespace

std::vector<u8> model_file(const std::vector<model_file_geometry>& geometries, model_file_layout* layout) {
    writer w;
    // The 16-byte header holds the geometry count at 0 and the geometry table's offset at 8.
    w.reserve(16);
    // Each 32-byte geometry record holds four u64 fields: the model array offset, the model count,
    // the attribute table offset and the attribute count.
    const u64 table = w.reserve(geometries.size() * 32);
    w.put<u64>(0, geometries.size());
    // Without geometries the table offset is 0, not 16.
    w.put<u64>(8, geometries.empty() ? 0 : table);
    if (layout != nullptr) layout->geometry_table = table;

    std::vector<u64> attribute_tables, model_arrays;
    for (size_t g = 0; g < geometries.size(); ++g) {
        const model_file_geometry& geometry = geometries[g];
        const u64 attributes = write_attribute_table(w, geometry.attributes);
        const u64 models =
            geometry.models.empty() ? 0 : w.reserve(geometry.models.size() * MODEL_FILE_MODEL_SIZE);
        w.put<u64>(table + g * 32, models);
        w.put<u64>(table + g * 32 + 8, geometry.models.size());
        w.put<u64>(table + g * 32 + 16, attributes);
        w.put<u64>(table + g * 32 + 24, geometry.attributes.size());
        attribute_tables.push_back(attributes);
        model_arrays.push_back(models);
        if (layout != nullptr) layout->geometry_attributes.push_back(attributes);
    }
    // The second pass runs once all fixed-size tables exist. Each geometry's models come first and
    // its attribute data after them.
    for (size_t g = 0; g < geometries.size(); ++g) {
        for (size_t m = 0; m < geometries[g].models.size(); ++m)
            write_model(w, model_arrays[g] + m * MODEL_FILE_MODEL_SIZE, geometries[g].models[m], layout);
        write_attribute_data(w, attribute_tables[g], geometries[g].attributes);
    }
    return w.bytes;
}

model_file_attribute model_file_indices(const std::vector<u16>& indices) {
    model_file_attribute a;
    a.kind = 0;
    a.components = 1;
    a.component_bytes = 2;
    // One u16 per element, with kind 0.
    a.count = (u32)indices.size();
    a.data.resize(indices.size() * 2);
    if (!indices.empty()) std::memcpy(a.data.data(), indices.data(), indices.size() * 2);
    return a;
}

model_file_attribute model_file_floats(u8 kind, u8 components, const std::vector<f32>& values, u16 index) {
    return floats(kind, components, values.data(), values.size(), index);
}

model_file_attribute model_file_bytes(u8 kind, const std::vector<u8>& values) {
    model_file_attribute a;
    a.kind = kind;
    a.components = 1;
    a.component_bytes = 1;
    a.count = (u32)values.size();
    a.data = values;
    return a;
}

model_file_attribute model_file_matrices(const std::vector<std::array<f32, 16>>& matrices) {
    model_file_attribute a;
    a.kind = 15;
    a.components = 16;
    a.component_bytes = 4;
    a.count = (u32)matrices.size();
    // 64 bytes, that is 16 f32, per matrix.
    a.data.resize(matrices.size() * 64);
    for (size_t i = 0; i < matrices.size(); ++i)
        std::memcpy(a.data.data() + i * 64, matrices[i].data(), 64);
    return a;
}

model_file_attribute model_file_box(const std::array<f32, 3>& centre, const std::array<f32, 3>& half) {
    model_file_attribute a;
    a.kind = 17;
    a.components = 1;
    // One element holds the whole box: 24 bytes of centre and half size.
    a.component_bytes = 24;
    a.count = 1;
    a.data.resize(24);
    std::memcpy(a.data.data(), centre.data(), 12);
    std::memcpy(a.data.data() + 12, half.data(), 12);
    return a;
}

model_file_attribute model_file_box2d(const std::array<f32, 2>& centre, const std::array<f32, 2>& half) {
    model_file_attribute a;
    // The same kind 17 as the three-dimensional box, told apart by its 16-byte element.
    a.kind = 17;
    a.components = 1;
    a.component_bytes = 16;
    a.count = 1;
    a.data.resize(16);
    std::memcpy(a.data.data(), centre.data(), 8);
    std::memcpy(a.data.data() + 8, half.data(), 8);
    return a;
}

model_file_geometry model_file_simple_geometry(const std::string& model, const std::string& pipeline,
                                               u32 vertices, const std::vector<u16>& indices) {
    model_file_geometry g;
    g.attributes.push_back(model_file_indices(indices));
    // Only x is set, to the vertex's index, and y and z stay zero. For example, 3 vertices give
    // (0,0,0), (1,0,0) and (2,0,0).
    std::vector<f32> positions(vertices * 3);
    for (u32 v = 0; v < vertices; ++v)
        positions[v * 3] = (f32)v;
    g.attributes.push_back(model_file_floats(1, 3, positions));
    model_file_model m;
    m.name = model;
    m.pipeline = pipeline;
    // first_index and vertex_offset stay 0, so the draw starts at the first index and vertex.
    m.index_count = (u32)indices.size();
    g.models.push_back(m);
    return g;
}
