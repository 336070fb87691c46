// The online lobby as the networking module reports it on the bus: the lobby's id text, its
// members, its owner and the local user. The lobby property functions read the fields by
// position, so their order is fixed. There is a lobby exactly when owner is not 0.
#pragma once

#include "core/array.h"
#include "core/bus.h"
#include "core/small_string.h"
#include "km_sys/types.h"

struct lobby_state {
    small_string lobby_name; // empty when there is no lobby
    core_array<u64> users;   // member ids in arrival order; duplicates stand twice
    u64 owner;               // 0: no owner, hence no lobby
    u64 local_user;          // 0 while unknown
    // Behind the fields the lobby functions read: members dropped at the ceiling since the lobby
    // was last emptied (the drop is logged once).
    u32 dropped_members;
};

// Member additions beyond this many ids are dropped: the events come from the network.
constexpr u32 LOBBY_USERS_MAX = 4096;
// Lobby id texts longer than this many characters are cut.
constexpr u32 LOBBY_NAME_MAX = 59;

// Empty record: empty name in its inline form, no users' storage, owner and self 0.
void lobby_state_init(lobby_state* lobby);
// Frees the users' storage and a heap name; the record is left all zero.
void lobby_state_release(lobby_state* lobby);
// Applies one of the five lobby events of the tether group; true for those, false (and nothing
// read beyond the id) for every other message.
bool lobby_state_on_event(lobby_state* lobby, const bus_message* message);
