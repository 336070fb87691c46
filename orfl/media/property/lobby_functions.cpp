// Lobby functions: the multiplayer screens read the lobby record the networking messages keep up to
// date, and ask for a lobby to be created or left with a message on the core bus.
#include <cstring>

#include "api/messages.h"
#include "api/outside_api.h"
#include "core/bus.h"
#include "km_sys/format.h"
#include "orfl/media/property/media_property_part.h"
#include "orfl/media/ui/game_ui.h"
#include "orfl/media/base/gamegfx_support.h"
#include "orfl/media/property/media_results.h"
#include "orfl/media/property/property_handlers.h"
#include "orfl/media/base/property_value.h"

namespace {

// A lobby member value: a typed pointer whose 8-byte elements are the member ids themselves.
constexpr u32 LOBBY_MEMBER = 0x6066abdfu;
// The request's flag byte goes right after this field, at payload[60]. The name itself takes at
// most 59 bytes.
constexpr u64 LOBBY_NAME_FIELD = 60; // name bytes of the create request, terminator included

// Kinds compared, one by one, against the list of live endpoint kinds the main API hands back.
constexpr u32 ENDPOINT_STEAM = 2;
constexpr u32 ENDPOINT_EOS = 3;

// The call's user data is read as the lobby record itself. When it is null, every reader below
// falls back to zero, false or an empty text.
const lobby_state* lobby_of(const property_chain_call* call) {
    return (const lobby_state*)call->user_data;
}

// The value is cleared first, so type, type hash, count and payload are the only fields set. The
// single member id sits inline in the payload.
void write_member(property_value* result, u64 id) {
    *result = property_value{};
    result->type = PROPERTY_TYPED_POINTER;
    result->type_hash = LOBBY_MEMBER;
    result->count = 1;
    result->payload = id;
}

// The first member id of the self value; false (and a log line) for anything else.
bool self_member(const property_chain_call* call, u64* id) {
    const property_value* self = &call->self;
    *id = (u64)(uintptr_t)property_value_get_typed_pointer(self, LOBBY_MEMBER);
    // A single member carries its id inline, so any payload passes. A longer list must have a
    // non-null payload, since it then points at the 8-byte ids.
    return self->type == PROPERTY_TYPED_POINTER && self->type_hash == LOBBY_MEMBER && self->count > 0 &&
           (self->count == 1 || self->payload != 0);
}

// Id 0 stands for nobody: it never matches, so no lobby has no owner and no local user.
u64 member_is(property_chain_call* call, u64 lobby_state::*field) {
    // A call with no result slot does nothing. Every function here returns 0 scratch bytes.
    if (call->result == nullptr) return 0;
    const lobby_state* lobby = lobby_of(call);
    u64 id = 0;
    const bool member = self_member(call, &id);
    // Example: a self id of 0x5 and an owner of 0x5 give true. An owner of 0 with a self of 0
    // gives false, because id 0 is refused.
    media_result_bool(call->result, member && lobby != nullptr && id != 0 && id == lobby->*field);
    return 0;
}

u64 member_of(property_chain_call* call, u64 lobby_state::*field) {
    if (call->result == nullptr) return 0;
    const lobby_state* lobby = lobby_of(call);
    // With no lobby the member is 0, which member_is never matches.
    write_member(call->result, lobby != nullptr ? lobby->*field : 0);
    return 0;
}

bool any_endpoint(const property_chain_call* call, u32 kind) {
    const media_property_part* state = (const media_property_part*)call->user_data;
    // Without the main API entry, or without state, the answer is false. The API is not called.
    if (state == nullptr || g_main_api.main_main_get_live_endpoints == nullptr) return false;
    const u32* kinds = nullptr;
    const u64 count = g_main_api.main_main_get_live_endpoints((game_main*)state->main_handle, &kinds);
    // The reported count is used only when a list came back.
    if (kinds == nullptr) return false;
    for (u64 i = 0; i < count; ++i) {
        if (kinds[i] == kind) return true;
    }
    return false;
}

void copy_self(property_chain_call* call) {
    // The self value passes through unchanged, so a chain can keep going after a request.
    if (call->result != nullptr) *call->result = call->self;
}

} // namespace

u64 property_fn_HAS_LOBBY(property_chain_call* call) {
    if (call->result == nullptr) return 0;
    const lobby_state* lobby = lobby_of(call);
    // The lobby counts as present only while it has a nonzero owner.
    media_result_bool(call->result, lobby != nullptr && lobby->owner != 0);
    return 0;
}

u64 property_fn_LOBBY_NAME(property_chain_call* call) {
    if (call->result == nullptr) return 0;
    const lobby_state* lobby = lobby_of(call);
    *call->result = property_value{};
    call->result->type = PROPERTY_TEXT;
    call->result->count = 1;
    // The text points into the lobby record's own small string, so it lives only as long as that
    // record keeps the name.
    call->result->payload = (u64)(uintptr_t)(lobby != nullptr ? small_string_cstr(&lobby->lobby_name) : "");
    return 0;
}

