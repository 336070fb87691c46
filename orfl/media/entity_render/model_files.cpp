/*
 * Checks model files from the archive and rebuilds the model table together with the shared vertex
 * and index buffers. file_checker follows each file from its header through the geometry table,
 * attribute tables, model records, meshes, bones, clips with their track tables, and events, and
 * tests every offset against the file size before anything reads it. model_index_rebuild lists the
 * archive's model files and compares their sorted signatures with the ones kept from the last
 * rebuild, stopping when they match. Otherwise it groups geometries with identical vertex layouts
 * and packs each group's streams into one vertex buffer and all index data into one index buffer.
 * It then refills the model table by name hash, sorts it, replaces both buffers and reattaches
 * each entity slot to its model by name.
 */
#include "orfl/media/entity_render/model_files.h"
#include "orfl/media/entity_render/render_buffer.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "api/outside_api.h"
#include "km_sys/print.h"
#include "orfl/media/entity_render/model.h"

namespace {

// Entry type passed to the archive listing; only files of this type are read as models.
constexpr u32 MODEL_FILE_KIND = 9;

// `count` records of `element` bytes from `offset` lie inside `size` bytes (no overflow).
bool fits(u64 offset, u64 count, u64 element, u64 size) {
    // An offset equal to the size passes, so an empty table placed at the very end of a file is
    // accepted.
    if (offset > size) return false;
    // With no records, or zero-byte records, nothing past the offset is read, so only the offset
    // check applies.
    if (element == 0 || count == 0) return true;
    // Dividing the room left, rather than multiplying count by element, avoids overflow. fits(8,
    // 3, 4, 20) gives (20 - 8) / 4 = 3, so it holds; a count of 4 fails.
    return count <= (size - offset) / element;
}

// Each check returns false through fail, so a caller stops at the first problem, and `why` holds
// that problem's reason.
struct file_checker {
    const u8* base;
    u64 size;
    const char* why = nullptr;

    bool fail(const char* reason) {
        why = reason;
        return false;
    }

    // An attribute table and every data array it names.
    bool attributes(u64 offset, u64 count, const char* table_reason, const char* data_reason) {
        // The table is bounded before its entries are decoded, so reading each entry's data offset
        // and count stays inside the file.
        if (!fits(offset, count, MODELBLOB_ATTRIBUTE_SIZE, size)) return fail(table_reason);
        for (u64 i = 0; i < count; ++i) {
            const modelblob_attribute a =
                modelblob_attribute_at(base + offset + i * MODELBLOB_ATTRIBUTE_SIZE);
            // The element size is widened to 64 bits before the multiply, and the element count
            // comes from the attribute itself.
            if (!fits(a.data_offset, a.count, (u64)a.components * a.component_bytes, size))
                return fail(data_reason);
            // A box is read whole, whatever its element count says.
            if (a.kind == MODEL_ATTRIBUTE_BOX && !fits(a.data_offset, 1, a.component_bytes, size))
                return fail("box data past the end");
        }
        return true;
    }

