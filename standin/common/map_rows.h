// Material and content rows of the game database and colour-grading image files, as the map
// reads them: rows of 680 (materials) and 2544 (contents) bytes beginning with the name, their
// pointers at bytes 144 and 136 of the database and their counts at 200 and 192.
#pragma once

#include <string>
#include <vector>

#include "api/game_data.h"
#include "km_sys/types.h"

class game_database_map_rows {
  public:
    void add_material(const char* name);
    void add_content(const char* name);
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

// A fluid edge-shape image file: the 72-byte header (width at 4, height at 8, the render module's
// format word at 48) and the pixels as they are.
std::vector<u8> edge_shape_file(u32 width, u32 height, u32 format, const std::vector<u8>& pixels);