u64 property_fn_LOBBY_USERS(property_chain_call* call) {
    if (call->result == nullptr) return 0;
    const lobby_state* lobby = lobby_of(call);
    write_member(call->result, 0);
    // A missing users array counts as no users, even when a lobby exists.
    const u32 count = lobby != nullptr && lobby->users.data != nullptr ? lobby->users.count : 0;
    // A value counts at most 65535 elements.
    call->result->count = (u16)(count > 0xFFFF ? 0xFFFF : count);
    // This is the layout self_member expects: one id inline, or a pointer to the ids. Reaching
    // this branch implies a lobby, since the count is nonzero only with one.
    if (count == 1) {
        call->result->payload = lobby->users.data[0];
    } else {
        call->result->payload = lobby != nullptr ? (u64)(uintptr_t)lobby->users.data : 0;
    }
    return 0;
}

u64 property_fn_LOBBY_SELF(property_chain_call* call) {
    return member_of(call, &lobby_state::local_user);
}
u64 property_fn_LOBBY_OWNER(property_chain_call* call) {
    return member_of(call, &lobby_state::owner);
}
u64 property_fn_IS_SELF(property_chain_call* call) {
    return member_is(call, &lobby_state::local_user);
}
u64 property_fn_IS_OWNER(property_chain_call* call) {
    return member_is(call, &lobby_state::owner);
}

u64 property_fn_NAME_LOBBY(property_chain_call* call) {
    if (call->result == nullptr) return 0;
    u64 id = 0;
    // Anything but a lobby member, or a call with no scratch, gives none.
    if (!self_member(call, &id) || call->scratch == nullptr || call->scratch_capacity == 0) {
        media_result_none(call->result);
        return 0;
    }
    char text[24];
    // The 24 bytes hold "0x", up to 16 hex digits and the terminator.
    sys_snprintf(text, sizeof(text), "0x%lx", id);
    text[sizeof(text) - 1] = '\0';
    u64 length = std::strlen(text);
    // Example: id 0x1a2b gives "0x1a2b" and returns 7. With a scratch capacity of 4, only "0x1" is
    // kept and the call returns 4.
    if (length > call->scratch_capacity - 1) length = call->scratch_capacity - 1;
    char* out = (char*)call->scratch;
    std::memcpy(out, text, length);
    out[length] = '\0';
    *call->result = property_value{};
    call->result->type = PROPERTY_TEXT;
    call->result->count = 1;
    call->result->payload = (u64)(uintptr_t)out;
    // The bytes used, terminator included, are reported so the scratch is not reused under the
    // text.
    return length + 1;
}

// Only a request: the lobby shows once the networking module reports it back.
u64 property_fn_TETHER_LOBBY_CREATE(property_chain_call* call) {
    const char* name = nullptr;
    u8 flag = 0;
    if (call->args != nullptr && call->arg_count > 0) name = property_value_get_string(&call->args[0]);
    // Only the low payload byte is tested, so a payload of 0x100 reads as no flag.
    if (call->args != nullptr && call->arg_count > 1) flag = (u8)(call->args[1].payload & 0xFF) != 0;
    bus_message message;
    // Zeroing the message leaves the copied name terminated and every unused payload byte zero.
    std::memset(&message, 0, sizeof(message));
    message.message_id = TETHER_MSG_LOBBY_CREATE_REQUESTED;
    if (name != nullptr) {
        u64 length = 0;
        // At most 59 bytes are copied, so payload[59] stays zero. A 70-byte name keeps its first
        // 59.
        while (length < LOBBY_NAME_FIELD - 1 && name[length] != '\0')
            ++length;
        std::memcpy(message.payload, name, length);
    }
    message.payload[LOBBY_NAME_FIELD] = flag;
    gamegfx_post(&message);
    copy_self(call);
    return 0;
}

u64 property_fn_TETHER_LOBBY_DESTROY(property_chain_call* call) {
    bus_message message;
    std::memset(&message, 0, sizeof(message));
    // A leave request carries nothing but its message id.
    message.message_id = TETHER_MSG_LOBBY_DESTROY_REQUESTED;
    gamegfx_post(&message);
    copy_self(call);
    return 0;
}

u64 property_fn_IS_ENDPOINT_STEAM(property_chain_call* call) {
    // The answer is false when no live endpoint of that kind is reported.
    if (call->result != nullptr) media_result_bool(call->result, any_endpoint(call, ENDPOINT_STEAM));
    return 0;
}
u64 property_fn_IS_ENDPOINT_EOS(property_chain_call* call) {
    if (call->result != nullptr) media_result_bool(call->result, any_endpoint(call, ENDPOINT_EOS));
    return 0;
}
