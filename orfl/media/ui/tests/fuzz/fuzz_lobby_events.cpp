// Lobby events as the network could send them: each 129-byte step is a message number (of the
// tether group, by its low bits) and the 128 payload bytes, applied to one lobby record.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "orfl/media/ui/lobby_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lobby_state lobby;
    lobby_state_init(&lobby);
    for (size_t at = 0; at < size; at += 129) {
        bus_message m{};
        m.message_id = TETHER_MSG_GROUP | (u32)(data[at] % 10);
        const size_t n = size - at - 1 < 128 ? size - at - 1 : 128;
        if (n != 0) std::memcpy(m.payload, data + at + 1, n);
        lobby_state_on_event(&lobby, &m);
        if (small_string_size(&lobby.lobby_name) > LOBBY_NAME_MAX || lobby.users.count > LOBBY_USERS_MAX)
            std::abort();
    }
    lobby_state_release(&lobby);
    return 0;
}
