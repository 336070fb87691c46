// Peer-to-peer messages: cut into packets of at most 1024 bytes on the object's socket, joined
// again on receipt in one reused buffer. Packets come from outside: every one is checked against
// the message it claims to belong to before its bytes count, and a bad one is dropped and logged.
#include <cstring>

#include "km_sys/memory.h"
#include "km_sys/print.h"
#include "tether/tether_internal.h"

namespace {

i32 tether_map_reliability(i32 reliability) {
    switch (reliability) {
    case TETHER_RELIABLE_UNORDERED:
        return EOS_PR_ReliableUnordered;
    case TETHER_RELIABLE_ORDERED:
        return EOS_PR_ReliableOrdered;
    default:
        return EOS_PR_UnreliableUnordered;
    }
}

u32 tether_read_length(const u8* data) {
    u32 length;
    std::memcpy(&length, data + 4, sizeof length);
    return length;
}

u32 tether_min(u32 a, u32 b) {
    return a < b ? a : b;
}

// Byte-wise comparison of the terminated names; the whole fixed field first, since both sides
// normally fill it the same way.
bool tether_same_socket(const EOS_P2P_SocketId& a, const EOS_P2P_SocketId& b) {
    u64 differ = (u8)(a.SocketName[32] ^ b.SocketName[32]);
    for (u32 i = 0; i < 32; i += 8) {
        u64 x, y;
        std::memcpy(&x, a.SocketName + i, sizeof x);
        std::memcpy(&y, b.SocketName + i, sizeof y);
        differ |= x ^ y;
    }
    return differ == 0 || std::strcmp(a.SocketName, b.SocketName) == 0;
}

void tether_drop(const char* why, EOS_ProductUserId peer, u32 size) {
    KM_LOG("TETHER", "TETHER", "dropped a packet of %u bytes from %lx: %s\n", size, (u64)(uintptr_t)peer,
           why);
}

} // namespace

bool tether_receive_buffer_resize(tether_receive_buffer* buffer, u32 n) {
    if (n > buffer->capacity) {
        u64 capacity = buffer->capacity == 0 ? 8 : (u64)buffer->capacity * 4;
        if (capacity < n) capacity = n;
        if (capacity > 0xFFFFFFFFull) capacity = 0xFFFFFFFFull;
        // One byte more than the capacity: a full middle packet is received with room for one byte
        // past it, by which a longer packet shows (see tether_tether_recv). The bytes start on a cache
        // line, as the packets the service copies in do, so each copy runs on whole lines.
        void* storage = sys_malloc(capacity + 1 + TETHER_RECEIVE_ALIGN - 1);
        if (!storage) return false;
        auto* data = reinterpret_cast<u8*>(((uintptr_t)storage + TETHER_RECEIVE_ALIGN - 1) &
                                           ~(uintptr_t)(TETHER_RECEIVE_ALIGN - 1));
        if (buffer->length) std::memcpy(data, buffer->data, buffer->length);
        sys_free(buffer->storage);
        buffer->storage = storage;
        buffer->data = data;
        buffer->capacity = (u32)capacity;
    }
    // No zero fill: a message is delivered only once packets have written every byte of it.
    buffer->length = n;
    return true;
}

void tether_tether_send(tether_handle* handle, const tether_message* message) {
    tether_eos_context* context = handle->eos;
    if (!context || !context->platform || !message || !message->data) return;
    const u32 length = tether_read_length(message->data);
    if (length < TETHER_MESSAGE_HEADER_BYTES || length > TETHER_MESSAGE_MAX_BYTES) {
        KM_LOG("TETHER", "TETHER", "message of %u bytes not sent: a message holds 8 to %u bytes\n", length,
               TETHER_MESSAGE_MAX_BYTES);
        return;
    }
    tether_lobby* lobby = context->active_lobby;
    if (!message->target && !lobby) return;

    EOS_P2P_SendPacketOptions options{};
    options.ApiVersion = EOS_P2P_SENDPACKET_API_LATEST;
    options.LocalUserId = context->local_user;
    options.SocketId = &context->socket_id;
    options.Channel = message->channel;
    options.bAllowDelayedDelivery = 1;
    options.Reliability = tether_map_reliability(message->reliability);
    for (u32 offset = 0; offset < length; offset += TETHER_PACKET_BYTES) {
        options.Data = message->data + offset;
        options.DataLengthBytes = tether_min(length - offset, TETHER_PACKET_BYTES);
        if (message->target) {
            options.RemoteUserId = message->target;
            EOS_P2P_SendPacket(context->p2p_interface, &options);
            continue;
        }
        for (u32 i = 0; i < lobby->members.count; ++i) {
            EOS_ProductUserId member = lobby->members.data[i];
            if (member == context->local_user) continue;
            options.RemoteUserId = member;
            EOS_P2P_SendPacket(context->p2p_interface, &options);
        }
    }
}

