// Post-processing: the images the world is drawn into, the compute chain that turns them into the
// final picture, the swapchain pass and the 60-frame preview. The frame drives it directly; the
// entity module registers its record but never calls it. The operations the frame calls are
// declared in orfl/media/entity_render.h.
#pragma once

#include "api/outside_types.h"
#include "km_sys/types.h"
#include "orfl/media/entity_render/entity_render.h"

struct postfx_component_system_init {
    render_thread* thread; // every render call is made on it
    entity_manager* entities;
    ozk_archive* archive;
    texture_manager* textures;
    u32 switches; // POSTFX_BLOOM | POSTFX_LIGHT_STREAKS
    u32 group_width;
    u32 group_height;
    u32 downsample_factor; // the downsample pass covers the half-size grid in blocks of this many groups
    u32 streak_count;
    u32 streak_iterations;
    const u32* bloom_steps; // one bloom iteration per value
    u32 bloom_step_count;
    u32 unused;
    u32 preview_width;
    u32 preview_height;
};

enum : u32 {
    POSTFX_BLOOM = 1u << 0,
    POSTFX_LIGHT_STREAKS = 1u << 1,
};

// Fills `out` ("POSTFX_SYSTEM", six null callbacks) and creates the images at their smallest
// sizes, the preview buffer and the read-back buffer. A failed allocation leaves a null context,
// which every operation accepts.
void postfx_component_system_create(const postfx_component_system_init* init, entity_component_system* out);
// Releases the images, buffers and context; the record's context is left null.
void postfx_component_system_destroy(entity_component_system* record);
