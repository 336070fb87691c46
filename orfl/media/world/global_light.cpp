/*
 * The "GLOBAL_LIGHT_SYSTEM" component system keeps one light record per usable map: a light image
 * and a normal-y image at half the map's resolution, an item buffer and a block-table buffer, and
 * a queue of 16x16 blocks waiting for the "global_light" compute pipeline. Map components create
 * records; light components wait in a pending list until update turns them into lights in the
 * first map and uploads any dirty buffers. Each frame the renderer refills queues with
 * prepare_frame, adds changed blocks with update_cells, then dispatch runs a budget of blocks per
 * map. Light ids, additions and removals always refer to maps[0]; request_required_resources
 * publishes fallbacks until a map exists, then the last map's resources.
 */
#include "orfl/media/world/global_light.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "api/game_data.h"
#include "api/hashed_name.h"
#include "api/outside_api.h"
#include "api/render_records.h"
#include "km_sys/hash.h"
#include "km_sys/print.h"
#include "km_sys/text.h"
#include "media/render_resources.h"
#include "orfl/media/entity_render/entity_render.h"
#include "orfl/media/world/map_record.h"
#include "orfl/media/entity_render/render_buffer.h"
#include "orfl/media/entity_render/transform_keys.h"
#include "orfl/media/world/game_database.h"

