// Writes sync frames in the exact little-endian layout playfront reads. Used by the game stand-in
// and by tests; the raw forms let tests build malformed items on purpose.
#pragma once

#include <vector>

#include "api/sync_stream.h"
#include "km_sys/types.h"

struct sync_transform_record {
    gamefp position[3];
    gamefp angles[3];
    u8 flags; // bit 7: flip x
};

struct sync_parent_record {
    u16 child;
    u16 parent;
    u32 relation;
};

struct sync_color_record {
    u8 rgba[4];
    u8 slot;
};

// 64-byte name record: up to 55 bytes of text, zero padded to 56, then km_hash of the whole text.
void sync_hashed_name(u8 out[64], const char* text);

class sync_frame_writer {
  public:
    sync_frame_writer();

    // Items, each appended with its payload in the order the kind lays it out.
    void gamestate_create(u64 handle);
    void gamestate_create_complete();
    void gamestate_destroy(u8 to_intro);
    void debug_text(const char* text);
    void debug_lines(const char* set_name, u64 enable_flag_address, const void* records, u64 count,
                     u64 record_size);
    void game_speed(u32 speed);
    // group_one and group_two: four hashes each (a 0 ends a group); extra is written from byte 67.
    void entity_create(u16 game_id, const u64* group_one, const u64* group_two, u8 extra_flag,
                       const void* extra = nullptr, u64 extra_size = 0);
    void entity_despawn(const u16* ids, u64 n);
    void entity_desync(const u16* ids, u64 n);
    void entity_positions(const u16* ids, const gamefp (*positions)[3], u64 n);
    void entity_rotations(const u16* ids, const gamefp (*angles)[3], u64 n);
    void entity_flip_x(const u16* ids, const u8* flags, u64 n);
    void entity_transforms(const u16* ids, const sync_transform_record* records, u64 n);
    void entity_enable(u32 enable, const u16* ids, u64 n);
    void entity_enable_children(u32 enable, const u16* ids, u64 n);
    void entity_parent(const sync_parent_record* records, u64 n);
    void none();
    // values: m property values of 16 bytes each, copied as they stand.
    void entity_event(u64 event_hash, const u16* ids, u64 n, const void* values, u64 m);
    void entity_tag(const char* tag, u16 game_id, u8 add);
    void entity_color(u16 game_id, const sync_color_record* records, u64 n);
    void event(u64 event_hash, const void* values, u64 m);
    void map_size(u32 width, u32 height);
    // cells: width x height words in block order; blocks: one word per block; biomes: 256 entries of
    // 736 bytes, or null for all zero.
    void map_new(u32 width, u32 height, const u32* cells, const u32* blocks, u32 extra_word,
                 const u8* biomes);
    void map_block(u8 change_flags, u32 block_index, const u32* cells);
    void camera_position(gamefp x, gamefp y, gamefp height);
    void anim_start(u16 game_id, const u8* request88, bool second_kind = false);
    void anim_time(u16 game_id, f64 time);
    void attach_update(u16 game_id, u64 joint_hash, u16 value);
    void debug_menu_items(const void* records, u32 byte_length);
    void command_results(const u64* request_records, const u8* accepted, u64 n);
    void transforms_commit();
    void map_flag_table(const u8* values, const u8* rows, const u8* columns, u64 n);

    // Raw forms: an item of any kind over the given bytes, an item word as given, and filler bytes
    // that shift the next payload (unaligned reads).
    void raw(u16 kind, const void* payload, u64 size);
    void raw_item(sync_item item);
    void pad(u64 bytes);
    // Offset the next payload will start at.
    u64 payload_size() const { return payload_.size(); }

    // The frame over the writer's storage; valid until the next write or the writer's end.
    const sync_frame* frame();
    void clear();

  private:
    void begin(u16 kind);
    void put(const void* data, u64 size);
    void put_u8(u8 v) { put(&v, 1); }
    void put_u16(u16 v) { put(&v, 2); }
    void put_u32(u32 v) { put(&v, 4); }
    void put_u64(u64 v) { put(&v, 8); }
    void put_ids(const u16* ids, u64 n) { put(ids, n * 2); }

    std::vector<sync_item> items_;
    std::vector<u8> payload_;
    sync_frame frame_;
};
