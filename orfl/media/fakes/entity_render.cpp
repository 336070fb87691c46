// Stand-in for the entity render component systems until they are built: calls are logged in
// order and a few per-entity facts are kept. The systems already built are created for real here.
#include <cstring>

#include "km_sys/hash.h"
#include <new>

#include "orfl/media/attach.h"
#include "orfl/media/anim2d.h"
#include "orfl/media/fakes/entity_render_fake.h"
#include "orfl/media/fakes/fake_log.h"
#include "orfl/media/debugobject.h"
#include "orfl/media/sprite_animation.h"
#include "orfl/media/transform.h"
#include "orfl/media/postfx.h"
#include "orfl/media/model.h"
#include "orfl/media/visibility.h"
#include "orfl/media/transform_keys.h"

namespace {

enum fake_kind : u32 {
    FAKE_TRANSFORM,
    FAKE_ATTACH,
    FAKE_ANIM2D,
    FAKE_MODEL,
    FAKE_LIGHT,
    FAKE_POSTFX,
    FAKE_SPRITE,
    FAKE_DEBUGOBJECT,
    FAKE_NONE
};

struct fake_name {
    const char* name;
    fake_kind kind;
};
const fake_name k_names[] = {
    {"TRANSFORM_SYSTEM", FAKE_TRANSFORM},
    {"ATTACH_SYSTEM", FAKE_ATTACH},
    {"ANIM2D_SYSTEM", FAKE_ANIM2D},
    {"MODEL_SYSTEM", FAKE_MODEL},
    {"LIGHT_SYSTEM", FAKE_LIGHT},
    {"POSTFX_SYSTEM", FAKE_POSTFX},
    {"SPRITE_ANIMATION_SYSTEM", FAKE_SPRITE},
    {"DEBUGOBJECT_SYSTEM", FAKE_DEBUGOBJECT},
};

fake_kind kind_of(const entity_component_system* record) {
    for (const fake_name& n : k_names)
        if (std::strcmp(record->name.name, n.name) == 0) return n.kind;
    return FAKE_NONE;
}

} // namespace

void entity_render_fake_create(const char* name, entity_component_system* out) {
    std::memset(out, 0, sizeof(*out));
    std::strncpy(out->name.name, name, 55);
    out->name.hash = km_hash(name, std::strlen(name));
    fake_log(std::string("entity_render_fake_create ") + name);
    switch (kind_of(out)) {
    case FAKE_TRANSFORM:
        // Built for real: the world's capacity as world setup gives it.
        transform_component_system_create(65535, out);
        break;
    case FAKE_ATTACH: {
        // Built for real; without an entity manager it has no family, locals or bones to follow.
        attach_component_system_create_info info{};
        info.capacity = 65535;
        attach_component_system_create(&info, out);
        break;
    }
    case FAKE_ANIM2D: {
        // The real system, empty: no archive and no blob, so no entity can be bound.
        anim2d_create_info info{};
        info.capacity = 0xFFFF;
        info.matrices_per_entity = 1;
        anim2d_component_system_create(&info, out);
        break;
    }
    case FAKE_MODEL: {
        // The real system, empty: no archive, no pipelines, so it draws nothing.
        model_system_config config{};
        config.capacity = 0xFFFF;
        config.view_count = MODEL_DRAW_LIST_COUNT;
        model_component_system_create(&config, out);
        break;
    }
    case FAKE_LIGHT:
        // The light system is real; until world creation makes it, this record has no context and
        // the light functions leave it alone.
        break;
    case FAKE_POSTFX: {
        // The real system, with the values world creation gives it.
        static const u32 bloom_steps[] = {0, 1, 2, 2, 3, 5};
        postfx_component_system_init init;
        std::memset(&init, 0, sizeof(init));
        init.switches = POSTFX_BLOOM | POSTFX_LIGHT_STREAKS;
        init.group_width = 8;
        init.group_height = 8;
        init.downsample_factor = 4;
        init.streak_count = 4;
        init.streak_iterations = 3;
        init.bloom_steps = bloom_steps;
        init.bloom_step_count = 6;
        init.preview_width = 256;
        init.preview_height = 256;
        postfx_component_system_create(&init, out);
        break;
    }
    case FAKE_SPRITE: {
        // Built for real; without archive, render thread or entity manager it holds no animations.
        sprite_animation_component_system_init init{};
        init.capacity = 65535;
        sprite_animation_component_system_create(&init, out);
        break;
    }
    case FAKE_DEBUGOBJECT:
        // Built for real; without the render context it draws nothing.
        debugobject_component_system_create(nullptr, 65535, out);
        break;
    case FAKE_NONE:
        break;
    }
}

void entity_render_fake_destroy(entity_component_system* record) {
    switch (kind_of(record)) {
    case FAKE_TRANSFORM:
        transform_component_system_destroy(record);
        break;
    case FAKE_ATTACH:
        attach_component_system_destroy(record);
        break;
    case FAKE_ANIM2D:
        anim2d_component_system_destroy(record);
        break;
    case FAKE_MODEL:
        model_component_system_destroy(record);
        break;
    case FAKE_LIGHT:
        break;
    case FAKE_POSTFX:
        postfx_component_system_destroy(record);
        break;
    case FAKE_SPRITE:
        sprite_animation_component_system_destroy(record);
        break;
    case FAKE_DEBUGOBJECT:
        debugobject_component_system_destroy(record);
        break;
    case FAKE_NONE:
        break;
    }
    record->context = nullptr;
}