namespace {

// Hashed without its NUL.
const char SYSTEM_NAME[] = "GLOBAL_LIGHT_SYSTEM";
// MAP is listed too: the entity module hands a system only the creations whose keys it lists, and
// every map needs its light record.
const u16 k_component_types[] = {GLOBAL_LIGHT_KEY, MAP_KEY};

constexpr u32 LIGHT_IMAGE_FORMAT = 16;
constexpr u32 NORMAL_Y_IMAGE_FORMAT = 1;
constexpr u32 MAP_BUFFER_MEMORY = 2;
constexpr u32 STORAGE_BUFFER_USAGE = 0x36;
constexpr u32 CONTENT_BUFFER_USAGE = 0x33;

// Where a content row and a fluid record keep their light.
constexpr u64 CONTENT_LIGHT = 164;
constexpr u64 FLUID_LIGHT = 256;

// Null for a null record, or for a record whose context could not be allocated.
global_light_context* context_of(const void* record) {
    return record == nullptr ? nullptr
                             : (global_light_context*)((const entity_component_system*)record)->context;
}

template <class T> T read_at(const void* base, u64 offset) {
    T value;
    std::memcpy(&value, (const u8*)base + offset, sizeof(T));
    return value;
}

// Returns 0 when the render module has no create entry; when `zeros` is given, one piece of width
// x height x 4 bytes is attached, so the caller must supply 4 bytes per texel.
u64 create_texture(render_thread* thread, u32 format, u32 width, u32 height, const void* zeros) {
    if (g_render_api.render_render_thread_create_texture == nullptr) return 0;
    render_texture_desc desc;
    std::memset((void*)&desc, 0, sizeof(desc));
    desc.usage = 1;
    desc.format = format;
    desc.type = 6;
    desc.width = width;
    desc.height = height;
    desc.depth = 1;
    desc.counts[0] = 1;
    desc.counts[1] = 0;
    desc.bytes[0] = 0;
    desc.bytes[1] = 1;
    // These arrays only need to outlive the create call below.
    const void* const pieces[1] = {zeros};
    const u32 flags[1] = {0};
    const u32 sizes[1] = {width * height * 4};
    if (zeros != nullptr) {
        desc.pieces = pieces;
        desc.piece_flags = flags;
        desc.piece_sizes = sizes;
        desc.piece_count = 1;
    }
    return g_render_api.render_render_thread_create_texture(thread, &desc);
}

void destroy_texture(render_thread* thread, u64 texture) {
    if (texture != 0 && g_render_api.render_render_thread_destroy_texture != nullptr)
        g_render_api.render_render_thread_destroy_texture(thread, texture);
}
void destroy_buffer(render_thread* thread, u64 buffer) {
    if (buffer != 0 && g_render_api.render_render_thread_destroy_buffer != nullptr)
        g_render_api.render_render_thread_destroy_buffer(thread, buffer);
}
// Always writes from offset 0; a zero size or buffer 0 writes nothing.
void write_buffer(render_thread* thread, u64 buffer, const void* data, u64 size) {
    if (buffer != 0 && size != 0 && g_render_api.render_render_thread_write_buffer != nullptr)
        g_render_api.render_render_thread_write_buffer(thread, buffer, data, size, 0);
}

// The index of the record type with this name, or none; nothing is remembered across databases.
// One light value per content type, then one per fluid record; a database without fluid records
// gives content values only.
std::vector<u32> content_light_table(const void* database, u32* content_count) {
    std::vector<u32> table;
    *content_count = 0;
    if (database == nullptr) return table;
    const u8* rows = read_at<const u8*>(database, DB_CONTENT_ROWS_OFFSET);
    const u64 contents = db_content_count(database);
    // Content values are taken only when the row pointer exists and the count fits 16 bits;
    // otherwise content_count stays 0 and the table starts with fluid values. With 3 content rows
    // and 2 fluid records the table holds 5 values and content_count is 3, which the shader
    // receives as the boundary.
    if (rows != nullptr && contents <= 0xFFFF) {
        for (u64 i = 0; i < contents; ++i)
            table.push_back(read_at<u32>(rows + i * DB_CONTENT_ROW_SIZE, CONTENT_LIGHT));
        *content_count = (u32)contents;
    }
    const game_record_type* fluids = (const game_record_type*)db_find_fluid_record_type(database);
    if (fluids != nullptr && fluids->records != nullptr)
        for (u32 i = 0; i < fluids->record_count; ++i)
            table.push_back(fluids->records[i] != nullptr ? read_at<u32>(fluids->records[i], FLUID_LIGHT)
                                                          : 0);
    return table;
}

render_pipeline* find_pipeline(render_thread* thread) {
    if (g_render_api.render_render_thread_get_pipeline == nullptr) return nullptr;
    return g_render_api.render_render_thread_get_pipeline(thread, km_hash("global_light", 12));
}

// Index 13 is bit 5 of byte 1; nothing checks the index against the array size, so callers keep it
// below block_count.
void set_bit(core_array<u8>* bits, u32 index) {
    bits->data[index >> 3] |= (u8)(1u << (index & 7));
}
void clear_bit(core_array<u8>* bits, u32 index) {
    bits->data[index >> 3] &= (u8) ~(1u << (index & 7));
}
bool bit_is_set(const core_array<u8>* bits, u32 index) {
    return (bits->data[index >> 3] >> (index & 7)) & 1;
}

// Maps must be a whole number of blocks, and every buffer size must fit the render module's
// 32-bit size field.
bool map_is_usable(const map_record* map, u64 items_per_block) {
    // A 512x256 map passes as 32 blocks per row, 16 block rows and 512 blocks, with a 256x128
    // light image of 32768 texels.
    if (map == nullptr || map->width == 0 || map->height == 0 || map->width % 16 != 0 ||
        map->height % 16 != 0)
        return false;
    if (map->blocks_per_row != map->width / 16 || map->block_rows != map->height / 16) return false;
    const u64 blocks = (u64)map->blocks_per_row * map->block_rows;
    // Queue entries hold 16-bit columns and rows; light ids hold block x 256 in 32 bits.
    if (map->blocks_per_row > 0xFFFF || map->block_rows > 0xFFFF) return false;
    if (blocks > 0xFFFFFF || blocks != map->block_count) return false;
    const u64 texels = (u64)(map->width / 2) * (map->height / 2);
    // The last clause detects blocks x items_per_block wrapping in 64 bits; an items_per_block of
    // 0 passes it.
    return texels * 4 <= 0xFFFFFFFFull && blocks * items_per_block * 8 <= 0xFFFFFFFFull &&
           (items_per_block == 0 || blocks * items_per_block / items_per_block == blocks);
}

// Does not remove the record from c->maps; the caller must.
void map_record_free(global_light_context* c, global_light_map_record* m) {
    destroy_texture(c->thread, m->light_image);
    destroy_texture(c->thread, m->normal_y_image);
    destroy_buffer(c->thread, m->item_buffer);
    destroy_buffer(c->thread, m->block_buffer);
    array_free(&m->queued);
    delete m;
}

void add_map_record(global_light_context* c, u16 entity, const component_entry& entry) {
    // The entry's first 8 bytes are a pointer to the map record, which is kept by pointer rather
    // than copied.
    if (entry.size < 8 || entry.data == nullptr) return;
    const map_record* map;
    std::memcpy(&map, entry.data, 8);
    // A rejected map gets no record, so nothing for its entity is ever found in c->maps.
    if (!map_is_usable(map, c->items_per_block)) {
        sys_printf("GLOBAL_LIGHT: map of entity %u is not a whole number of blocks or too large; no light\n",
                   (u32)entity);
        return;
    }
    global_light_map_record* m = new global_light_map_record{};
    m->map = map;
    m->enabled = 1;
    m->context = c;
    m->map_entity = entity;
    m->blocks_per_row = map->blocks_per_row;
    m->block_rows = map->block_rows;
    m->block_count = map->block_count;
    light_map_lights_init(&m->lights, m->block_count, c->items_per_block);

    // Half resolution each way; a 512x256 map gives 256x128 texels and a 32768-word zero buffer
    // reused by both images.
    const u32 width = map->width / 2, height = map->height / 2;
    std::vector<u32> zeros((u64)width * height, 0);
    m->light_image = create_texture(c->thread, LIGHT_IMAGE_FORMAT, width, height, zeros.data());
    m->normal_y_image = create_texture(c->thread, NORMAL_Y_IMAGE_FORMAT, width, height, zeros.data());
    // Both buffers start with the empty pool and table, so the shader never reads unwritten bytes.
    const u64 item_size = m->lights.items.storage.size();
    m->item_buffer = render_buffer_create(c->thread, 6, MAP_BUFFER_MEMORY, item_size, STORAGE_BUFFER_USAGE,
                                          m->lights.items.storage.data(), item_size);
    const u64 table_size = (u64)m->block_count * sizeof(light_block_ref);
    m->block_buffer = render_buffer_create(c->thread, 6, MAP_BUFFER_MEMORY, table_size, STORAGE_BUFFER_USAGE,
                                           m->lights.block_table.data(), table_size);

    // Every queued bit is set and every block is queued in row-major order, so the first
    // dispatches cover the whole map and the bits agree with the queue.
    bit_array_resize(&m->queued, m->block_count, 0xFF);
    m->queue.reserve(m->block_count);
    for (u32 row = 0; row < m->block_rows; ++row)
        for (u32 column = 0; column < m->blocks_per_row; ++column)
            m->queue.push_back({(u16)column, (u16)row});
    c->maps.push_back(m);
}

// The block holding the entity's position, or false when it lies outside the map.
bool entity_block(const global_light_context* c, const global_light_map_record* m, u16 entity, i32* x, i32* y,
                  u32* block) {
    // Without the attach system's matrices no entity can be placed, so its lights are never made.
    if (c->matrices == nullptr) return false;
    const f32 fx = c->matrices[entity].m[12], fy = c->matrices[entity].m[13];
    // The negated form also rejects NaN; truncation toward zero maps -0.5 to 0. A position of
    // (40.7, 18.2) gives x 40, y 18, column 2, row 1.
    if (!(fx > -1.0f && fx < 65536.0f && fy > -1.0f && fy < 65536.0f)) return false;
    *x = (i32)fx;
    *y = (i32)fy;
    const u32 column = (u32)*x / 16, row = (u32)*y / 16;
    if (column >= m->blocks_per_row || row >= m->block_rows) return false;
    *block = row * m->blocks_per_row + column;
    return true;
}

// Every pending entry of one entity becomes one light.
void make_entity_lights(global_light_context* c) {
    // update calls this only when maps is non-empty, so maps[0] exists.
    global_light_map_record* m = c->maps[0];
    std::vector<light_item> items;
    while (!c->pending.empty()) {
        const u16 entity = c->pending[0].entity;
        items.clear();
        // Collects every entry of the first pending entity and swap-removes it; i is not advanced
        // after a removal because the swapped-in entry has not been checked, and entry order is
        // not kept.
        for (u64 i = 0; i < c->pending.size();) {
            if (c->pending[i].entity != entity) {
                ++i;
                continue;
            }
            const global_light_component& g = c->pending[i].light;
            items.push_back(light_item{g.value, g.x, (u16)g.y});
            c->pending[i] = c->pending.back();
            c->pending.pop_back();
        }
        i32 x = 0, y = 0;
        u32 block = 0, id = 0;
        if (entity_block(c, m, entity, &x, &y, &block)) {
            for (light_item& item : items) {
                // Offsets are relative to the entity; y is read as signed 16 bits, so a stored
                // 0xFFFE (-2) with the entity at y 18 gives 16.
                item.x = (u16)(item.x + x);
                item.y = (u16)((i32)(i16)item.y + y);
            }
            // All of the entity's lights belong to the entity's own block, whatever their offset
            // positions.
            id = light_map_add_lights(&m->lights, items.data(), items.size(), block);
            if (id != 0) {
                global_light_queue_block(m, block);
                m->upload_pending = 1;
            }
        }
        // A link is kept even with id 0 (entity outside the map or no light made), so destroying
        // the entity still finds it.
        c->links.push_back({entity, id});
    }
}

void upload(global_light_context* c, global_light_map_record* m) {
    // Only the used part of the item pool, up to items.top bytes, is sent; the block table is
    // always sent whole.
    write_buffer(c->thread, m->item_buffer, m->lights.items.storage.data(), m->lights.items.top);
    write_buffer(c->thread, m->block_buffer, m->lights.block_table.data(),
                 (u64)m->block_count * sizeof(light_block_ref));
    m->upload_pending = 0;
}

bool remove_from_first(global_light_context* c, u32 id, const u32* indices, u64 count) {
    if (c->maps.empty()) return false;
    global_light_map_record* m = c->maps[0];
    if (!light_map_remove_light_items(&m->lights, id, indices, count)) return false;
    // The block part of the id picks the block whose 3x3 neighbourhood is relit.
    global_light_queue_block(m, id / LIGHTS_PER_BLOCK);
    m->upload_pending = 1;
    return true;
}

const u16* get_component_types(const entity_component_system*, u64* count) {
    *count = sizeof(k_component_types) / sizeof(k_component_types[0]);
    return k_component_types;
}

// Pending lights are kept while no map exists and are placed once one does.
void update(const entity_component_system* record, f64) {
    global_light_context* c = context_of(record);
    if (c == nullptr || c->maps.empty()) return;
    make_entity_lights(c);
    for (global_light_map_record* m : c->maps)
        if (m->upload_pending) upload(c, m);
}

void create_components(const entity_component_system* record, const component_create_record* records,
                       u64 count) {
    global_light_context* c = context_of(record);
    if (c == nullptr || records == nullptr) return;
    for (u64 r = 0; r < count; ++r)
        for (u16 k = 0; k < records[r].entry_count; ++k) {
            const component_entry& entry = records[r].entries[k];
            if (entry.component_key == MAP_KEY) {
                add_map_record(c, records[r].entity_id, entry);
            } else if (entry.component_key == GLOBAL_LIGHT_KEY && entry.data != nullptr) {
                pending_entity_light p{records[r].entity_id, {}};
                // Entries shorter than 8 bytes leave the rest of the light zero from its
                // initialiser.
                std::memcpy(&p.light, entry.data, entry.size < 8 ? entry.size : 8);
                c->pending.push_back(p);
            }
        }
}

void destroy_components(const entity_component_system* record, const u16* ids, u64 count) {
    global_light_context* c = context_of(record);
    if (c == nullptr || ids == nullptr) return;
    for (u64 i = 0; i < count; ++i) {
        const u16 id = ids[i];
        bool was_map = false;
        for (u64 r = 0; r < c->maps.size(); ++r) {
            if (c->maps[r]->map_entity != id) continue;
            // The entity lights lived in the first record; their ids mean nothing to the next one.
            if (r == 0)
                for (entity_light_link& link : c->links)
                    link.light_id = 0;
            map_record_free(c, c->maps[r]);
            // Swap-removal moves the last map into slot r; when r is 0 that map becomes the one
            // all later light ids refer to.
            c->maps[r] = c->maps.back();
            c->maps.pop_back();
            was_map = true;
            break;
        }
        // An entity that was a map skips the pending and link cleanup below.
        if (was_map) continue;
        for (u64 p = 0; p < c->pending.size();) {
            if (c->pending[p].entity == id) {
                c->pending[p] = c->pending.back();
                c->pending.pop_back();
            } else {
                ++p;
            }
        }
        for (u64 l = 0; l < c->links.size();) {
            if (c->links[l].entity == id) {
                // The entity's lights leave maps[0] before the link that names them is dropped.
                remove_from_first(c, c->links[l].light_id, nullptr, 0);
                c->links[l] = c->links.back();
                c->links.pop_back();
            } else {
                ++l;
            }
        }
    }
}

void set_enabled(const entity_component_system* record, const u16* ids, u64 count, u64, const u8* enabled) {
    global_light_context* c = context_of(record);
    if (c == nullptr || ids == nullptr || enabled == nullptr) return;
    for (u64 i = 0; i < count; ++i)
        for (global_light_map_record* m : c->maps)
            if (m->map_entity == ids[i]) {
                // A disabled map is skipped by dispatch but still receives uploads in update.
                m->enabled = *enabled != 0 ? 1 : 0;
                break;
            }
}

void context_init(global_light_context* c, const world_system_config* config, const u64* items_per_block) {
    c->thread = config->thread;
    c->manager = config->manager;
    c->game_database = config->game_database;
    // 32 items per block when no value is given.
    c->items_per_block = items_per_block != nullptr ? *items_per_block : 32;
    // All ones means nothing published yet, so the first resource request always takes the
    // fallback branch.
    c->published_maps = ~0ull;
    c->pipeline = find_pipeline(c->thread);
    c->fallback_light_image = create_texture(c->thread, LIGHT_IMAGE_FORMAT, 4, 4, nullptr);
    c->fallback_normal_y_image = create_texture(c->thread, NORMAL_Y_IMAGE_FORMAT, 4, 4, nullptr);
    // 16 bytes with no initial data; it stands in for both map buffers.
    c->fallback_buffer = render_buffer_create(c->thread, 6, 1, 16, STORAGE_BUFFER_USAGE);

    std::vector<u32> table = content_light_table(c->game_database, &c->content_type_count);
    // An empty table still binds a buffer.
    if (table.empty()) table.push_back(0);
    c->content_light_buffer = render_buffer_create(c->thread, 6, 1, table.size() * 4, CONTENT_BUFFER_USAGE,
                                                   table.data(), table.size() * 4);

    // Matrices are fetched once here; if the attach system is absent now, entity lights are never
    // placed later.
    if (c->manager != nullptr && g_entity_api.entity_entity_manager_try_get_system != nullptr) {
        hashed_name name;
        hashed_name_init(&name, "ATTACH_SYSTEM");
        entity_component_system attach;
        std::memset((void*)&attach, 0, sizeof(attach));
        if (g_entity_api.entity_entity_manager_try_get_system(c->manager, &name, &attach) &&
            attach.context != nullptr)
            c->matrices = attach_component_system_get_world_matrices((attach_component_system*)&attach);
    }
}

} // namespace

