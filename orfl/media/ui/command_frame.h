// The command UI's frame: the game's verdict on the armed command, its texts, the order markers of
// the game's preview and the footprint of a building.
#pragma once

#include "api/outside_types.h"
#include "core/array.h"
#include "km_sys/types.h"
#include "orfl/media/ui/command_ui.h"

struct media_ui_part;

constexpr u64 COMMAND_TEXT_CAPACITY = 4096;
constexpr u64 COMMAND_CELL_CAPACITY = 4096;
constexpr u64 COMMAND_PREVIEW_MIN_CAPACITY = 4096;
constexpr u64 COMMAND_FOOTPRINT_SIDE = 64;
constexpr u64 COMMAND_FOOTPRINT_VALUES = COMMAND_FOOTPRINT_SIDE * COMMAND_FOOTPRINT_SIDE;

void command_ui_init(command_ui_state* ui, media_ui_part* media, debug_menu_context* menu);
// Once per frame; frame_time is not read, time is the time since start in 16.16.
void command_ui_update(command_ui_state* ui, f64 frame_time, i64 time);
void command_ui_get_texts(command_ui_state* ui, const char** first, const char** second);

void command_ui_prepare_preview(command_ui_markers* markers, command_preview_record* out);
bool command_ui_update_markers(command_ui_markers* markers, const command_preview_record* preview,
                               const void* command);

// The 64 x 64 footprint anchored at (x1, y1): each reported cell inside it gets the map-order image
// its flag byte chooses; cells outside the window are left out. images are the fifteen map-order
// images in their load order.
void command_ui_build_footprint(const i32* cells, const u8* flags, u64 count, i64 x1, i64 y1,
                                const u32* images, u32* out);

// destination = source, element by element; the source may lie inside the destination.
bool array_u64_assign_range(core_array<u64>* destination, const core_array<u64>* source);