    // The caller has already bounded the record. The draw range is checked against the geometry's
    // index element count, so a mesh cannot reach past its own file's indices.
    bool model(const u8* record, u64 index_elements, bool has_indices) {
        const u64 mesh = modelblob_read<u32>(record, MODELBLOB_MODEL_MESH);
        if (!fits(mesh, 1, MODELBLOB_MESH_SIZE, size)) return fail("mesh past the end");
        const u64 index_count = modelblob_read<u32>(base + mesh, MODELBLOB_MESH_INDEX_COUNT);
        const u64 first_index = modelblob_read<u32>(base + mesh, MODELBLOB_MESH_FIRST_INDEX);
        // A mesh with zero indices passes even without index data. Both values come from u32
        // fields, so their sum cannot overflow: first 90 plus count 20 against 100 elements gives
        // 110 > 100 and fails.
        if (index_count != 0 && (!has_indices || first_index + index_count > index_elements))
            return fail("draw past the index data");

        const u64 bones = modelblob_read<u32>(record, MODELBLOB_MODEL_BONES);
        const u64 bone_count = modelblob_read<u32>(record, MODELBLOB_MODEL_BONE_COUNT);
        if (!fits(bones, bone_count, MODELBLOB_BONE_SIZE, size)) return fail("bone table past the end");

        const u64 clips = modelblob_read<u32>(record, MODELBLOB_MODEL_CLIPS);
        const u64 clip_count = modelblob_read<u32>(record, MODELBLOB_MODEL_CLIP_COUNT);
        if (!fits(clips, clip_count, MODELBLOB_CLIP_SIZE, size)) return fail("clip table past the end");
        // A clip's track table offset and count sit at bytes 144 and 148 of the clip record, and
        // they are checked like any attribute table.
        for (u64 c = 0; c < clip_count; ++c) {
            const u8* clip = base + clips + c * MODELBLOB_CLIP_SIZE;
            if (!attributes(modelblob_read<u32>(clip, 144), modelblob_read<u32>(clip, 148),
                            "track table past the end", "track data past the end"))
                return false;
        }

        const u64 events = modelblob_read<u32>(record, MODELBLOB_MODEL_EVENTS);
        // The event count is a 16-bit field, unlike the other counts, which are 32-bit.
        const u64 event_count = modelblob_read<u16>(record, MODELBLOB_MODEL_EVENT_COUNT);
        if (!fits(events, event_count, MODELBLOB_CLIP_EVENT_SIZE, size))
            return fail("clip events past the end");

        return attributes(modelblob_read<u32>(record, MODELBLOB_MODEL_ATTRIBUTES),
                          modelblob_read<u32>(record, MODELBLOB_MODEL_ATTRIBUTE_COUNT),
                          "model attribute table past the end", "model attribute data past the end");
    }

