/*
 * Builds sync frames in two growing buffers: items_, one item word per item from sync_item_make
 * with its kind and the payload offset where its payload begins, and payload_, all payloads back
 * to back. Each item method calls begin and then appends its fields with the put helpers in the
 * kind's order. frame() points the shared sync_frame at both buffers; a later write may move them,
 * so frame() is called again after writing, and clear() starts a new frame.
 */
#include "standin/common/sync_writer.h"

#include <cstring>

#include "km_sys/hash.h"

// Zeroed first so byte 55 stays zero; the hash covers the whole text, so a 70-byte name keeps 55
// bytes but hashes all 70.
void sync_hashed_name(u8 out[64], const char* text) {
    std::memset(out, 0, 64);
    const u64 length = std::strlen(text);
    std::memcpy(out, text, length < 55 ? length : 55);
    const u64 hash = km_hash(text, length);
    std::memcpy(out + 56, &hash, 8);
}

sync_frame_writer::sync_frame_writer() {
    clear();
}

void sync_frame_writer::clear() {
    items_.clear();
    payload_.clear();
    frame_ = {};
}

void sync_frame_writer::begin(u16 kind) {
    // The item records only where its payload starts; filler from pad before this call moves that
    // offset.
    items_.push_back(sync_item_make(kind, payload_.size()));
}

void sync_frame_writer::put(const void* data, u64 size) {
    const u8* bytes = (const u8*)data;
    // Null data appends size zero bytes, used for reserved fields and filler; a size of 0 appends
    // nothing.
    if (bytes == nullptr) {
        payload_.insert(payload_.end(), size, 0);
    } else {
        payload_.insert(payload_.end(), bytes, bytes + size);
    }
}

void sync_frame_writer::gamestate_create(u64 handle) {
    begin(SYNC_GAMESTATE_CREATE);
    put_u64(handle);
}

void sync_frame_writer::gamestate_create_complete() {
    begin(SYNC_GAMESTATE_CREATE_COMPLETE);
}

void sync_frame_writer::gamestate_destroy(u8 to_intro) {
    begin(SYNC_GAMESTATE_DESTROY);
    put_u8(to_intro);
}

void sync_frame_writer::debug_text(const char* text) {
    begin(SYNC_DEBUG_TEXT);
    // The length includes the terminating NUL, so the NUL is part of the payload.
    put(text, std::strlen(text) + 1);
}

void sync_frame_writer::debug_lines(const char* set_name, u64 enable_flag_address, const void* records,
                                    u64 count, u64 record_size) {
    begin(SYNC_DEBUG_LINES);
    put(set_name, std::strlen(set_name) + 1);
    put_u64(count);
    put_u64(enable_flag_address);
    // The records go in as raw bytes, count * record_size of them; null records become zeros.
    put(records, count * record_size);
}

void sync_frame_writer::game_speed(u32 speed) {
    begin(SYNC_GAME_SPEED);
    put_u32(speed);
}

void sync_frame_writer::entity_create(u16 game_id, const u64* group_one, const u64* group_two, u8 extra_flag,
                                      const void* extra, u64 extra_size) {
    begin(SYNC_ENTITY_CREATE);
    put_u16(game_id);
    // A null group writes four zero hashes; with the 2-byte id and 64 hash bytes before it, the
    // flag sits at 66 and extra from 67.
    for (int i = 0; i < 4; ++i)
        put_u64(group_one ? group_one[i] : 0);
    for (int i = 0; i < 4; ++i)
        put_u64(group_two ? group_two[i] : 0);
    put_u8(extra_flag);
    if (extra_size != 0) put(extra, extra_size);
}

void sync_frame_writer::entity_despawn(const u16* ids, u64 n) {
    begin(SYNC_ENTITY_DESPAWN);
    put_u64(n);
    put_ids(ids, n);
}

void sync_frame_writer::entity_desync(const u16* ids, u64 n) {
    begin(SYNC_ENTITY_DESYNC);
    put_u64(n);
    put_ids(ids, n);
}

