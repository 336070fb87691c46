// Material and content rows of the game database, colour-grading image files and the fluids' edge
// shapes, as the world systems read them: rows of 680 (materials) and 2544 (contents) bytes
// beginning with the hashed name (text cut to 55 bytes, the km_hash of the whole name at byte 56),
// their pointers at bytes 144 and 136 of the database and their counts at 200 and 192. A content
// row's light value is the u32 at byte 164.
#pragma once

#include <string>
#include <vector>

#include "api/game_data.h"
#include "km_sys/types.h"

class game_database_map_rows {
  public:
    void add_material(const char* name);
    void add_content(const char* name, u32 light = 0);
    // Row i (null past the end); valid until the next addition of its kind.
    u8* material(u64 i);
    u8* content(u64 i);
    // Writes the row pointers and counts into `database`; needed again after each rebuild of it.
    void apply(game_database* database);

  private:
    std::vector<u8> materials_;
    std::vector<u8> contents_;
};

// A texture image file: the 72-byte header (width at 4, height at 8, layers at 12, compression
// method at 48, unpacked size at 64) and the pixels packed with `method`.
std::vector<u8> color_grading_file(u32 width, u32 height, u32 layers, const std::vector<u8>& pixels,
                                   u32 method);
// An edge-shape image: the 72-byte header (width at 4, height at 8, one layer at 12, `format` at 48,
// the pixel bytes' size at 64) and the pixels as they are.
std::vector<u8> edge_shape_file(u32 width, u32 height, u32 format, const std::vector<u8>& pixels);
// The archive name of the edge shape of fluid type `type` (0 to 7) and neighbour pattern `pattern`
// (0 to 15, written as four binary digits from bit 3 down), under "map/fluid/sdf/fluid_gen/".
std::string edge_shape_path(const char* prefix, u32 type, u32 pattern);