void global_light_component_system_create(entity_component_system* out, const world_system_config* config,
                                          const u64* light_items_per_block) {
    global_light_context* c = nullptr;
    // On allocation failure the function table is still filled with a null context, and every
    // entry point checks for null.
    if (void* block = core_alloc(sizeof(global_light_context))) c = new (block) global_light_context{};
    std::memset((void*)out, 0, sizeof(*out));
    out->name.hash = km_hash(SYSTEM_NAME, sizeof(SYSTEM_NAME) - 1);
    sys_strncpy(out->name.name, SYSTEM_NAME, sizeof(out->name.name));
    out->context = c;
    out->get_component_types = get_component_types;
    out->update = update;
    out->create_components = create_components;
    out->destroy_components = destroy_components;
    out->set_enabled = set_enabled;
    if (c == nullptr || config == nullptr) return;
    component_system_try_fill(
        SYSTEM_NAME, [&] { context_init(c, config, light_items_per_block); },
        global_light_component_system_destroy, out);
}

// Destroys every map record and the fallbacks, then runs the destructor by hand and releases the
// block with the size it was allocated with.
void global_light_component_system_destroy(const entity_component_system* record) {
    global_light_context* c = context_of(record);
    if (c == nullptr) return;
    destroy_texture(c->thread, c->fallback_light_image);
    destroy_texture(c->thread, c->fallback_normal_y_image);
    destroy_buffer(c->thread, c->fallback_buffer);
    destroy_buffer(c->thread, c->content_light_buffer);
    for (global_light_map_record* m : c->maps)
        map_record_free(c, m);
    c->~global_light_context();
    core_release(c, sizeof(global_light_context));
}

