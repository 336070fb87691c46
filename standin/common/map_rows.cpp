/*
 * Turns named rows, image pixels and fluid edge-shape keys into the byte layouts the game reads.
 * Rows are appended zero-filled to one byte vector per kind, and apply then points a game_database
 * at those vectors. Because adding a row can move a vector's storage, apply has to run after the
 * last addition, and again after any later one. The two image writers share one 72-byte header
 * layout, and the second one stores its pixels unpacked.
 */
#include "standin/common/map_rows.h"

#include <cstring>

#include "km_sys/compress.h"
#include "km_sys/hash.h"

namespace {

// Zero-fills a new row and copies at most 55 bytes of the name, so byte 55 always stays zero and
// ends the text. The hash still covers the whole name: a 60-byte name keeps 55 bytes of text, and
// its hash at byte 56 is taken over all 60. The pointer returned lives only until the vector next
// grows.
u8* add_row(std::vector<u8>* rows, u64 row_size, const char* name) {
    const u64 at = rows->size();
    rows->resize(at + row_size, 0);
    u8* row = rows->data() + at;
    const u64 length = std::strlen(name);
    std::memcpy(row, name, length < 55 ? length : 55);
    const u64 hash = km_hash(name, length);
    std::memcpy(row + 56, &hash, 8);
    return row;
}

} // namespace

void game_database_map_rows::add_material(const char* name) {
    add_row(&materials_, 680, name);
}

void game_database_map_rows::add_content(const char* name, u32 light) {
    u8* row = add_row(&contents_, 2544, name);
    std::memcpy(row + 164, &light, 4);
}

// The row count comes from the vector's size. For example, three materials take 2040 bytes, so
// material(2) is the last row and material(3) gives null.
u8* game_database_map_rows::material(u64 i) {
    return i < materials_.size() / 680 ? materials_.data() + i * 680 : nullptr;
}

u8* game_database_map_rows::content(u64 i) {
    return i < contents_.size() / 2544 ? contents_.data() + i * 2544 : nullptr;
}

void game_database_map_rows::apply(game_database* database) {
    u8* db = (u8*)database;
    // Empty vectors store a null pointer, with a count of zero next to it.
    const u8* contents = contents_.empty() ? nullptr : contents_.data();
    const u8* materials = materials_.empty() ? nullptr : materials_.data();
    const u64 content_count = contents_.size() / 2544, material_count = materials_.size() / 680;
    std::memcpy(db + 136, &contents, 8);
    std::memcpy(db + 144, &materials, 8);
    std::memcpy(db + 192, &content_count, 8);
    std::memcpy(db + 200, &material_count, 8);
}

std::vector<u8> color_grading_file(u32 width, u32 height, u32 layers, const std::vector<u8>& pixels,
                                   u32 method) {
    // The output gets room for the pixels plus one byte per 255 of them plus 64 bytes, all after
    // the header. For 1000 pixel bytes that is 72 + 1000 + 3 + 64 = 1139 bytes. The file is then
    // cut to the header plus the packed size that compress returns.
    std::vector<u8> file(72 + pixels.size() + pixels.size() / 255 + 64, 0);
    const u32 unpacked = (u32)pixels.size();
    std::memcpy(file.data() + 4, &width, 4);
    std::memcpy(file.data() + 8, &height, 4);
    std::memcpy(file.data() + 12, &layers, 4);
    std::memcpy(file.data() + 48, &method, 4);
    std::memcpy(file.data() + 64, &unpacked, 4);
    const u64 packed =
        compress(file.data() + 72, file.size() - 72, pixels.data(), pixels.size(), (i32)method);
    file.resize(72 + packed);
    return file;
}

std::vector<u8> edge_shape_file(u32 width, u32 height, u32 format, const std::vector<u8>& pixels) {
    std::vector<u8> file(72 + pixels.size(), 0);
    const u32 layers = 1, size = (u32)pixels.size();
    std::memcpy(file.data() + 4, &width, 4);
    std::memcpy(file.data() + 8, &height, 4);
    std::memcpy(file.data() + 12, &layers, 4);
    std::memcpy(file.data() + 48, &format, 4);
    std::memcpy(file.data() + 64, &size, 4);
    // The guard keeps memcpy away from the data pointer of an empty vector.
    if (!pixels.empty()) std::memcpy(file.data() + 72, pixels.data(), pixels.size());
    return file;
}

std::string edge_shape_path(const char* prefix, u32 type, u32 pattern) {
    // For example, prefix "water", type 2 and pattern 5 give bits 3 to 0 as 0,1,0,1, so the path
    // is "map/fluid/sdf/fluid_gen/water_0101_2.data.img".
    std::string path = std::string("map/fluid/sdf/fluid_gen/") + prefix + "_";
    for (int bit = 3; bit >= 0; --bit)
        path += (pattern >> bit) & 1 ? '1' : '0';
    return path + "_" + std::to_string(type) + ".data.img";
}