i32 tether_tether_recv(tether_handle* handle, tether_received_message* out) {
    out->data = nullptr;
    out->channel = 0;
    out->sender = nullptr;
    tether_eos_context* context = handle->eos;
    if (!context || !context->platform) return EOS_NotFound;
    tether_receive_buffer* buffer = &context->receive_buffer;

    EOS_P2P_GetNextReceivedPacketSizeOptions size_options{};
    size_options.ApiVersion = EOS_P2P_GETNEXTRECEIVEDPACKETSIZE_API_LATEST;
    size_options.LocalUserId = context->local_user;
    size_options.RequestedChannel = nullptr;
    EOS_P2P_ReceivePacketOptions options{};
    options.ApiVersion = EOS_P2P_RECEIVEPACKET_API_LATEST;
    options.LocalUserId = context->local_user;
    options.RequestedChannel = nullptr;
    u8 scratch[TETHER_PACKET_BYTES];
    EOS_P2P_SocketId socket{};
    // The sender whose membership this call has already seen: members change only in a tick.
    EOS_ProductUserId member_seen = nullptr;

    for (;;) {
        u32 size = 0;
        u8* destination;
        // A full middle packet of the message under way is received straight into its place without
        // asking its size first: with room for one byte more, a longer packet shows by that byte (the
        // storage holds one byte past its capacity), so nothing lands past the storage.
        const bool middle = buffer->received > 0 && buffer->length - buffer->received >= TETHER_PACKET_BYTES;
        if (middle) {
            destination = buffer->data + buffer->received;
            options.MaxDataSizeBytes = TETHER_PACKET_BYTES + 1;
        } else {
            const EOS_EResult query =
                EOS_P2P_GetNextReceivedPacketSize(context->p2p_interface, &size_options, &size);
            if (query != EOS_Success) return query; // EOS_NotFound: nothing waiting; a partial message stays
            // Where the packet goes: straight into its place when it fits the message under way (or
            // starts a message), else aside, so no packet is ever written past the message.
            if (size > TETHER_PACKET_BYTES) {
                destination = scratch;
                options.MaxDataSizeBytes = TETHER_PACKET_BYTES;
            } else if (buffer->received > 0) {
                const bool fits = size <= buffer->length - buffer->received;
                destination = fits ? buffer->data + buffer->received : scratch;
                options.MaxDataSizeBytes = size;
            } else {
                if (!tether_receive_buffer_resize(buffer, size)) return EOS_LimitExceeded;
                destination = buffer->data;
                options.MaxDataSizeBytes = size;
            }
        }
        EOS_ProductUserId peer = nullptr;
        u8 channel = 0;
        u32 written = 0;
        const EOS_EResult result = EOS_P2P_ReceivePacket(context->p2p_interface, &options, &peer, &socket,
                                                         &channel, destination, &written);
        if (result != EOS_Success) return result; // EOS_NotFound here too when nothing was waiting
        if (written > options.MaxDataSizeBytes) written = options.MaxDataSizeBytes;
        if (middle) size = written; // TETHER_PACKET_BYTES + 1 for any longer packet
        socket.SocketName[sizeof socket.SocketName - 1] = 0;

        // Traffic of another socket is not ours: it ends the call and its bytes are overwritten.
        if (!tether_same_socket(socket, context->socket_id)) return EOS_Success;

        if (!peer || (peer != member_seen &&
                      (!context->active_lobby || !tether_lobby_has_member(context->active_lobby, peer)))) {
            tether_drop("the sender is not a member of the lobby", peer, size);
            continue;
        }
        member_seen = peer;
        if (size > TETHER_PACKET_BYTES) {
            tether_drop("longer than a packet", peer, size);
            if (buffer->received > 0 && peer == context->message_sender) buffer->received = 0;
            continue;
        }

        if (buffer->received > 0) {
            if (peer == context->message_sender) {
                const u32 expected = tether_min(buffer->length - buffer->received, TETHER_PACKET_BYTES);
                if (destination == scratch || written != expected) {
                    tether_drop("its size does not match the message under way, which is dropped too", peer,
                                size);
                    buffer->received = 0;
                    continue;
                }
                buffer->received += written;
                if (buffer->received == buffer->length) {
                    out->data = buffer->data;
                    out->channel = channel;
                    out->sender = peer;
                    buffer->received = 0;
                    context->message_sender = nullptr;
                    return EOS_Success;
                }
                continue;
            }
            // Another member starts a message: the one under way never finished and is given up, and
            // this packet is taken as the start of the new message.
            KM_LOG("TETHER", "TETHER", "gave up an incomplete message of %u bytes from %lx\n", buffer->length,
                   (u64)(uintptr_t)context->message_sender);
            buffer->received = 0;
            if (destination != scratch) {
                std::memmove(buffer->data, destination, written);
                buffer->length = written;
            } else {
                if (!tether_receive_buffer_resize(buffer, written)) continue;
                std::memcpy(buffer->data, scratch, written);
            }
        } else if (written < buffer->length) {
            buffer->length = written;
        }

        // The first packet of a message: it carries the total length.
        if (written < TETHER_MESSAGE_HEADER_BYTES) {
            tether_drop("too short to start a message", peer, size);
            continue;
        }
        // A stated total not larger than the packet makes the packet a whole message of its own size.
        const u32 total = tether_read_length(buffer->data);
        if (total > TETHER_MESSAGE_MAX_BYTES || (total > written && written != TETHER_PACKET_BYTES)) {
            tether_drop("its message length is not possible", peer, size);
            continue;
        }
        if (total > written) {
            if (!tether_receive_buffer_resize(buffer, total)) {
                tether_drop("no memory for its message", peer, size);
                continue;
            }
            buffer->received = written;
            context->message_sender = peer;
            continue;
        }
        out->data = buffer->data;
        out->channel = channel;
        out->sender = peer;
        return EOS_Success;
    }
}
