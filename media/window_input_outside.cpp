// Input handling's call into the entity module, through the bound table.
#include "media/window_input.h"
#include "orfl/media/outside_api.h"

void media_input_commit(entity_manager* manager) {
    if (manager != nullptr) g_entity_api.entity_entity_manager_commit_pending(manager, 0);
}
