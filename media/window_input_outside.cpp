// Input handling's call into the entity module, through the bound table.
#include "api/outside_api.h"
#include "media/window_input.h"

void media_input_commit(entity_manager* manager) {
    if (manager != nullptr) g_entity_api.entity_entity_manager_commit_pending(manager, 0);
}
