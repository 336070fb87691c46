// The two buffers the pipelines reach by name. Apart from the system so that its own library
// needs none of the render resource lists.
#include "media/render_resources.h"
#include "orfl/media/entity_render/anim2d.h"

void anim2d_component_system_request_required_resources(const entity_component_system* system,
                                                        render_resource_requests* requests) {
    const anim2d_context* c = system != nullptr ? (const anim2d_context*)system->context : nullptr;
    if (c == nullptr || requests == nullptr) return;
    render_resource_requests_add_buffer(requests, c->bones_buffer_name.data(), c->bones_buffer);
    render_resource_requests_add_buffer(requests, c->offsets_buffer_name.data(), c->offsets_buffer);
}
