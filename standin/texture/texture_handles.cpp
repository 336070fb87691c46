// The 16-bit handle forms of the texture stand-in's data textures, over its index forms: a texture
// whose index does not fit 16 bits is given back at once and reported as none.
#include "api/outside_types.h"
#include "km_sys/types.h"

extern "C" u32 texture_texture_manager_load_texture_raw_from_data(texture_manager* manager,
                                                                  const void* header, const char* name);
extern "C" void texture_texture_manager_unload_texture_raw(texture_manager* manager, u32 index);

KM_EXPORT u16 texture_texture_manager_load_texture_from_data(texture_manager* manager, const void* record,
                                                             const char* name) {
    const u32 index = texture_texture_manager_load_texture_raw_from_data(manager, record, name);
    if (index <= 0xFFFF) return (u16)index;
    texture_texture_manager_unload_texture_raw(manager, index);
    return 0;
}

KM_EXPORT void texture_texture_manager_unload_texture(texture_manager* manager, u16 handle) {
    texture_texture_manager_unload_texture_raw(manager, handle);
}