void sync_frame_writer::entity_positions(const u16* ids, const gamefp (*positions)[3], u64 n) {
    begin(SYNC_ENTITY_POSITIONS);
    put_u64(n);
    put_ids(ids, n);
    // All ids first, then all positions: n * 12 bytes, three 4-byte values per entity.
    put(positions, n * 12);
}

void sync_frame_writer::entity_rotations(const u16* ids, const gamefp (*angles)[3], u64 n) {
    begin(SYNC_ENTITY_ROTATIONS);
    put_u64(n);
    put_ids(ids, n);
    put(angles, n * 12);
}

void sync_frame_writer::entity_flip_x(const u16* ids, const u8* flags, u64 n) {
    begin(SYNC_ENTITY_FLIP_X);
    put_u64(n);
    put_ids(ids, n);
    put(flags, n);
}

void sync_frame_writer::entity_transforms(const u16* ids, const sync_transform_record* records, u64 n) {
    begin(SYNC_ENTITY_TRANSFORMS);
    put_u64(n);
    put_ids(ids, n);
    // Unlike the positions item, fields are interleaved per entity after the ids and put one by
    // one, so struct padding never reaches the payload: 25 bytes each, 62 payload bytes for n = 2.
    for (u64 i = 0; i < n; ++i) {
        put(records[i].position, 12);
        put(records[i].angles, 12);
        put_u8(records[i].flags);
    }
}

void sync_frame_writer::entity_enable(u32 enable, const u16* ids, u64 n) {
    begin(SYNC_ENTITY_ENABLE);
    put_u32(enable);
    put_u64(n);
    put_ids(ids, n);
}

void sync_frame_writer::entity_enable_children(u32 enable, const u16* ids, u64 n) {
    begin(SYNC_ENTITY_ENABLE_CHILDREN);
    put_u32(enable);
    put_u64(n);
    put_ids(ids, n);
}

void sync_frame_writer::entity_parent(const sync_parent_record* records, u64 n) {
    begin(SYNC_ENTITY_PARENT);
    put_u64(n);
    // Eight bytes per record, fields written singly in child, parent, relation order.
    for (u64 i = 0; i < n; ++i) {
        put_u16(records[i].child);
        put_u16(records[i].parent);
        put_u32(records[i].relation);
    }
}

void sync_frame_writer::none() {
    begin(SYNC_NONE);
}

void sync_frame_writer::entity_event(u64 event_hash, const u16* ids, u64 n, const void* values, u64 m) {
    begin(SYNC_ENTITY_EVENT);
    put_u64(event_hash);
    put_u64(n);
    put_ids(ids, n);
    // n counts ids and m counts 16-byte values; the two are independent.
    put_u64(m);
    put(values, m * 16);
}

void sync_frame_writer::entity_tag(const char* tag, u16 game_id, u8 add) {
    begin(SYNC_ENTITY_TAG);
    u8 name[64];
    sync_hashed_name(name, tag);
    put(name, 64);
    put_u16(game_id);
    put_u8(add);
    // Five zero bytes round the payload to 72: 64 name, 2 id, 1 flag.
    put(nullptr, 5);
}

void sync_frame_writer::entity_color(u16 game_id, const sync_color_record* records, u64 n) {
    begin(SYNC_ENTITY_COLOR);
    put_u16(game_id);
    put_u64(n);
    // Five bytes per record, colour then slot.
    for (u64 i = 0; i < n; ++i) {
        put(records[i].rgba, 4);
        put_u8(records[i].slot);
    }
}

void sync_frame_writer::event(u64 event_hash, const void* values, u64 m) {
    begin(SYNC_EVENT);
    put_u64(event_hash);
    put_u64(m);
    put(values, m * 16);
}

void sync_frame_writer::map_size(u32 width, u32 height) {
    begin(SYNC_MAP_SIZE);
    put_u32(width);
    put_u32(height);
}