void global_light_component_system_request_required_resources(const entity_component_system* record,
                                                              render_resource_requests* requests) {
    global_light_context* c = context_of(record);
    if (c == nullptr || requests == nullptr) return;
    const u64 maps = c->maps.size();
    // Fallbacks and the content light buffer go out on the first call or when the map count drops
    // to zero; the content light buffer is published only here. With one map at the first call,
    // that call still publishes fallbacks and sets the count to 0; the next call sees 1 and
    // publishes the map.
    if (c->published_maps == ~0ull || (maps != c->published_maps && maps == 0)) {
        render_resource_requests_add_image(requests, "global_light_image", c->fallback_light_image, 0);
        render_resource_requests_add_image(requests, "global_light_texture", c->fallback_light_image, 0);
        render_resource_requests_add_image(requests, "global_light_normal_y_image",
                                           c->fallback_normal_y_image, 0);
        render_resource_requests_add_image(requests, "global_light_normal_y_texture",
                                           c->fallback_normal_y_image, 0);
        render_resource_requests_add_buffer(requests, "global_light_ssbo", c->fallback_buffer);
        render_resource_requests_add_buffer(requests, "global_light_block_ssbo", c->fallback_buffer);
        render_resource_requests_add_buffer(requests, "global_light_content_light_ssbo",
                                            c->content_light_buffer);
        c->published_maps = 0;
        return;
    }
    // Only a change in the map count republishes; removing one map and adding another in between
    // leaves the earlier resources bound.
    if (maps == c->published_maps) return;
    // The last record, which after a swap-removal is not always the newest map.
    const global_light_map_record* m = c->maps.back();
    render_resource_requests_add_image(requests, "global_light_image", m->light_image, 0);
    render_resource_requests_add_image(requests, "global_light_texture", m->light_image, 0);
    render_resource_requests_add_image(requests, "global_light_normal_y_image", m->normal_y_image, 0);
    render_resource_requests_add_image(requests, "global_light_normal_y_texture", m->normal_y_image, 0);
    render_resource_requests_add_buffer(requests, "global_light_ssbo", m->item_buffer);
    render_resource_requests_add_buffer(requests, "global_light_block_ssbo", m->block_buffer);
    c->published_maps = maps;
}

