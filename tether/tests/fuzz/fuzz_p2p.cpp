// Peer-to-peer packet sequences at a receiver, through the SDK stand-in: raw packets from lobby
// members, from a non-member, from the receiver itself and on another socket (sent through the
// service), from no one (injected), mixed with real messages sent by two members. Every sender's bytes carry
// its own mark (the top two bits), so a delivered message shows whether bytes of two senders were joined.
// Only the length field (bytes 4-7 of each packet-sized piece) is free of marks.
//
// The input is a list of steps: a raw packet, a real message, receiving, or making the next
// service call fail.
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/core.h"
#include "km_sys/tests/fuzz/fuzz_check.h"
#include "tether/tether_internal.h"

namespace {

enum mark : u8 { MARK_SELF = 0, MARK_A = 1, MARK_C = 2, MARK_FOREIGN = 3 };

struct world {
    core_context context;
    tether_handle* a;
    tether_handle* b; // the receiver
    tether_handle* c;
    tether_handle* x; // logged in, not in the lobby
    EOS_ProductUserId user_a, user_b, user_c, user_x;
};
world* g_world = nullptr;

const char* const k_socket = "1x2x0Game";

tether_handle* create_logged_in(const char* account, EOS_ProductUserId* user) {
    tether_config config{"Game", "1.2.0", "product", "sandbox", "deployment", "client", "secret"};
    tether_handle* handle = tether_tether_create(&config);
    FUZZ_CHECK(handle != nullptr, "no tether object");
    tether_tether_set_eos_product_user_id(handle, TETHER_CREDENTIAL_EPIC_TOKEN,
                                          reinterpret_cast<const u8*>(account), 0);
    *user = handle->eos->local_user;
    FUZZ_CHECK(*user != nullptr, "no user for %s", account);
    return handle;
}

void set_up() {
    g_world = new world{};
    core_context_init(&g_world->context);
    g_core = &g_world->context;
    world& w = *g_world;
    w.a = create_logged_in("fuzz-a", &w.user_a);
    w.b = create_logged_in("fuzz-b", &w.user_b);
    w.c = create_logged_in("fuzz-c", &w.user_c);
    w.x = create_logged_in("fuzz-x", &w.user_x);
    tether_lobby_request request{};
    std::strcpy(request.lobby_id, "fuzz");
    request.tether = w.a;
    FUZZ_CHECK(tether_lobby_create(&request) != nullptr, "no lobby");
    request.tether = w.b;
    FUZZ_CHECK(tether_lobby_join(&request) != nullptr, "b cannot join");
    request.tether = w.c;
    FUZZ_CHECK(tether_lobby_join(&request) != nullptr, "c cannot join");
    tether_tether_update(w.a);
    tether_tether_update(w.b);
    standin_eos_reset();
    FUZZ_CHECK(tether_tether_get_active_lobby(w.b)->members.count == 3, "the receiver sees %u members",
               tether_tether_get_active_lobby(w.b)->members.count);
}

u8 marked(u8 mark, u32 value) {
    return u8(mark << 6 | (value & 0x3F));
}

u8 mark_of(EOS_ProductUserId sender) {
    const world& w = *g_world;
    if (sender == w.user_a) return MARK_A;
    if (sender == w.user_c) return MARK_C;
    if (sender == w.user_b) return MARK_SELF;
    return MARK_FOREIGN;
}

// A message or packet body: marked bytes from a seed, the length field written as given.
std::vector<u8> marked_bytes(u8 mark, u32 size, u32 seed, bool with_length, u32 length) {
    std::vector<u8> bytes(size);
    for (u32 i = 0; i < size; ++i)
        bytes[i] = marked(mark, seed + i * 7 + (i >> 6));
    if (with_length && size >= 8) std::memcpy(bytes.data() + 4, &length, 4);
    return bytes;
}

struct reader {
    const u8* data;
    size_t size;
    size_t at = 0;
    bool done() const { return at >= size; }
    u8 byte() { return at < size ? data[at++] : 0; }
    u16 half() { return u16(byte() | byte() << 8); }
};

// Receives once at b and checks what was delivered. Returns the service's result.
EOS_EResult receive(std::vector<std::vector<u8>>* delivered) {
    const world& w = *g_world;
    tether_received_message out{};
    const EOS_EResult result = EOS_EResult(tether_tether_recv(w.b, &out));
    if (!out.data) return result;
    FUZZ_CHECK(out.sender == w.user_a || out.sender == w.user_b || out.sender == w.user_c,
               "a message delivered from %p, who is not in the lobby", (void*)out.sender);
    // The message's size is the buffer's: its stated total, or the size of a first packet that
    // states no more than itself.
    const u32 length = w.b->eos->receive_buffer.length;
    u32 stated;
    std::memcpy(&stated, out.data + 4, 4);
    FUZZ_CHECK(length >= TETHER_MESSAGE_HEADER_BYTES && length <= TETHER_MESSAGE_MAX_BYTES,
               "a message of %u bytes delivered", length);
    FUZZ_CHECK(stated == length || (stated < length && length <= TETHER_PACKET_BYTES),
               "a message of %u bytes delivered that states %u", length, stated);
    const u8 mark = mark_of(out.sender);
    for (u32 p = 0; p < length; ++p) {
        if (p % TETHER_PACKET_BYTES >= 4 && p % TETHER_PACKET_BYTES < 8) continue;
        FUZZ_CHECK(out.data[p] >> 6 == mark, "byte %u of a %u-byte message from sender %u carries mark %u", p,
                   length, mark, out.data[p] >> 6);
    }
    delivered->emplace_back(out.data, out.data + length);
    return result;
}

// Receives until nothing is waiting.
void drain(std::vector<std::vector<u8>>* delivered) {
    for (int i = 0; i < 100000; ++i)
        if (receive(delivered) == EOS_NotFound) return;
    FUZZ_CHECK(false, "receiving never ends");
}

// A complete 8-byte message sent by c to b. Sent, not injected: the stand-in reuses the queues of
// sent packets, while each injected batch costs a new one.
std::vector<u8> send_small_message_from_c(u32 seed) {
    std::vector<u8> message = marked_bytes(MARK_C, 8, seed, true, 8);
    tether_message m{message.data(), 0, TETHER_RELIABLE_ORDERED, g_world->user_b};
    tether_tether_send(g_world->c, &m);
    tether_tether_update(g_world->c);
    return message;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // The stand-in keeps the queue of every injected batch of packets for reuse and never reuses
    // it: memory grows with every input that injects, and libFuzzer would look for a leak after
    // each.
    fuzz_add_flag(argc, argv, "-detect_leaks=0");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!g_world) set_up();
    const world& w = *g_world;
    // Whatever the last input left half-received is given up.
    std::vector<std::vector<u8>> delivered;
    send_small_message_from_c(1);
    drain(&delivered);
    delivered.clear();