    // Entry point of the checker. Geometry records carry 64-bit fields: models offset and count at
    // 0 and 8, attribute table offset and count at 16 and 24.
    bool file() {
        // A null base fails here, before any read.
        if (base == nullptr || size < MODELBLOB_HEADER_SIZE) return fail("shorter than its header");
        const u64 geometry_count = modelblob_read<u64>(base, 0);
        const u64 geometries = modelblob_read<u64>(base, 8);
        if (!fits(geometries, geometry_count, MODELBLOB_GEOMETRY_SIZE, size))
            return fail("geometry table past the end");
        for (u64 g = 0; g < geometry_count; ++g) {
            const u8* geometry = base + geometries + g * MODELBLOB_GEOMETRY_SIZE;
            const u64 models = modelblob_read<u64>(geometry, 0);
            const u64 model_count = modelblob_read<u64>(geometry, 8);
            const u64 attribute_table = modelblob_read<u64>(geometry, 16);
            const u64 attribute_count = modelblob_read<u64>(geometry, 24);
            if (!attributes(attribute_table, attribute_count, "attribute table past the end",
                            "attribute data past the end"))
                return false;
            u64 index_elements = 0;
            bool has_indices = false;
            // Only the first indices attribute sets the element count, because the loop stops as
            // soon as one is found.
            for (u64 i = 0; i < attribute_count && !has_indices; ++i) {
                const modelblob_attribute a =
                    modelblob_attribute_at(base + attribute_table + i * MODELBLOB_ATTRIBUTE_SIZE);
                if (a.kind == MODEL_ATTRIBUTE_INDICES) {
                    // Indices are counted in elements; elements without bytes would shift later draws.
                    if (a.components == 0 || a.component_bytes == 0)
                        return fail("index data without element size");
                    // This count, in elements rather than bytes, bounds every model's draw range
                    // in this geometry.
                    index_elements = a.count;
                    has_indices = true;
                }
            }
            // The model records are bounded only after the attribute table, because each model
            // check needs the index count found in it.
            if (!fits(models, model_count, MODELBLOB_MODEL_SIZE, size))
                return fail("model records past the end");
            for (u64 m = 0; m < model_count; ++m)
                if (!model(base + models + m * MODELBLOB_MODEL_SIZE, index_elements, has_indices))
                    return false;
        }
        return true;
    }
};

// Orders signatures by all five fields, so sorting gives the same sequence whatever order the
// archive lists files in, and signature_equal then compares those sequences field by field.
bool signature_less(const model_source_signature& a, const model_source_signature& b) {
    if (a.type != b.type) return a.type < b.type;
    if (a.size != b.size) return a.size < b.size;
    if (a.content_hash != b.content_hash) return a.content_hash < b.content_hash;
    if (a.path_hash != b.path_hash) return a.path_hash < b.path_hash;
    return a.flag < b.flag;
}

bool signature_equal(const model_source_signature& a, const model_source_signature& b) {
    return a.type == b.type && a.size == b.size && a.content_hash == b.content_hash &&
           a.path_hash == b.path_hash && a.flag == b.flag;
}

// Reads the entry's raw bytes at fixed offsets: path hash at 16, type at 24, flag at 26, content
// hash at 32 and size at 40.
model_source_signature signature_of(const archive_index_entry& e) {
    const u8* raw = (const u8*)&e;
    model_source_signature s;
    s.path_hash = modelblob_read<u64>(raw, 16);
    s.type = modelblob_read<u16>(raw, 24);
    s.flag = modelblob_read<u8>(raw, 26);
    s.size = modelblob_read<u64>(raw, 40);
    s.content_hash = modelblob_read<u64>(raw, 32);
    return s;
}

// Data offset and count are not compared, so geometries with different vertex counts can still
// share a layout group.
bool same_layout(const modelblob_attribute& a, const modelblob_attribute& b) {
    return a.kind == b.kind && a.components == b.components && a.component_bytes == b.component_bytes &&
           a.index == b.index;
}

// Returns the first attribute in `in` with the same layout as `a`, or null when there is none.
const modelblob_attribute* find_layout(const std::vector<modelblob_attribute>& in,
                                       const modelblob_attribute& a) {
    for (const modelblob_attribute& b : in)
        if (same_layout(a, b)) return &b;
    return nullptr;
}

// Both ways, so a table with a repeated attribute never matches one that lacks an attribute.
bool layouts_match(const std::vector<modelblob_attribute>& a, const std::vector<modelblob_attribute>& b) {
    // Tables of different lengths never match, even when every attribute of one has a partner in
    // the other.
    if (a.size() != b.size()) return false;
    for (const modelblob_attribute& x : a)
        if (find_layout(b, x) == nullptr) return false;
    for (const modelblob_attribute& x : b)
        if (find_layout(a, x) == nullptr) return false;
    return true;
}

// One geometry of one file: the file base that its data offsets are relative to, and its own copy
// of the attribute table.
struct layout_member {
    const u8* base;
    const u8* geometry;
    std::vector<modelblob_attribute> attributes;
};

struct layout_group {
    std::vector<modelblob_attribute> attributes; // the first member's
    std::vector<layout_member> members;
};

// The caller must already have bounded the table; file_check has done this for every file that
// reaches the rebuild.
std::vector<modelblob_attribute> attribute_table(const u8* base, u64 offset, u64 count) {
    std::vector<modelblob_attribute> out;
    out.reserve(count);
    for (u64 i = 0; i < count; ++i)
        out.push_back(modelblob_attribute_at(base + offset + i * MODELBLOB_ATTRIBUTE_SIZE));
    return out;
}

// Kinds 1 to 8 are uploaded into the vertex buffer. Other kinds, apart from indices, are not
// uploaded.
bool is_vertex_stream(u8 kind) {
    return kind >= 1 && kind <= 8;
}

// Binary search, so `models` must be sorted by name hash, as the end of each rebuild leaves it.
// Returns null when the hash is absent.
model_object* find_model(std::vector<model_object>& models, u64 hash) {
    auto it = std::lower_bound(models.begin(), models.end(), hash,
                               [](const model_object& m, u64 h) { return m.name_hash < h; });
    return it != models.end() && it->name_hash == hash ? &*it : nullptr;
}

// A buffer's first contents as the render module takes them: pieces of the files in order, each with
// the low two flag bits of its attribute.
struct chunk_list {
    std::vector<const void*> data;
    std::vector<u32> flags;
    std::vector<u32> sizes;
    u64 total = 0;
    // Only the low two flag bits are kept, and each piece's size is stored as 32 bits.
    void add(const void* bytes, u64 size, u32 attribute_flags) {
        data.push_back(bytes);
        flags.push_back(attribute_flags & 3);
        sizes.push_back((u32)size);
        total += size;
    }
};

// Room for the padding before any stream: an element takes at most 255 × 255 bytes.
const u8 g_padding[255 * 255] = {};

// Kind 2 for vertices, 0 for indices.
void replace_buffer(model_system_context* c, u64* handle, u32 kind, const chunk_list& chunks) {
    // The old buffer is destroyed only when the render API provides a destroy call. The handle is
    // zeroed in every case, so empty contents leave no buffer behind.
    if (*handle != 0 && g_render_api.render_render_thread_destroy_buffer != nullptr)
        g_render_api.render_render_thread_destroy_buffer(c->thread, *handle);
    *handle = 0;
    if (chunks.total == 0) return;
    *handle = render_buffer_create_chunks(c->thread, kind, 1, chunks.total, 0, chunks.data.data(),
                                          chunks.flags.data(), chunks.sizes.data(), chunks.data.size());
}

} // namespace

