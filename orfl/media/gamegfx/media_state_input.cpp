// Window input of the media state: the input handling gets what it reads of the state.
#include "orfl/media/gamegfx/media_state.h"
#include "media/window_input.h"
#include "orfl/media/ui/selection.h"

void media_handle_screenshot_input(media_state* s, const bus_message* m) {
    const media_input_sources src{s->world_ready,          s->key_bindings, s->frame_handlers.data,
                                  s->frame_handlers.count, &s->camera,      &s->selection,
                                  selection_drag_update,   s->gfx_manager,  s->ui_manager};
    media_window_input_handle(&s->input, &src, m);
}