u32 global_light_component_system_add_lights(const entity_component_system* record, const light_item* items,
                                             u64 count, u32 block) {
    global_light_context* c = context_of(record);
    if (c == nullptr || count == 0 || c->maps.empty()) return 0;
    global_light_map_record* m = c->maps[0];
    const u32 id = light_map_add_lights(&m->lights, items, count, block);
    // An id of 0 means no light was added, so nothing is queued or uploaded.
    if (id != 0) {
        global_light_queue_block(m, block);
        m->upload_pending = 1;
    }
    return id;
}

void global_light_component_system_remove_light_items(const entity_component_system* record, u32 light_id,
                                                      const u32* indices, u64 count) {
    global_light_context* c = context_of(record);
    if (c != nullptr) remove_from_first(c, light_id, indices, count);
}

void global_light_component_system_remove_light(const entity_component_system* record, u32 light_id) {
    global_light_context* c = context_of(record);
    if (c != nullptr) remove_from_first(c, light_id, nullptr, 0);
}

// Queues the block and its eight neighbours, clipped at the map edges and deduplicated by the
// queued bit; a corner block queues 4 blocks.
void global_light_queue_block(global_light_map_record* m, u32 block) {
    if (m->blocks_per_row == 0 || block >= m->block_count) return;
    const i64 column = block % m->blocks_per_row, row = block / m->blocks_per_row;
    for (i64 dr = -1; dr <= 1; ++dr)
        for (i64 dc = -1; dc <= 1; ++dc) {
            const i64 c = column + dc, r = row + dr;
            if (c < 0 || r < 0 || c >= m->blocks_per_row || r >= m->block_rows) continue;
            const u32 index = (u32)(r * m->blocks_per_row + c);
            if (bit_is_set(&m->queued, index)) continue;
            set_bit(&m->queued, index);
            m->queue.push_back({(u16)c, (u16)r});
        }
}

