// The lists a system fills when asked for the render resources its shaders reach by name. Kept
// apart from the gathering, so a system's own library links without every other system's hooks.
#include <cstring>

#include "media/render_resources.h"

void render_resource_requests_add_buffer(render_resource_requests* requests, const char* name, u64 handle) {
    render_resource_entry e;
    small_string_init_cstr(&e.name, name);
    e.handle = handle;
    // The array takes the entry's bytes; the name's heap block now belongs to the list.
    core_array_reserve(&requests->buffers, requests->buffers.count + 1);
    std::memcpy((void*)&requests->buffers.data[requests->buffers.count], &e, sizeof(e));
    requests->buffers.count++;
}

void render_resource_requests_add_image(render_resource_requests* requests, const char* name, u64 handle,
                                        u64 element) {
    render_image_entry e;
    small_string_init_cstr(&e.name, name);
    e.handle = handle;
    e.element = element;
    core_array_reserve(&requests->images, requests->images.count + 1);
    std::memcpy((void*)&requests->images.data[requests->images.count], &e, sizeof(e));
    requests->images.count++;
}

void render_resource_requests_destroy(render_resource_requests* requests) {
    for (u32 i = 0; i < requests->images.count; ++i)
        small_string_destroy(&requests->images.data[i].name);
    requests->images.count = 0;
    array_free(&requests->images);
    for (u32 i = 0; i < requests->buffers.count; ++i)
        small_string_destroy(&requests->buffers.data[i].name);
    requests->buffers.count = 0;
    array_free(&requests->buffers);
}
