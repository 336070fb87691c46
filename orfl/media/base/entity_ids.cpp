#include "orfl/media/base/entity_ids.h"

u16 gsync_gfx_of(const media_base_part* state, u16 game_id) {
    // The map has no entry for 0xFFFF: it is sized to the id space.
    if (game_id >= ENTITY_ID_SPACE) return 0;
    return gsync_gfx_of(state->gfx_by_game, game_id);
}