void global_light_dispatch_block(global_light_map_record* m, u32 block) {
    global_light_context* c = m->context;
    // 16 bytes of constants: block index, blocks per row, block rows and the content count that
    // separates content from fluid values in the light table.
    const u32 constants[4] = {block, m->blocks_per_row, m->block_rows, c->content_type_count};
    if (g_render_api.render_render_thread_write_constants != nullptr)
        g_render_api.render_render_thread_write_constants(c->thread, c->pipeline, 4, constants, 16, 0);
    if (g_render_api.render_render_thread_dispatch != nullptr)
        g_render_api.render_render_thread_dispatch(c->thread, 1, 1, 1);
    // Clears only the bit; the caller removes the block's queue entries.
    clear_bit(&m->queued, block);
}

void global_light_map_dispatch(global_light_map_record* m, u32 first_column, u32 columns, u32 first_row,
                               u32 rows) {
    if (m->queue.empty()) return;
    global_light_context* c = m->context;
    // The pipeline may load after the system is made; without it the queue waits.
    if (c->pipeline == nullptr) c->pipeline = find_pipeline(c->thread);
    if (c->pipeline == nullptr) return;
    if (g_render_api.render_render_thread_set_pipeline != nullptr)
        g_render_api.render_render_thread_set_pipeline(c->thread, c->pipeline, 0);
    // GLOBAL_LIGHT_BLOCKS_PER_FRAME caps the dispatches per map per call, with fewer when the
    // queue is shorter.
    u64 budget =
        m->queue.size() < GLOBAL_LIGHT_BLOCKS_PER_FRAME ? m->queue.size() : GLOBAL_LIGHT_BLOCKS_PER_FRAME;

    // The rectangle comes from the main view; blocks beyond this map are not its own.
    const u64 row_end = std::min<u64>((u64)first_row + rows, m->block_rows);
    const u64 column_end = std::min<u64>((u64)first_column + columns, m->blocks_per_row);
    // Queued blocks inside the view rectangle go first, in row-major order, each with its queue
    // entries removed.
    for (u64 row = first_row; row < row_end; ++row)
        for (u64 column = first_column; column < column_end; ++column) {
            const u32 block = (u32)(row * m->blocks_per_row + column);
            if (!bit_is_set(&m->queued, block)) continue;
            global_light_dispatch_block(m, block);
            // Scans the whole queue to drop every entry for this block, duplicates included.
            for (u64 i = 0; i < m->queue.size();) {
                if (m->queue[i].column == column && m->queue[i].row == row) {
                    m->queue[i] = m->queue.back();
                    m->queue.pop_back();
                } else {
                    ++i;
                }
            }
            if (--budget == 0) return;
        }

    // Leftover budget goes to the end of the queue, whose entries are dispatched without checking
    // their bits. With 10 entries and a budget of 3 left, entries 7 to 9 are dispatched and the
    // queue is cut to 7.
    const u64 tail = budget < m->queue.size() ? budget : m->queue.size();
    const u64 start = m->queue.size() - tail;
    for (u64 i = start; i < m->queue.size(); ++i)
        global_light_dispatch_block(m, (u32)m->queue[i].row * m->blocks_per_row + m->queue[i].column);
    m->queue.resize(start);
}

