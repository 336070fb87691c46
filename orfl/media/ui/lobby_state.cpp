// The lobby record, kept from the tether group's lobby events. The payloads come from the
// network through tether, so the id text is read only inside its 60-byte field and the member
// list has a ceiling.
#include "orfl/media/ui/lobby_state.h"

#include <cstring>

#include "api/messages.h"
#include "km_sys/print.h"

namespace {

u64 payload_id(const bus_message* message) {
    u64 id;
    std::memcpy(&id, message->payload, sizeof id);
    return id;
}

void set_name(lobby_state* lobby, const u8* payload) {
    char name[LOBBY_NAME_MAX + 1];
    u32 n = 0;
    while (n < LOBBY_NAME_MAX && payload[n] != 0) {
        name[n] = (char)payload[n];
        ++n;
    }
    name[n] = 0;
    small_string_assign_range(&lobby->lobby_name, name, n + 1);
}

void empty_lobby(lobby_state* lobby) {
    // Both forms keep their storage for the next lobby.
    if (small_string_is_heap(&lobby->lobby_name)) {
        lobby->lobby_name.heap.length = 1;
        lobby->lobby_name.heap.data[0] = 0;
    } else {
        lobby->lobby_name.small.length = 1;
        lobby->lobby_name.small.text[0] = 0;
    }
    lobby->users.count = 0;
    lobby->owner = 0;
    lobby->local_user = 0;
    lobby->dropped_members = 0;
}

void add_member(lobby_state* lobby, u64 id, u8 is_self) {
    if (lobby->users.count >= LOBBY_USERS_MAX) {
        // Said once per full list, not once per dropped event.
        if (lobby->dropped_members == 0)
            KM_LOG("PLAYFRONT", "PLAYFRONT", "Lobby member list full (%u ids): further members dropped\n",
                   LOBBY_USERS_MAX);
        if (lobby->dropped_members != 0xFFFFFFFFu) lobby->dropped_members++;
    } else {
        core_array_push(&lobby->users, id);
    }
    if (is_self != 0) lobby->local_user = id;
}

void remove_member(lobby_state* lobby, u64 id) {
    u32 i = 0;
    while (i < lobby->users.count) {
        if (lobby->users.data[i] != id) {
            ++i;
            continue;
        }
        lobby->users.data[i] = lobby->users.data[lobby->users.count - 1];
        lobby->users.count--;
    }
}

} // namespace

void lobby_state_init(lobby_state* lobby) {
    std::memset((void*)lobby, 0, sizeof(*lobby));
    small_string_init(&lobby->lobby_name);
}

void lobby_state_release(lobby_state* lobby) {
    small_string_destroy(&lobby->lobby_name);
    array_free(&lobby->users);
    lobby->owner = 0;
    lobby->local_user = 0;
}

bool lobby_state_on_event(lobby_state* lobby, const bus_message* message) {
    if (lobby == nullptr || message == nullptr) return false;
    switch (message->message_id) {
    case TETHER_MSG_LOBBY_ENTERED:
        set_name(lobby, message->payload);
        return true;
    case TETHER_MSG_LOBBY_DESTROYED:
        empty_lobby(lobby);
        return true;
    case TETHER_MSG_MEMBER_ADDED:
        add_member(lobby, payload_id(message), message->payload[8]);
        return true;
    case TETHER_MSG_MEMBER_REMOVED:
        remove_member(lobby, payload_id(message));
        return true;
    case TETHER_MSG_OWNER_CHANGED:
        lobby->owner = payload_id(message);
        return true;
    default:
        return false;
    }
}