    std::vector<std::vector<u8>> sent; // real messages to b, in order
    bool only_real = true;             // nothing injected, no call failed
    reader in{data, size};
    for (int step = 0; step < 64 && !in.done(); ++step) {
        const u8 op = in.byte();
        switch (op % 4) {
        case 0: { // a raw packet to b, through the service or (from no one) injected
            const u8 who = in.byte();
            const u32 packet_size = in.half() % (STANDIN_EOS_MAX_PACKET_BYTES + 1);
            const u32 length = (who & 0x80) ? u32(in.half()) << (in.byte() % 16) : in.half();
            const u8 seed = in.byte();
            const bool other_socket = (who & 0x40) != 0;
            tether_handle* senders[4] = {w.a, w.c, w.b, w.x};
            tether_handle* sender = who % 5 < 4 ? senders[who % 5] : nullptr;
            const u8 mark = other_socket || !sender ? MARK_FOREIGN : mark_of(sender->eos->local_user);
            const std::vector<u8> bytes = marked_bytes(mark, packet_size, seed, (who & 0x20) == 0, length);
            EOS_P2P_SocketId socket{1, {}};
            std::strcpy(socket.SocketName, other_socket ? "0x0x0Other" : k_socket);
            if (sender) {
                EOS_P2P_SendPacketOptions options{};
                options.ApiVersion = EOS_P2P_SENDPACKET_API_LATEST;
                options.LocalUserId = sender->eos->local_user;
                options.RemoteUserId = w.user_b;
                options.SocketId = &socket;
                options.Channel = who & 3;
                options.DataLengthBytes = packet_size;
                options.Data = bytes.data();
                options.Reliability = EOS_PR_ReliableOrdered;
                FUZZ_CHECK(EOS_P2P_SendPacket(sender->eos->p2p_interface, &options) == EOS_Success,
                           "the service refused a packet");
                tether_tether_update(sender);
            } else {
                standin_eos_inject_packet(w.user_b, nullptr, socket.SocketName, who & 3, bytes.data(),
                                          packet_size);
            }
            only_real = false;
            break;
        }
        case 1: { // a real message from a or c, to b alone or to every member
            const bool from_c = op & 0x10;
            const u32 length = TETHER_MESSAGE_HEADER_BYTES + in.half() % 6000;
            const std::vector<u8> message =
                marked_bytes(from_c ? MARK_C : MARK_A, length, in.byte(), true, length);
            tether_message m{message.data(), u8(op >> 5), TETHER_RELIABLE_ORDERED,
                             (op & 0x20) ? nullptr : w.user_b};
            tether_handle* sender = from_c ? w.c : w.a;
            tether_tether_send(sender, &m);
            tether_tether_update(sender);
            sent.push_back(message);
            break;
        }
        case 2: // receive
            for (u8 k = 0, n = 1 + in.byte() % 4; k < n; ++k)
                receive(&delivered);
            break;
        default: // the next service call fails
            if (op & 0x10)
                standin_eos_fail_next_size_query(EOS_NoConnection);
            else
                standin_eos_fail_next_receive(EOS_NoConnection);
            only_real = false;
            break;
        }
    }
    drain(&delivered);

    // Real messages alone all arrive whole and in order.
    if (only_real) {
        FUZZ_CHECK(delivered == sent, "%zu messages sent, %zu delivered (or changed)", sent.size(),
                   delivered.size());
        FUZZ_CHECK(standin_eos_pending_packets(w.user_b) == 0, "packets left waiting");
    }

    // After whatever came before, a good message still arrives: the first one may only end what
    // was under way, the second is delivered.
    for (u32 attempt = 0; attempt < 2; ++attempt) {
        delivered.clear();
        const std::vector<u8> closing = send_small_message_from_c(2 + attempt);
        drain(&delivered);
        if (attempt == 1)
            FUZZ_CHECK(delivered.size() == 1 && delivered[0] == closing,
                       "a good message after the input was lost");
    }
    // Broadcasts also reached a and c: their queues are emptied for the next input.
    for (tether_handle* member : {w.a, w.c}) {
        tether_received_message out{};
        for (int i = 0; i < 100000 && tether_tether_recv(member, &out) != EOS_NotFound; ++i) {
        }
        FUZZ_CHECK(standin_eos_pending_packets(member->eos->local_user) == 0, "a member's queue not emptied");
    }
    return 0;
}