void sync_frame_writer::map_new(u32 width, u32 height, const u32* cells, const u32* blocks, u32 extra_word,
                                const u8* biomes) {
    begin(SYNC_MAP_NEW);
    put_u32(width);
    put_u32(height);
    const u64 cell_count = (u64)width * height;
    // Width and height are divided by 16 with remainders dropped: 40 x 33 gives 1320 cell words
    // but 2 x 2 = 4 block words.
    const u64 block_count = (u64)(width / 16) * (height / 16);
    put(cells, cell_count * 4);
    put(blocks, block_count * 4);
    put_u32(extra_word);
    // A null biome table writes that many zero bytes.
    put(biomes, (u64)SYNC_BIOME_ENTRY_COUNT * SYNC_BIOME_ENTRY_SIZE);
}

void sync_frame_writer::map_block(u8 change_flags, u32 block_index, const u32* cells) {
    begin(SYNC_MAP_BLOCK);
    put_u8(change_flags);
    // Three zero bytes put block_index at payload offset 4 of the item.
    put(nullptr, 3);
    put_u32(block_index);
    put(cells, SYNC_BLOCK_CELLS * 4);
}

void sync_frame_writer::camera_position(gamefp x, gamefp y, gamefp height) {
    begin(SYNC_CAMERA_POSITION);
    put(&x, 4);
    put(&y, 4);
    put(&height, 4);
}

void sync_frame_writer::anim_start(u16 game_id, const u8* request88, bool second_kind) {
    // Both kinds carry the same payload: the id, then SYNC_ANIM_REQUEST_SIZE request bytes.
    begin(second_kind ? SYNC_ANIM_START_2 : SYNC_ANIM_START);
    put_u16(game_id);
    put(request88, SYNC_ANIM_REQUEST_SIZE);
}

void sync_frame_writer::anim_time(u16 game_id, f64 time) {
    begin(SYNC_ANIM_TIME);
    put_u16(game_id);
    put(&time, 8);
}

void sync_frame_writer::attach_update(u16 game_id, u64 joint_hash, u16 value) {
    begin(SYNC_ATTACH_UPDATE);
    put_u16(game_id);
    put_u64(joint_hash);
    put_u16(value);
}

void sync_frame_writer::debug_menu_items(const void* records, u32 byte_length) {
    begin(SYNC_DEBUG_MENU_ITEMS);
    put_u32(byte_length);
    put(records, byte_length);
}

void sync_frame_writer::command_results(const u64* request_records, const u8* accepted, u64 n) {
    begin(SYNC_COMMAND_RESULTS);
    put_u64(n);
    // Sixteen bytes per request: the record word, the accepted byte, seven zero bytes.
    for (u64 i = 0; i < n; ++i) {
        put_u64(request_records[i]);
        put_u8(accepted[i]);
        put(nullptr, 7);
    }
}

void sync_frame_writer::transforms_commit() {
    begin(SYNC_TRANSFORMS_COMMIT);
}

void sync_frame_writer::map_flag_table(const u8* values, const u8* rows, const u8* columns, u64 n) {
    begin(SYNC_MAP_FLAG_TABLE);
    put_u64(n);
    // Three arrays of n bytes back to back, not interleaved.
    put(values, n);
    put(rows, n);
    put(columns, n);
}

void sync_frame_writer::raw(u16 kind, const void* payload, u64 size) {
    begin(kind);
    put(payload, size);
}

void sync_frame_writer::raw_item(sync_item item) {
    // Appended without payload bytes or a new offset, so the item's offset and kind are whatever
    // the caller packed into it.
    items_.push_back(item);
}

void sync_frame_writer::pad(u64 bytes) {
    put(nullptr, bytes);
}

const sync_frame* sync_frame_writer::frame() {
    // A kind without payload still gets a valid base.
    if (payload_.empty()) payload_.reserve(1);
    frame_.items = items_.data();
    frame_.item_count = (u32)items_.size();
    frame_.payload_base = payload_.data();
    return &frame_;
}
