// The tile system's model getters for its fuzz target: no model system runs there.
#include <cstring>

#include "orfl/media/entity_render/model.h"

void model_component_system_get_entity_model(model_component_system*, u16, u32 out[5], u8* layout) {
    std::memset(out, 0, 20);
    if (layout != nullptr) *layout = 0;
}
void model_component_system_get_model_buffers(model_component_system*, u32, u64*, u64*, const u64**, u64*) {}