// On success *why is set to null, and on failure to the checker's reason. A null `why` is allowed.
bool model_file_check(const void* data, u64 size, const char** why) {
    file_checker checker{(const u8*)data, size};
    const bool ok = checker.file();
    if (why != nullptr) *why = ok ? nullptr : checker.why;
    return ok;
}

// Returns 1 after a rebuild and 0 when the archive's model files are unchanged since the last
// rebuild.
u32 model_index_rebuild(model_system_context* c) {
    // The archive's model files, duplicates included.
    std::vector<archive_index_entry> files;
    auto index = g_ozk_api.ozk_archive_index_directory_with_dupes;
    if (c->archive != nullptr && index != nullptr) {
        // The first call, with no output array, yields the count and the second fills the array.
        // The result is clamped in case the second call returns fewer entries. Without an archive
        // or a listing function, the file list is empty.
        const u64 count = index(c->archive, "", MODEL_FILE_KIND, nullptr, 0);
        files.resize(count);
        if (count != 0)
            files.resize(std::min(count, index(c->archive, "", MODEL_FILE_KIND, files.data(), count)));
    }

    std::vector<model_source_signature> signatures;
    signatures.reserve(files.size());
    for (const archive_index_entry& e : files)
        signatures.push_back(signature_of(e));
    std::sort(signatures.begin(), signatures.end(), signature_less);
    // Same files with same sizes and content hashes: the table, buffers and offsets are all kept
    // as they are.
    if (signatures.size() == c->signatures.size() &&
        std::equal(signatures.begin(), signatures.end(), c->signatures.begin(), signature_equal))
        return 0;
    c->signatures = std::move(signatures);
    // Any entity's model may move or go: readers of the models take every id again.
    if (!c->slots.empty()) c->changes.mark(0, (u16)(c->slots.size() - 1));

    // Entities keep their model by name across the rebuild.
    std::vector<u64> slot_hashes(c->slots.size(), 0);
    // Kept apart from the hash so that a slot with a model is known even when that model's name
    // hash is 0.
    std::vector<u8> slot_had_model(c->slots.size(), 0);
    for (size_t i = 0; i < c->slots.size(); ++i)
        if (c->slots[i].model != nullptr) {
            slot_hashes[i] = c->slots[i].model->name_hash;
            slot_had_model[i] = 1;
        }
    // Entries stay in the table, so a model no longer in the archive is still found by hash but
    // has a null record.
    for (model_object& m : c->models)
        m.model = nullptr;
    // Reset so that each view's entry takes its layout group from the first model found for its
    // base pipeline.
    for (model_pipeline_entry& e : c->entries)
        e.layout_group = MODEL_NO_GROUP;

    // Group the geometry records by vertex layout.
    std::vector<layout_group> groups;
    u64 largest_attribute_count = 0;
    for (const archive_index_entry& e : files) {
        const u8* base = (const u8*)e.data;
        const char* why = nullptr;
        // A file that fails the check adds no geometry, so every model that only it holds stays
        // with a null record.
        if (!model_file_check(base, e.size, &why)) {
            KM_LOG("MEDIA", "MEDIA", "models: %s skipped (%s); its models are missing\n",
                   e.path ? e.path : "?", why);
            continue;
        }
        const u64 geometry_count = modelblob_read<u64>(base, 0);
        const u64 geometries = modelblob_read<u64>(base, 8);
        for (u64 g = 0; g < geometry_count; ++g) {
            const u8* geometry = base + geometries + g * MODELBLOB_GEOMETRY_SIZE;
            layout_member member{
                base, geometry,
                attribute_table(base, modelblob_read<u64>(geometry, 16), modelblob_read<u64>(geometry, 24))};
            // Counted before the group cap, so a skipped geometry can still widen the count.
            largest_attribute_count = std::max<u64>(largest_attribute_count, member.attributes.size());
            layout_group* group = nullptr;
            for (layout_group& candidate : groups)
                if (layouts_match(candidate.attributes, member.attributes)) {
                    group = &candidate;
                    break;
                }
            if (group == nullptr) {
                // Layout group numbers are bytes and 0xFF means none.
                if (groups.size() >= MODEL_NO_GROUP) {
                    KM_LOG("MEDIA", "MEDIA",
                           "models: %s: more than 255 vertex layouts; a geometry is skipped\n",
                           e.path ? e.path : "?");
                    continue;
                }
                // A group's layout is its first member's attribute table.
                groups.push_back({member.attributes, {}});
                group = &groups.back();
            }
            group->members.push_back(std::move(member));
        }
    }

    // The two buffers' contents, stream by stream, and the streams' offsets.
    chunk_list vertices, indices;
    c->stream_offsets.assign(groups.size(), {});
    for (size_t g = 0; g < groups.size(); ++g) {
        for (const modelblob_attribute& a : groups[g].attributes) {
            if (a.kind != MODEL_ATTRIBUTE_INDICES && !is_vertex_stream(a.kind)) continue;
            for (size_t m = 0; m < groups[g].members.size(); ++m) {
                const layout_member& member = groups[g].members[m];
                // Always found, since layouts_match paired every attribute both ways. The data
                // offset and size come from the member's own file.
                const modelblob_attribute* own = find_layout(member.attributes, a);
                const u8* data = member.base + own->data_offset;
                const u64 size = modelblob_attribute_bytes(*own);
                // Index data from every group goes into the one index buffer, in group then member
                // order, the same order in which index_base grows below.
                if (a.kind == MODEL_ATTRIBUTE_INDICES) {
                    indices.add(data, size, own->flags);
                    continue;
                }
                // One offset per stream per group, taken at its first member, so later members'
                // data follows it without gaps. With a total of 10 and a 12-byte element, 2
                // padding bytes are added and the offset is 12.
                if (m == 0) {
                    // Each stream starts at a multiple of its element size.
                    const u64 element = (u64)a.components * a.component_bytes;
                    if (element > 1 && vertices.total % element != 0)
                        vertices.add(g_padding, element - vertices.total % element, 0);
                    c->stream_offsets[g].push_back(vertices.total);
                }
                vertices.add(data, size, own->flags);
            }
        }
    }

    // Fill the table: duplicates after the first are skipped, vanished models keep their entry.
    std::unordered_map<u64, size_t> by_hash;
    by_hash.reserve(c->models.size() * 2 + 64);
    for (size_t i = 0; i < c->models.size(); ++i)
        by_hash.emplace(c->models[i].name_hash, i);
    u64 index_base = 0;
    for (size_t g = 0; g < groups.size(); ++g) {
        u64 vertex_base = 0;
        for (const layout_member& member : groups[g].members) {
            const u64 models = modelblob_read<u64>(member.geometry, 0);
            const u64 model_count = modelblob_read<u64>(member.geometry, 8);
            for (u64 i = 0; i < model_count; ++i) {
                const u8* record = member.base + models + i * MODELBLOB_MODEL_SIZE;
                const u64 hash = modelblob_read<u64>(record, MODELBLOB_MODEL_NAME_HASH);
                auto found = by_hash.find(hash);
                // A hash already given a record in this rebuild is skipped, so the first file in
                // group and member order wins.
                if (found != by_hash.end() && c->models[found->second].model != nullptr) continue;
                if (found == by_hash.end()) {
                    found = by_hash.emplace(hash, c->models.size()).first;
                    c->models.push_back(model_object{});
                }
                model_object& m = c->models[found->second];
                const u64 pipeline = modelblob_read<u64>(record, MODELBLOB_MODEL_PIPELINE_HASH);
                m.base_pipeline = MODEL_NO_PIPELINE;
                // The search stops below 255, because MODEL_NO_PIPELINE marks a pipeline name that
                // is not in the base list.
                for (size_t b = 0; b < c->base_pipelines.size() && b < MODEL_NO_PIPELINE; ++b)
                    if (c->base_pipelines[b] == pipeline) {
                        m.base_pipeline = (u8)b;
                        break;
                    }
                m.layout_group = (u8)g;
                if (m.base_pipeline != MODEL_NO_PIPELINE) {
                    for (u64 v = 0; v < c->view_count; ++v) {
                        // Each view's entry for this base pipeline takes the layout group of the
                        // first model found with it. Models of that pipeline in other groups do
                        // not change it.
                        model_pipeline_entry& e = c->entries[v * c->base_pipeline_count + m.base_pipeline];
                        if (e.layout_group == MODEL_NO_GROUP) e.layout_group = (u8)g;
                    }
                }
                m.model = record;
                m.blob = member.base;
                m.name_hash = hash;
                m.mesh = member.base + modelblob_read<u32>(record, MODELBLOB_MODEL_MESH);
                m.reserved = 0;
                m.instance_count = 1;
                m.index_count = modelblob_read<u32>(m.mesh, MODELBLOB_MESH_INDEX_COUNT);
                // Shifted by the index elements of every earlier member in every group. With 300
                // earlier indices and a mesh first index of 12, the result is 312.
                m.first_index = (u32)(index_base + modelblob_read<u32>(m.mesh, MODELBLOB_MESH_FIRST_INDEX));
                // vertex_base restarts at 0 for each group, because vertex offsets count elements
                // from the group's own stream offsets.
                m.vertex_offset =
                    (i32)(vertex_base + modelblob_read<i32>(m.mesh, MODELBLOB_MESH_VERTEX_OFFSET));
            }
            // After a member's models, the bases advance by its index count and by the count of
            // its first attribute that is neither indices nor kinds 17 to 19.
            bool counted_indices = false, counted_vertices = false;
            for (const modelblob_attribute& a : member.attributes) {
                if (a.kind == MODEL_ATTRIBUTE_INDICES && !counted_indices) {
                    index_base += a.count;
                    counted_indices = true;
                } else if (a.kind != MODEL_ATTRIBUTE_INDICES && (a.kind < 17 || a.kind > 19) &&
                           !counted_vertices) {
                    vertex_base += a.count;
                    counted_vertices = true;
                }
            }
        }
    }
    // find_model, and the slot reattachment below, rely on this order.
    std::sort(c->models.begin(), c->models.end(),
              [](const model_object& a, const model_object& b) { return a.name_hash < b.name_hash; });

    replace_buffer(c, &c->vertex_buffer, 2, vertices);
    replace_buffer(c, &c->index_buffer, 0, indices);
    c->largest_attribute_count = (u32)largest_attribute_count;
    // The same vertex buffer handle is repeated once for each attribute of the widest layout.
    c->vertex_buffers.assign(largest_attribute_count, c->vertex_buffer);

    // A slot whose model vanished gets that model's entry back, now with a null record. Slots that
    // had no model stay empty.
    for (size_t i = 0; i < c->slots.size(); ++i)
        if (slot_had_model[i]) c->slots[i].model = find_model(c->models, slot_hashes[i]);
    return 1;
}