void global_light_component_system_update_cells(global_light_component_system* system, u16 map_entity,
                                                const u32* blocks, u32 count) {
    // Only the map with this entity is touched; out-of-range block indices are ignored by the
    // queue function.
    global_light_context* c = context_of(system);
    if (c == nullptr || blocks == nullptr) return;
    for (global_light_map_record* m : c->maps)
        if (m->map_entity == map_entity) {
            for (u32 i = 0; i < count; ++i)
                global_light_queue_block(m, blocks[i]);
            return;
        }
}

void global_light_component_system_prepare_frame(global_light_component_system* system) {
    global_light_context* c = context_of(system);
    if (c == nullptr) return;
    for (global_light_map_record* m : c->maps) {
        // Refills the queue with every block without setting queued bits, so the in-view pass
        // skips blocks whose bit was cleared, while the tail pass still dispatches them from the
        // queue.
        m->queue.clear();
        for (u32 row = 0; row < m->block_rows; ++row)
            for (u32 column = 0; column < m->blocks_per_row; ++column)
                m->queue.push_back({(u16)column, (u16)row});
    }
}

void global_light_component_system_dispatch(global_light_component_system* system, u32 first_column,
                                            u32 width, u32 first_row, u32 height) {
    global_light_context* c = context_of(system);
    if (c == nullptr) return;
    for (global_light_map_record* m : c->maps)
        if (m->enabled) global_light_map_dispatch(m, first_column, width, first_row, height);
}
