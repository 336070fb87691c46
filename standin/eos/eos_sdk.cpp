// In-process backend of the online-services stand-in: users, lobbies, members and packet queues
// shared by every platform of the process. One lock guards the backend; completions and notices
// are queued per platform and run, without the lock, inside that platform's tick.
#include "standin/eos/eos_sdk.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

// The three interface handles live inside EOS_PlatformHandle and each holds only a back-pointer to
// it. Every interface call reaches its platform through that one field.
struct EOS_P2PHandle {
    EOS_PlatformHandle* platform;
};
struct EOS_ConnectHandle {
    EOS_PlatformHandle* platform;
};
struct EOS_LobbyHandle {
    EOS_PlatformHandle* platform;
};

namespace {

// The bytes first and cache-line aligned: packets are copied in and out whole.
struct packet {
    // Payload buffer. Only the first size bytes mean anything, and SendPacket and the inject hook
    // reject sizes above STANDIN_EOS_MAX_PACKET_BYTES, so the data always fits.
    alignas(64) uint8_t data[STANDIN_EOS_MAX_PACKET_BYTES];
    EOS_ProductUserId from;
    // 32 name characters plus a terminating zero. Every writer leaves the last byte zero.
    char socket_name[33];
    uint8_t channel;
    // Bytes of data in use, from zero up to STANDIN_EOS_MAX_PACKET_BYTES.
    uint32_t size;
};

// First-in first-out queue of packets in reused slots (a power of two of them): a steady stream
// allocates nothing.
struct packet_ring {
    std::unique_ptr<packet[]> slots;
    // Slots are indexed with & mask instead of a modulo. This works because the capacity is always
    // a power of two: 64, then 128, 256 and so on.
    size_t mask = 0; // slots - 1, when there are slots
    // Slot index of the oldest queued packet.
    size_t head = 0;
    // Number of queued packets. They sit at head, head+1, and onward, wrapping through mask.
    size_t count = 0;
    // While set, standin_eos_inject_packet appends to this queue instead of starting a new one.
    // Delivery clears it, so injected packets never land in a queue that came from an outbox.
    bool injected = false; // filled by a test hook

    // Zero before the first push, which makes the first push always call grow.
    size_t capacity() const { return slots ? mask + 1 : 0; }
    // Returns the new tail slot for the caller to fill; the slot keeps stale contents until the
    // caller overwrites them. Example: mask 63, head 60, count 10 gives slot (60+10) & 63 = 6.
    packet* push() {
        if (count == capacity()) grow();
        packet* slot = &slots[(head + count) & mask];
        ++count;
        return slot;
    }
    // Doubles the capacity, starting at 64, and copies the queued packets in order to slots
    // 0..count-1, so head restarts at 0. Example: a full 64-slot ring with head 10 moves old slots
    // 10..63 and then 0..9 into new slots 0..63 of 128.
    __attribute__((noinline)) void grow() {
        const size_t n = slots ? (mask + 1) * 2 : 64;
        std::unique_ptr<packet[]> grown(new packet[n]);
        for (size_t i = 0; i < count; ++i)
            grown[i] = slots[(head + i) & mask];
        slots = std::move(grown);
        mask = n - 1;
        head = 0;
    }
    // Null when the queue is empty.
    packet* front() { return count ? &slots[head] : nullptr; }
    // The caller must make sure count is nonzero. pop neither checks this nor clears the slot.
    void pop() {
        head = (head + 1) & mask;
        --count;
    }
};

} // namespace

struct EOS_ProductUserIdDetails {
    // Set to the size of backend::users right after this user is added, so the first user gets 1.
    uint64_t serial;
    int32_t type;
    // Type and token together identify the user. find_user_locked matches on both.
    std::string token;
    EOS_PlatformHandle* platform; // where the user last logged in; null when none is alive
    // Packets travel like this, with no lock per packet: the sender's thread fills the sender's
    // outbox for each receiver; the sender's tick hands each filled outbox, under the backend lock,
    // to the receiver's incoming list; the receiver's thread takes from ready and, when it runs
    // dry, takes the next incoming queue under the lock. Queues are recycled, not freed.
    std::vector<std::pair<EOS_ProductUserIdDetails*, packet_ring>> outboxes;
    // Queues handed over by senders' ticks, oldest first. They are pushed and popped only under
    // the backend lock.
    std::deque<packet_ring> incoming;
    // The queue the receiving thread drains without the lock. refill_ready swaps it, under the
    // lock, only once it is empty.
    packet_ring ready;
};

// Issued by a login that names an unknown credential. CreateUser accepts only a pointer it finds
// in backend::continuance_tokens.
struct EOS_ContinuanceTokenDetails {
    int32_t type;
    std::string token;
};

namespace {

// RemoveNotify matches on id. client_data is passed back in every callback info.
template <typename F> struct notify_entry {
    EOS_NotificationId id;
    void* client_data;
    F function;
};

} // namespace

// Holds the three interface handles by value, so the interface getters return addresses inside it.
// pending is the work queue that EOS_Platform_Tick drains.
struct EOS_PlatformHandle {
    EOS_P2PHandle p2p;
    EOS_ConnectHandle connect;
    EOS_LobbyHandle lobby;
    std::deque<std::function<void()>> pending;
    std::vector<notify_entry<EOS_Lobby_OnLobbyMemberStatusReceivedCallback>> member_notifies;
    std::vector<notify_entry<EOS_Connect_OnAuthExpirationCallback>> auth_notifies;
};

// max_results is stored from the options. Each Find clears results and refills them with at most
// the one searched id.
struct EOS_LobbySearchHandle {
    uint32_t max_results;
    std::string lobby_id;
    bool id_set;
    std::vector<std::string> results;
};

// A copy of the lobby record taken by CopySearchResultByIndex. Later changes to the lobby do not
// reach it. The caller frees it with EOS_LobbyDetails_Release.
struct EOS_LobbyDetailsHandle {
    std::string lobby_id;
    EOS_ProductUserId owner;
    std::vector<EOS_ProductUserId> members;
};

namespace {

// The backend's lock: held only for short bookkeeping and copies, never while a callback runs.
class spin_mutex {
  public:
    // Test-and-test-and-set. An acquire exchange tries to take the lock. On failure the loop spins
    // on relaxed loads, which write nothing, and yields on every spin past 64. When the lock looks
    // free it tries the exchange again.
    void lock() {
        for (;;) {
            if (!locked_.exchange(true, std::memory_order_acquire)) return;
            for (int spins = 0; locked_.load(std::memory_order_relaxed); ++spins)
                if (spins > 64) std::this_thread::yield();
        }
    }
    // The release store pairs with the acquire exchange, so writes made under the lock are visible
    // to the next holder.
    void unlock() { locked_.store(false, std::memory_order_release); }

  private:
    std::atomic<bool> locked_{false};
};

// For records in backend::lobbies, members keeps join order and starts with the owner. Leave moves
// the owner role to the front member, and the record is erased when the last member leaves.
struct lobby_record {
    std::string id;
    EOS_ProductUserId owner;
    std::vector<EOS_ProductUserId> members;
    uint32_t max_members;
};

struct backend {
    spin_mutex mutex;
    // Atomic because the peer-to-peer calls read it without taking the lock.
    std::atomic<bool> initialized{false};
    // Counts successful initializations; standin_eos_initialize_count reads it back.
    uint32_t initialize_count = 0;
    uint32_t shutdown_count = 0;
    // Every live platform handle. platform_alive checks membership here before any queued work
    // touches a handle.
    std::vector<EOS_PlatformHandle*> platforms;
    // A deque of unique_ptr, so an EOS_ProductUserId handed out earlier keeps pointing at the same
    // object as more users are added.
    std::deque<std::unique_ptr<EOS_ProductUserIdDetails>> users;
    std::vector<EOS_ProductUserId> user_list; // the same users, scanned by the checks
    std::deque<std::unique_ptr<EOS_ContinuanceTokenDetails>> continuance_tokens;
    // Keyed by lobby id.
    std::map<std::string, lobby_record> lobbies;
    // Starts at 1 because the AddNotify calls return 0 for a rejected request.
    uint64_t next_notification = 1;
    // Feeds generated ids "lobby-1", "lobby-2" and so on. It advances only when CreateLobby is
    // given no id.
    uint64_t next_lobby = 1;

    // Scripted outcomes.
    EOS_EResult initialize_result = EOS_Success;
    EOS_EResult login_result = EOS_Success;
    EOS_EResult create_user_result = EOS_Success;
    EOS_EResult create_lobby_result = EOS_Success;
    EOS_EResult join_lobby_result = EOS_Success;
    EOS_EResult set_lobby_id_result = EOS_Success;
    // Atomic because the receive path reads them without the lock. take_scripted resets each one
    // after a single use.
    std::atomic<EOS_EResult> fail_size_query{EOS_Success};
    std::atomic<EOS_EResult> fail_receive{EOS_Success};
    // When false, post_locked drops every new completion and notice, so requests made meanwhile
    // never call back.
    bool answering = true;

    // Records.
    int32_t last_login_type = -1;
    std::string last_login_token;
    // Atomic because SendPacket reads it before taking the lock.
    std::atomic<bool> log_sends{false};
    std::vector<packet_ring> spare_rings; // emptied queues, kept with their storage
    // Appended to by SendPacket only while log_sends is on.
    std::vector<standin_eos_sent_packet> sent;
    std::vector<standin_eos_accepted> accepted;
    // Counts every ApiVersion mismatch, whether from version_ok or from the unlocked peer-to-peer
    // checks.
    std::atomic<uint32_t> version_errors{0};
};

// Made at load time and kept to the end of the process; every call reaches it without a guard.
backend* const g_backend = new backend();
inline backend& be() {
    return *g_backend;
}

// A linear scan that never dereferences the handle, so a released or foreign pointer is simply not
// found. Null is never alive.
bool platform_alive(backend& b, EOS_PlatformHandle* platform) {
    return platform && std::find(b.platforms.begin(), b.platforms.end(), platform) != b.platforms.end();
}

// Queues work for the platform's next tick; with the lock held.
void post_locked(backend& b, EOS_PlatformHandle* platform, std::function<void()> work) {
    // Dropped work never runs. In that case the caller's completion is never called: the platform
    // is gone or answering is off.
    if (!b.answering || !platform_alive(b, platform)) return;
    platform->pending.push_back(std::move(work));
}

// Also counts the mismatch in version_errors.
bool version_ok(backend& b, int32_t got, int32_t expected) {
    if (got == expected) return true;
    ++b.version_errors;
    return false;
}

// Compares pointers only, so an unknown handle is rejected before anything reads through it.
bool user_known(backend& b, EOS_ProductUserId user) {
    if (!user) return false;
    for (EOS_ProductUserId known : b.user_list)
        if (known == user) return true;
    return false;
}

// Returns the first user with a matching type and token, or null. The pair stays unique because
// CreateUser reuses an existing match instead of adding a duplicate.
EOS_ProductUserId find_user_locked(backend& b, int32_t type, const std::string& token) {
    for (auto& u : b.users)
        if (u->type == type && u->token == token) return u.get();
    return nullptr;
}

// Copies at most 32 characters and zero-fills the rest, so the result is always terminated. A null
// src gives an empty name.
void copy_socket_name(char (&dst)[33], const char* src) {
    std::memset(dst, 0, sizeof dst);
    if (src) std::memcpy(dst, src, strnlen(src, sizeof dst - 1));
}

// Runs f(backend) under the backend's lock and returns its result.
template <typename F> auto locked(F f) {
    backend& b = be();
    std::lock_guard<spin_mutex> lock(b.mutex);
    return f(b);
}

// Queues for the platform's next tick a notice to every subscription of the list that is there
// at delivery; call(entry) makes the notice's record and calls the entry's function.
template <typename F, typename Call>
void queue_notice_locked(backend& b, EOS_PlatformHandle* platform,
                         std::vector<notify_entry<F>> EOS_PlatformHandle::*list, Call call) {
    // The subscription list is copied under the lock at delivery time and then called outside it.
    // This lets a callback add or remove subscriptions, or call into the SDK, without disturbing
    // the loop.
    post_locked(b, platform, [platform, list, call] {
        std::vector<notify_entry<F>> notifies;
        if (!locked([&](backend& bb) {
                if (!platform_alive(bb, platform)) return false;
                notifies = platform->*list;
                return true;
            }))
            return;
        for (auto& n : notifies)
            call(n);
    });
}

// Ids come from one backend-wide counter, so they are unique across both lists and all platforms.
template <typename F>
EOS_NotificationId add_notify_locked(backend& b, std::vector<notify_entry<F>>& list, void* client_data,
                                     F function) {
    EOS_NotificationId id = b.next_notification++;
    list.push_back({id, client_data, function});
    return id;
}

// Erases every entry with this id. An unknown id changes nothing.
template <typename F>
void remove_notify(std::vector<notify_entry<F>> EOS_PlatformHandle::*list, EOS_PlatformHandle* platform,
                   EOS_NotificationId id) {
    locked([&](backend&) {
        auto& v = platform->*list;
        v.erase(std::remove_if(v.begin(), v.end(), [id](auto& n) { return n.id == id; }), v.end());
    });
}

// Tells every member but `actor` (through the platform where each is logged in) that target's
// status changed.
void notify_members_locked(backend& b, const lobby_record& lobby, EOS_ProductUserId actor,
                           EOS_ProductUserId target, int32_t status) {
    // Each notice is queued on the platform where the member is logged in now; a member with no
    // platform gets none. A null actor skips nobody. Example: members A, B, C with actor A queue
    // one notice each for B and C.
    for (EOS_ProductUserId member : lobby.members) {
        if (member == actor || !member->platform) continue;
        // Copied so the queued lambda owns the id even after the lobby record changes or is
        // erased.
        std::string id = lobby.id;
        queue_notice_locked(b, member->platform, &EOS_PlatformHandle::member_notifies,
                            [id, target, status](auto& n) {
                                EOS_Lobby_LobbyMemberStatusReceivedCallbackInfo info{
                                    n.client_data, id.c_str(), target, status};
                                n.function(&info);
                            });
    }
}

// A lobby request whose completion reports {result, client data, lobby id}: the common checks
// under the lock, then serve(backend, options, id) gives the result; the completion runs at the
// platform's next tick.
template <typename Info, typename Options, typename Completion, typename Serve>
void lobby_request(EOS_HLobby lobby, const Options* options, int32_t version, void* client_data,
                   Completion completion, Serve serve) {
    backend& b = be();
    std::lock_guard<spin_mutex> lock(b.mutex);
    // With no lobby handle or no completion, nothing is checked and nothing ever reports back.
    if (!lobby || !completion) return;
    EOS_EResult result;
    std::string id;
    if (!b.initialized) {
        result = EOS_NotConfigured;
    } else if (!options || !version_ok(b, options->ApiVersion, version)) {
        result = EOS_InvalidParameters;
    } else {
        // serve runs only after both checks pass and may fill id. When a check fails, id stays
        // empty.
        result = serve(b, *options, id);
    }
    // Captured by value, so the completion owns its copy of result, id and client_data. The lobby
    // id pointer in info is valid only during the call.
    post_locked(b, lobby->platform, [=] {
        Info info{result, client_data, id.c_str()};
        completion(&info);
    });
}

} // namespace

// ---- Platform -------------------------------------------------------------------------------

EOS_EResult EOS_Initialize(const EOS_InitializeOptions* options) {
    backend& b = be();
    std::lock_guard<spin_mutex> lock(b.mutex);
    // Checks run in this order: options and version, then the scripted result, then the product
    // names, then double initialization. A second call that passes them returns
    // EOS_AlreadyConfigured and counts nothing.
    if (!options || !version_ok(b, options->ApiVersion, EOS_INITIALIZE_API_LATEST))
        return EOS_InvalidParameters;
    if (b.initialize_result != EOS_Success) return b.initialize_result;
    if (!options->ProductName || !options->ProductVersion) return EOS_InvalidParameters;
    if (b.initialized) return EOS_AlreadyConfigured;
    b.initialized = true;
    ++b.initialize_count;
    return EOS_Success;
}

// Only clears the flag. Platforms, users and lobbies stay, but while uninitialized, ticks deliver
// and run nothing, and queued work waits for a later initialization.
EOS_EResult EOS_Shutdown(void) {
    backend& b = be();
    std::lock_guard<spin_mutex> lock(b.mutex);
    if (!b.initialized) return EOS_NotConfigured;
    b.initialized = false;
    ++b.shutdown_count;
    return EOS_Success;
}

// Platforms can be created only while initialized.
EOS_HPlatform EOS_Platform_Create(const EOS_Platform_Options* options) {
    backend& b = be();
    std::lock_guard<spin_mutex> lock(b.mutex);
    if (!b.initialized || !options || !version_ok(b, options->ApiVersion, EOS_PLATFORM_OPTIONS_API_LATEST))
        return nullptr;
    // No exception leaves the SDK: without memory there is no platform.
    try {
        auto platform = std::make_unique<EOS_PlatformHandle>();
        // Back-pointers that let each interface handle find its platform.
        platform->p2p.platform = platform.get();
        platform->connect.platform = platform.get();
        platform->lobby.platform = platform.get();
        // Registered before it is returned, so platform_alive accepts the handle from the first
        // call.
        b.platforms.push_back(platform.get());
        return platform.release();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Unknown or already released handles are ignored. Users logged in through this platform lose it,
// so later notices skip them. Work still queued here is destroyed with the handle and never runs.
void EOS_Platform_Release(EOS_HPlatform platform) {
    if (!platform) return;
    backend& b = be();
    std::lock_guard<spin_mutex> lock(b.mutex);
    auto it = std::find(b.platforms.begin(), b.platforms.end(), platform);
    if (it == b.platforms.end()) return;
    b.platforms.erase(it);
    for (auto& u : b.users)
        if (u->platform == platform) u->platform = nullptr;
    delete platform;
}

namespace {

// Hands the filled outboxes of the platform's users to their receivers; with the lock held.
void deliver_outboxes_locked(backend& b, EOS_PlatformHandle* platform) {
    for (auto& user : b.users) {
        if (user->platform != platform) continue;
        for (auto& [to, ring] : user->outboxes) {
            // Empty outboxes stay with their sender.
            if (ring.count == 0) continue;
            ring.injected = false;
            // The filled queue moves to the receiver. The outbox then takes a spare ring if one
            // exists, so steady traffic trades storage back and forth instead of allocating.
            // Otherwise it starts empty and allocates on its next push.
            to->incoming.push_back(std::move(ring));
            ring = packet_ring{};
            if (!b.spare_rings.empty()) {
                ring = std::move(b.spare_rings.back());
                b.spare_rings.pop_back();
                // A spare may carry an old head, so its position is reset before reuse.
                ring.head = ring.count = 0;
                ring.injected = false;
            }
        }
    }
}

} // namespace

// Runs in two phases. First it hands this platform's users' outboxes to their receivers; then it
// runs queued work one item at a time. Packets sent from a callback leave at the next tick, but
// work queued by a callback runs in this same loop.
void EOS_Platform_Tick(EOS_HPlatform platform) {
    backend& b = be();
    {
        std::lock_guard<spin_mutex> lock(b.mutex);
        if (b.initialized && platform_alive(b, platform)) deliver_outboxes_locked(b, platform);
    }
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard<spin_mutex> lock(b.mutex);
            // Checked again for every item, so a completion that releases the platform or shuts
            // down ends the loop before the handle is touched again.
            if (!b.initialized || !platform_alive(b, platform) || platform->pending.empty()) return;
            work = std::move(platform->pending.front());
            platform->pending.pop_front();
        }
        work();
    }
}

EOS_HP2P EOS_Platform_GetP2PInterface(EOS_HPlatform platform) {
    return platform ? &platform->p2p : nullptr;
}
EOS_HConnect EOS_Platform_GetConnectInterface(EOS_HPlatform platform) {
    return platform ? &platform->connect : nullptr;
}
EOS_HLobby EOS_Platform_GetLobbyInterface(EOS_HPlatform platform) {
    return platform ? &platform->lobby : nullptr;
}

// Follows a size-query protocol: with a null or short buffer it stores the needed length and
// returns EOS_LimitExceeded. Example: 3 bytes need 3*2+1 = 7 characters, counting the terminator.
EOS_EResult EOS_ByteArray_ToString(const uint8_t* bytes, uint32_t length, char* out,
                                   uint32_t* in_out_length) {
    if ((!bytes && length) || !in_out_length) return EOS_InvalidParameters;
    // Computed in 64 bits so 2*length+1 cannot wrap, and clamped to UINT32_MAX when reported.
    const uint64_t needed = (uint64_t)length * 2 + 1;
    if (!out || *in_out_length < needed) {
        *in_out_length = (uint32_t)std::min<uint64_t>(needed, UINT32_MAX);
        return EOS_LimitExceeded;
    }
    static const char digits[] = "0123456789ABCDEF";
    // Writes two uppercase hex digits per byte, high nibble first, so the byte 0x1F becomes "1F".
    for (uint32_t i = 0; i < length; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 15];
    }
    out[2 * (uint64_t)length] = 0;
    *in_out_length = (uint32_t)needed;
    return EOS_Success;
}

// ---- Connect --------------------------------------------------------------------------------

void EOS_Connect_Login(EOS_HConnect connect, const EOS_Connect_LoginOptions* options, void* client_data,
                       EOS_Connect_OnLoginCallback completion) {
    backend& b = be();
    std::lock_guard<spin_mutex> lock(b.mutex);
    if (!connect || !completion) return;
    EOS_PlatformHandle* platform = connect->platform;
    EOS_EResult result = EOS_Success;
    EOS_ProductUserId user = nullptr;
    EOS_ContinuanceToken continuance = nullptr;
    if (!b.initialized) {
        result = EOS_NotConfigured;
    } else if (!options || !version_ok(b, options->ApiVersion, EOS_CONNECT_LOGIN_API_LATEST) ||
               !options->Credentials ||
               !version_ok(b, options->Credentials->ApiVersion, EOS_CONNECT_CREDENTIALS_API_LATEST)) {
        result = EOS_InvalidParameters;
    } else {
        const EOS_Connect_Credentials* credentials = options->Credentials;
        // The last login is recorded for every well-formed request, even one the scripted result
        // or an empty token then rejects.
        b.last_login_type = credentials->Type;
        b.last_login_token = credentials->Token ? credentials->Token : "";
        // A scripted failure takes precedence over the token checks.
        if (b.login_result != EOS_Success) {
            result = b.login_result;
        } else if (!credentials->Token || !*credentials->Token) {
            result = EOS_InvalidParameters;
        } else if ((user = find_user_locked(b, credentials->Type, credentials->Token))) {
            user->platform = platform;
        } else {
            // An unknown credential fails with EOS_InvalidUser but receives a continuance token
            // for CreateUser. The backend keeps the token, so the pointer stays valid.
            result = EOS_InvalidUser;
            b.continuance_tokens.push_back(std::unique_ptr<EOS_ContinuanceTokenDetails>(
                new EOS_ContinuanceTokenDetails{credentials->Type, credentials->Token}));
            continuance = b.continuance_tokens.back().get();
        }
    }
    // The completion runs at this platform's next tick, for failures as well as successes.
    post_locked(b, platform, [=] {
        EOS_Connect_LoginCallbackInfo info{result, client_data, user, continuance};
        completion(&info);
    });
}

void EOS_Connect_CreateUser(EOS_HConnect connect, const EOS_Connect_CreateUserOptions* options,
                            void* client_data, EOS_Connect_OnCreateUserCallback completion) {
    backend& b = be();
    std::lock_guard<spin_mutex> lock(b.mutex);
    if (!connect || !completion) return;
    EOS_PlatformHandle* platform = connect->platform;
    EOS_EResult result = EOS_Success;
    EOS_ProductUserId user = nullptr;
    // Issued tokens are compared by pointer, so a handle that was never issued is rejected before
    // it is read.
    bool token_known = false;
    if (options)
        for (auto& t : b.continuance_tokens)
            token_known |= t.get() == options->ContinuanceToken;
    if (!b.initialized) {
        result = EOS_NotConfigured;
    } else if (!options || !version_ok(b, options->ApiVersion, EOS_CONNECT_CREATEUSER_API_LATEST) ||
               !token_known) {
        result = EOS_InvalidParameters;
    } else if (b.create_user_result != EOS_Success) {
        result = b.create_user_result;
    } else {
        const EOS_ContinuanceTokenDetails* token = options->ContinuanceToken;
        // A token whose user already exists, for example when CreateUser runs twice, returns that
        // user instead of adding a second one.
        user = find_user_locked(b, token->type, token->token);
        if (!user) {
            b.users.push_back(std::unique_ptr<EOS_ProductUserIdDetails>(new EOS_ProductUserIdDetails()));
            user = b.users.back().get();
            b.user_list.push_back(user);
            // The count after the push: the first user gets serial 1, the second 2.
            user->serial = b.users.size();
            user->type = token->type;
            user->token = token->token;
        }
        user->platform = platform;
    }
    post_locked(b, platform, [=] {
        EOS_Connect_CreateUserCallbackInfo info{result, client_data, user};
        completion(&info);
    });
}

EOS_NotificationId
EOS_Connect_AddNotifyAuthExpiration(EOS_HConnect connect,
                                    const EOS_Connect_AddNotifyAuthExpirationOptions* options,
                                    void* client_data, EOS_Connect_OnAuthExpirationCallback notification) {
    // Returns 0 on rejection. A valid id is at least 1.
    return locked([&](backend& b) -> EOS_NotificationId {
        if (!connect || !notification || !options ||
            !version_ok(b, options->ApiVersion, EOS_CONNECT_ADDNOTIFYAUTHEXPIRATION_API_LATEST))
            return 0;
        return add_notify_locked(b, connect->platform->auth_notifies, client_data, notification);
    });
}

void EOS_Connect_RemoveNotifyAuthExpiration(EOS_HConnect connect, EOS_NotificationId id) {
    if (connect) remove_notify(&EOS_PlatformHandle::auth_notifies, connect->platform, id);
}

// ---- Lobby ----------------------------------------------------------------------------------

void EOS_Lobby_CreateLobby(EOS_HLobby lobby, const EOS_Lobby_CreateLobbyOptions* options, void* client_data,
                           EOS_Lobby_OnCreateLobbyCallback completion) {
    // CreateLobby needs a known local user, a nonzero member limit and a bucket id.
    lobby_request<EOS_Lobby_CreateLobbyCallbackInfo>(
        lobby, options, EOS_LOBBY_CREATELOBBY_API_LATEST, client_data, completion,
        [](backend& b, const EOS_Lobby_CreateLobbyOptions& o, std::string& id) -> EOS_EResult {
            if (!user_known(b, o.LocalUserId) || o.MaxLobbyMembers == 0 || !o.BucketId)
                return EOS_InvalidParameters;
            if (b.create_lobby_result != EOS_Success) return b.create_lobby_result;
            // Example: no LobbyId and next_lobby 3 give "lobby-3", and the counter becomes 4. A
            // requested id is used as given.
            std::string wanted =
                o.LobbyId && *o.LobbyId ? o.LobbyId : "lobby-" + std::to_string(b.next_lobby++);
            // A generated or requested id that already exists fails the request and leaves the
            // existing lobby unchanged.
            if (b.lobbies.count(wanted)) return EOS_AlreadyExists;
            // The creator becomes both the owner and the only member.
            b.lobbies[wanted] = lobby_record{wanted, o.LocalUserId, {o.LocalUserId}, o.MaxLobbyMembers};
            id = wanted;
            return EOS_Success;
        });
}

void EOS_Lobby_JoinLobby(EOS_HLobby lobby, const EOS_Lobby_JoinLobbyOptions* options, void* client_data,
                         EOS_Lobby_OnJoinLobbyCallback completion) {
    lobby_request<EOS_Lobby_JoinLobbyCallbackInfo>(
        lobby, options, EOS_LOBBY_JOINLOBBY_API_LATEST, client_data, completion,
        [](backend& b, const EOS_Lobby_JoinLobbyOptions& o, std::string& id) -> EOS_EResult {
            if (!o.LobbyDetailsHandle || !user_known(b, o.LocalUserId)) return EOS_InvalidParameters;
            if (b.join_lobby_result != EOS_Success) return b.join_lobby_result;
            // Joins by the id stored in the details handle, so a handle from an earlier search
            // works as long as the lobby exists.
            auto it = b.lobbies.find(o.LobbyDetailsHandle->lobby_id);
            if (it == b.lobbies.end()) return EOS_NotFound;
            lobby_record& record = it->second;
            auto& m = record.members;
            if (std::find(m.begin(), m.end(), o.LocalUserId) != m.end()) return EOS_AlreadyExists;
            // Example: with max_members 2 and two members already, the join returns
            // EOS_LimitExceeded.
            if (m.size() >= record.max_members) return EOS_LimitExceeded;
            m.push_back(o.LocalUserId);
            id = record.id;
            // The other members are told JOINED through their platforms; the joiner learns of
            // success from its completion.
            notify_members_locked(b, record, o.LocalUserId, o.LocalUserId, EOS_LMS_JOINED);
            return EOS_Success;
        });
}

void EOS_Lobby_DestroyLobby(EOS_HLobby lobby, const EOS_Lobby_DestroyLobbyOptions* options, void* client_data,
                            EOS_Lobby_OnDestroyLobbyCallback completion) {
    lobby_request<EOS_Lobby_DestroyLobbyCallbackInfo>(
        lobby, options, EOS_LOBBY_DESTROYLOBBY_API_LATEST, client_data, completion,
        [](backend& b, const EOS_Lobby_DestroyLobbyOptions& o, std::string& id) -> EOS_EResult {
            // The id is set first, so even a failed completion reports the requested id.
            id = o.LobbyId ? o.LobbyId : "";
            auto it = b.lobbies.find(id);
            if (it == b.lobbies.end()) return EOS_NotFound;
            if (it->second.owner != o.LocalUserId) return EOS_AccessDenied;
            // Members are notified before the erase because the notice reads the record. The owner
            // is skipped and the target is null.
            notify_members_locked(b, it->second, o.LocalUserId, nullptr, EOS_LMS_CLOSED);
            b.lobbies.erase(it);
            return EOS_Success;
        });
}

void EOS_Lobby_LeaveLobby(EOS_HLobby lobby, const EOS_Lobby_LeaveLobbyOptions* options, void* client_data,
                          EOS_Lobby_OnLeaveLobbyCallback completion) {
    lobby_request<EOS_Lobby_LeaveLobbyCallbackInfo>(
        lobby, options, EOS_LOBBY_LEAVELOBBY_API_LATEST, client_data, completion,
        [](backend& b, const EOS_Lobby_LeaveLobbyOptions& o, std::string& id) -> EOS_EResult {
            id = o.LobbyId ? o.LobbyId : "";
            auto it = b.lobbies.find(id);
            if (it == b.lobbies.end()) return EOS_NotFound;
            lobby_record& record = it->second;
            auto pos = std::find(record.members.begin(), record.members.end(), o.LocalUserId);
            if (pos == record.members.end()) return EOS_NotFound;
            record.members.erase(pos);
            // When the last member leaves, the lobby is erased and nobody is notified.
            if (record.members.empty()) {
                b.lobbies.erase(it);
                return EOS_Success;
            }
            // The remaining members, including the one about to become owner, get LEFT for the
            // leaver.
            notify_members_locked(b, record, o.LocalUserId, o.LocalUserId, EOS_LMS_LEFT);
            // When the owner leaves, the longest-standing remaining member takes over. Example:
            // members A, B, C with owner A; after A leaves, B is owner and both B and C get
            // PROMOTED for B.
            if (record.owner == o.LocalUserId) {
                record.owner = record.members.front();
                notify_members_locked(b, record, nullptr, record.owner, EOS_LMS_PROMOTED);
            }
            return EOS_Success;
        });
}

EOS_NotificationId EOS_Lobby_AddNotifyLobbyMemberStatusReceived(
    EOS_HLobby lobby, const EOS_Lobby_AddNotifyLobbyMemberStatusReceivedOptions* options, void* client_data,
    EOS_Lobby_OnLobbyMemberStatusReceivedCallback notification) {
    return locked([&](backend& b) -> EOS_NotificationId {
        if (!lobby || !notification || !options ||
            !version_ok(b, options->ApiVersion, EOS_LOBBY_ADDNOTIFYLOBBYMEMBERSTATUSRECEIVED_API_LATEST))
            return 0;
        // The subscription is tied to the platform, not to a user. Member notices reach it for any
        // user logged in there.
        return add_notify_locked(b, lobby->platform->member_notifies, client_data, notification);
    });
}

void EOS_Lobby_RemoveNotifyLobbyMemberStatusReceived(EOS_HLobby lobby, EOS_NotificationId id) {
    if (lobby) remove_notify(&EOS_PlatformHandle::member_notifies, lobby->platform, id);
}

EOS_EResult EOS_Lobby_CreateLobbySearch(EOS_HLobby lobby, const EOS_Lobby_CreateLobbySearchOptions* options,
                                        EOS_HLobbySearch* out_search) {
    backend& b = be();
    std::lock_guard<spin_mutex> lock(b.mutex);
    // *out_search is nulled before the other checks, so the caller sees null on every failure. On
    // success the caller owns the handle.
    if (!out_search) return EOS_InvalidParameters;
    *out_search = nullptr;
    if (!b.initialized) return EOS_NotConfigured;
    if (!lobby || !options || !version_ok(b, options->ApiVersion, EOS_LOBBY_CREATELOBBYSEARCH_API_LATEST) ||
        options->MaxResults == 0)
        return EOS_InvalidParameters;
    *out_search = new EOS_LobbySearchHandle{options->MaxResults, {}, false, {}};
    return EOS_Success;
}

EOS_EResult EOS_LobbySearch_SetLobbyId(EOS_HLobbySearch search,
                                       const EOS_LobbySearch_SetLobbyIdOptions* options) {
    backend& b = be();
    std::lock_guard<spin_mutex> lock(b.mutex);
    // An empty id is rejected before the scripted result is consulted.
    if (!search || !options || !version_ok(b, options->ApiVersion, EOS_LOBBYSEARCH_SETLOBBYID_API_LATEST) ||
        !options->LobbyId || !*options->LobbyId)
        return EOS_InvalidParameters;
    if (b.set_lobby_id_result != EOS_Success) return b.set_lobby_id_result;
    search->lobby_id = options->LobbyId;
    search->id_set = true;
    return EOS_Success;
}

void EOS_LobbySearch_Find(EOS_HLobbySearch search, const EOS_LobbySearch_FindOptions* options,
                          void* client_data, EOS_LobbySearch_OnFindCallback completion) {
    backend& b = be();
    std::lock_guard<spin_mutex> lock(b.mutex);
    // Malformed calls and unknown local users return with no completion at all.
    if (!search || !completion || !options || !user_known(b, options->LocalUserId)) return;
    // The completion goes to the platform where the local user is logged in now. If there is none,
    // post_locked drops it.
    EOS_PlatformHandle* platform = options->LocalUserId->platform;
    EOS_EResult result = EOS_NotFound;
    // Cleared on every call, so the results of an earlier search never survive a failed one.
    search->results.clear();
    if (!version_ok(b, options->ApiVersion, EOS_LOBBYSEARCH_FIND_API_LATEST)) {
        result = EOS_InvalidParameters;
    } else if (search->id_set && b.lobbies.count(search->lobby_id)) {
        search->results.push_back(search->lobby_id);
        result = EOS_Success;
    }
    post_locked(b, platform, [=] {
        EOS_LobbySearch_FindCallbackInfo info{result, client_data};
        completion(&info);
    });
}

uint32_t EOS_LobbySearch_GetSearchResultCount(EOS_HLobbySearch search,
                                              const EOS_LobbySearch_GetSearchResultCountOptions* options) {
    backend& b = be();
    std::lock_guard<spin_mutex> lock(b.mutex);
    if (!search || !options ||
        !version_ok(b, options->ApiVersion, EOS_LOBBYSEARCH_GETSEARCHRESULTCOUNT_API_LATEST))
        return 0;
    return (uint32_t)search->results.size();
}

EOS_EResult
EOS_LobbySearch_CopySearchResultByIndex(EOS_HLobbySearch search,
                                        const EOS_LobbySearch_CopySearchResultByIndexOptions* options,
                                        EOS_HLobbyDetails* out_details) {
    backend& b = be();
    std::lock_guard<spin_mutex> lock(b.mutex);
    if (!out_details) return EOS_InvalidParameters;
    *out_details = nullptr;
    // The index is checked against this search's results, not against the lobby map.
    if (!search || !options ||
        !version_ok(b, options->ApiVersion, EOS_LOBBYSEARCH_COPYSEARCHRESULTBYINDEX_API_LATEST) ||
        options->LobbyIndex >= search->results.size())
        return EOS_InvalidParameters;
    // A result whose lobby has since been destroyed gives EOS_NotFound.
    auto it = b.lobbies.find(search->results[options->LobbyIndex]);
    if (it == b.lobbies.end()) return EOS_NotFound;
    *out_details = new EOS_LobbyDetailsHandle{it->second.id, it->second.owner, it->second.members};
    return EOS_Success;
}

void EOS_LobbySearch_Release(EOS_HLobbySearch search) {
    delete search;
}

EOS_ProductUserId EOS_LobbyDetails_GetLobbyOwner(EOS_HLobbyDetails details,
                                                 const EOS_LobbyDetails_GetLobbyOwnerOptions* options) {
    backend& b = be();
    std::lock_guard<spin_mutex> lock(b.mutex);
    if (!details || !options ||
        !version_ok(b, options->ApiVersion, EOS_LOBBYDETAILS_GETLOBBYOWNER_API_LATEST))
        return nullptr;
    return details->owner;
}

uint32_t EOS_LobbyDetails_GetMemberCount(EOS_HLobbyDetails details,
                                         const EOS_LobbyDetails_GetMemberCountOptions* options) {
    backend& b = be();
    std::lock_guard<spin_mutex> lock(b.mutex);
    if (!details || !options ||
        !version_ok(b, options->ApiVersion, EOS_LOBBYDETAILS_GETMEMBERCOUNT_API_LATEST))
        return 0;
    return (uint32_t)details->members.size();
}

EOS_ProductUserId EOS_LobbyDetails_GetMemberByIndex(EOS_HLobbyDetails details,
                                                    const EOS_LobbyDetails_GetMemberByIndexOptions* options) {
    backend& b = be();
    std::lock_guard<spin_mutex> lock(b.mutex);
    if (!details || !options ||
        !version_ok(b, options->ApiVersion, EOS_LOBBYDETAILS_GETMEMBERBYINDEX_API_LATEST) ||
        options->MemberIndex >= details->members.size())
        return nullptr;
    return details->members[options->MemberIndex];
}

void EOS_LobbyDetails_Release(EOS_HLobbyDetails details) {
    delete details;
}

// ---- Peer-to-peer ---------------------------------------------------------------------------

// Runs on the sender's thread; the packet leaves at the sender's next tick.
EOS_EResult EOS_P2P_SendPacket(EOS_HP2P p2p, const EOS_P2P_SendPacketOptions* options) {
    backend& b = be();
    // The flag is atomic and is read without the lock.
    if (!b.initialized) return EOS_NotConfigured;
    // Parameter checks run before the version check, so a malformed request with a wrong version
    // is not counted as a version error. Reliability must be 0, 1 or 2.
    if (!p2p || !options || !options->SocketId || options->SocketId->ApiVersion != 1 ||
        !options->LocalUserId || !options->RemoteUserId ||
        options->DataLengthBytes > STANDIN_EOS_MAX_PACKET_BYTES ||
        (options->DataLengthBytes && !options->Data) || options->Reliability < 0 || options->Reliability > 2)
        return EOS_InvalidParameters;
    // Counted like version_ok counts, but without the lock.
    if (options->ApiVersion != EOS_P2P_SENDPACKET_API_LATEST) {
        ++b.version_errors;
        return EOS_InvalidParameters;
    }
    // The record is built outside the lock; the lock is held only for the append.
    if (b.log_sends) {
        standin_eos_sent_packet record{};
        record.from = options->LocalUserId;
        record.to = options->RemoteUserId;
        copy_socket_name(record.socket_name, options->SocketId->SocketName);
        record.channel = options->Channel;
        record.reliability = options->Reliability;
        record.delayed_delivery = options->bAllowDelayedDelivery;
        record.size = options->DataLengthBytes;
        std::lock_guard<spin_mutex> lock(b.mutex);
        b.sent.push_back(record);
    }
    // The sender's outbox list is walked without the lock. Per the hand-off rule, only the
    // sender's thread and the sender's tick touch it.
    auto& outboxes = options->LocalUserId->outboxes;
    packet_ring* outbox = nullptr;
    for (auto& entry : outboxes)
        if (entry.first == options->RemoteUserId) {
            outbox = &entry.second;
            break;
        }
    // The first send to a receiver creates that receiver's outbox.
    if (!outbox) {
        outboxes.emplace_back(options->RemoteUserId, packet_ring{});
        outbox = &outboxes.back().second;
    }
    packet* p = outbox->push();
    p->from = options->LocalUserId;
    // The whole 33-byte name field is copied, then the terminator is forced.
    std::memcpy(p->socket_name, options->SocketId->SocketName, sizeof p->socket_name);
    p->socket_name[32] = 0;
    p->channel = options->Channel;
    p->size = options->DataLengthBytes;
    if (p->size) std::memcpy(p->data, options->Data, p->size);
    return EOS_Success;
}

namespace {

// Takes the user's next incoming queue as its ready one; with ready empty.
__attribute__((noinline)) packet* refill_ready(backend& b, EOS_ProductUserId user) {
    std::lock_guard<spin_mutex> lock(b.mutex);
    if (!user->incoming.empty()) {
        if (user->ready.slots) b.spare_rings.push_back(std::move(user->ready));
        user->ready = std::move(user->incoming.front());
        user->incoming.pop_front();
    }
    return user->ready.front();
}

// The next packet for the user (taken on the user's own thread), or null.
inline packet* next_packet(backend& b, EOS_ProductUserId user) {
    // The fast path reads ready without the lock. Only the owning user's thread pops it.
    if (user->ready.count != 0) return &user->ready.slots[user->ready.head];
    return refill_ready(b, user);
}

// A result scripted by a test for the next call, once.
EOS_EResult take_scripted(std::atomic<EOS_EResult>& scripted) {
    // A relaxed load skips any write when nothing is scripted. The exchange returns the scripted
    // value and resets it, so exactly one call sees it.
    if (scripted.load(std::memory_order_relaxed) == EOS_Success) return EOS_Success;
    return scripted.exchange(EOS_Success);
}

} // namespace

// Receiving runs on the receiver's thread without the backend lock (see next_packet); the user
// handle is taken as the SDK handed it out.
EOS_EResult EOS_P2P_GetNextReceivedPacketSize(EOS_HP2P p2p,
                                              const EOS_P2P_GetNextReceivedPacketSizeOptions* options,
                                              uint32_t* out_size) {
    backend& b = be();
    if (!b.initialized) return EOS_NotConfigured;
    if (!p2p || !options || !out_size || !options->LocalUserId) return EOS_InvalidParameters;
    if (options->ApiVersion != EOS_P2P_GETNEXTRECEIVEDPACKETSIZE_API_LATEST) {
        ++b.version_errors;
        return EOS_InvalidParameters;
    }
    // A scripted failure is used up before any packet is examined, and the queue is left as it
    // was.
    if (EOS_EResult r = take_scripted(b.fail_size_query)) return r;
    packet* p = next_packet(b, options->LocalUserId);
    // Peeks without removing. The channel filter looks only at the front packet: if that packet is
    // on another channel, the result is EOS_NotFound even when a later packet matches.
    if (!p || (options->RequestedChannel && *options->RequestedChannel != p->channel)) return EOS_NotFound;
    *out_size = p->size;
    return EOS_Success;
}

EOS_EResult EOS_P2P_ReceivePacket(EOS_HP2P p2p, const EOS_P2P_ReceivePacketOptions* options,
                                  EOS_ProductUserId* out_peer, EOS_P2P_SocketId* out_socket,
                                  uint8_t* out_channel, void* out_data, uint32_t* out_bytes_written) {
    backend& b = be();
    if (!b.initialized) return EOS_NotConfigured;
    if (!p2p || !options || !out_peer || !out_socket || !out_channel || !out_bytes_written ||
        !options->LocalUserId || (options->MaxDataSizeBytes && !out_data))
        return EOS_InvalidParameters;
    if (options->ApiVersion != EOS_P2P_RECEIVEPACKET_API_LATEST) {
        ++b.version_errors;
        return EOS_InvalidParameters;
    }
    if (EOS_EResult r = take_scripted(b.fail_receive)) return r;
    packet* p = next_packet(b, options->LocalUserId);
    if (!p || (options->RequestedChannel && *options->RequestedChannel != p->channel)) return EOS_NotFound;
    // Data is cut to the caller's buffer. A 100-byte packet with MaxDataSizeBytes 64 writes 64
    // bytes, and the other 36 are lost because the packet is popped.
    uint32_t n = std::min(p->size, options->MaxDataSizeBytes);
    if (n) std::memcpy(out_data, p->data, n);
    *out_peer = p->from;
    out_socket->ApiVersion = 1;
    std::memcpy(out_socket->SocketName, p->socket_name, sizeof out_socket->SocketName);
    *out_channel = p->channel;
    *out_bytes_written = n;
    // Popped only on success and after every copy, so a failed call leaves the packet queued.
    options->LocalUserId->ready.pop();
    return EOS_Success;
}

// Only appends a record to accepted; nothing else changes.
EOS_EResult EOS_P2P_AcceptConnection(EOS_HP2P p2p, const EOS_P2P_AcceptConnectionOptions* options) {
    backend& b = be();
    std::lock_guard<spin_mutex> lock(b.mutex);
    if (!b.initialized) return EOS_NotConfigured;
    if (!p2p || !options || !version_ok(b, options->ApiVersion, EOS_P2P_ACCEPTCONNECTION_API_LATEST) ||
        !options->SocketId || !user_known(b, options->LocalUserId) || !user_known(b, options->RemoteUserId))
        return EOS_InvalidParameters;
    standin_eos_accepted record{};
    record.local = options->LocalUserId;
    record.remote = options->RemoteUserId;
    copy_socket_name(record.socket_name, options->SocketId->SocketName);
    b.accepted.push_back(record);
    return EOS_Success;
}

// ---- Test hooks -----------------------------------------------------------------------------

void standin_eos_reset(void) {
    // Scripted results and records go back to their defaults, and every queued packet is dropped.
    // Users, platforms, lobbies and continuance tokens remain. Ready and outbox queues keep their
    // storage with count zeroed, while incoming queues are freed.
    backend& b = be();
    std::lock_guard<spin_mutex> lock(b.mutex);
    b.initialize_result = b.login_result = b.create_user_result = EOS_Success;
    b.create_lobby_result = b.join_lobby_result = b.set_lobby_id_result = EOS_Success;
    b.fail_size_query = EOS_Success;
    b.fail_receive = EOS_Success;
    b.answering = true;
    b.last_login_type = -1;
    b.last_login_token.clear();
    b.log_sends = false;
    b.sent.clear();
    b.accepted.clear();
    b.version_errors = 0;
    for (auto& u : b.users) {
        u->incoming.clear();
        u->ready.head = u->ready.count = 0;
        for (auto& outbox : u->outboxes)
            outbox.second.head = outbox.second.count = 0;
    }
}

// Defines a test hook that stores one scripted result under the lock. The two fail_next fields
// then fail only the next matching receive-side call.
#define STANDIN_SETTER(name, field)                                                                          \
    void name(EOS_EResult result) {                                                                          \
        locked([&](backend& b) { b.field = result; });                                                       \
    }
STANDIN_SETTER(standin_eos_set_initialize_result, initialize_result)
STANDIN_SETTER(standin_eos_set_login_result, login_result)
STANDIN_SETTER(standin_eos_set_create_user_result, create_user_result)
STANDIN_SETTER(standin_eos_set_create_lobby_result, create_lobby_result)
STANDIN_SETTER(standin_eos_set_join_lobby_result, join_lobby_result)
STANDIN_SETTER(standin_eos_set_set_lobby_id_result, set_lobby_id_result)
STANDIN_SETTER(standin_eos_fail_next_size_query, fail_size_query)
STANDIN_SETTER(standin_eos_fail_next_receive, fail_receive)
#undef STANDIN_SETTER

void standin_eos_set_answering(EOS_Bool on) {
    // While off, new completions and notices are dropped, not delayed.
    locked([&](backend& b) { b.answering = on != 0; });
}
void standin_eos_log_sends(EOS_Bool on) {
    locked([&](backend& b) { b.log_sends = on != 0; });
}

EOS_Bool standin_eos_is_initialized(void) {
    return locked([](backend& b) -> EOS_Bool { return b.initialized; });
}
uint32_t standin_eos_initialize_count(void) {
    return locked([](backend& b) { return b.initialize_count; });
}
uint32_t standin_eos_shutdown_count(void) {
    return locked([](backend& b) { return b.shutdown_count; });
}
uint32_t standin_eos_live_platforms(void) {
    return locked([](backend& b) { return (uint32_t)b.platforms.size(); });
}
int32_t standin_eos_last_login_type(void) {
    return locked([](backend& b) { return b.last_login_type; });
}
// Returns a pointer into the backend's string. A later login or a reset changes what it points to.
const char* standin_eos_last_login_token(void) {
    return locked([](backend& b) { return b.last_login_token.c_str(); });
}
// A null token gives null.
EOS_ProductUserId standin_eos_find_user(int32_t type, const char* token) {
    return locked([&](backend& b) { return token ? find_user_locked(b, type, token) : nullptr; });
}
uint32_t standin_eos_version_errors(void) {
    return locked([](backend& b) { return b.version_errors.load(); });
}

// Builds a throwaway one-member lobby with no actor, so only the user's current platform gets the
// notice. The lobby id does not have to exist. Unknown users, and users with no platform, get
// nothing.
void standin_eos_inject_member_status(EOS_ProductUserId user, const char* lobby_id, EOS_ProductUserId target,
                                      int32_t status) {
    locked([&](backend& b) {
        if (!user_known(b, user) || !user->platform) return;
        lobby_record record{lobby_id ? lobby_id : "", nullptr, {user}, 0};
        notify_members_locked(b, record, nullptr, target, status);
    });
}

void standin_eos_inject_auth_expiration(EOS_ProductUserId user) {
    locked([&](backend& b) {
        if (!user_known(b, user) || !user->platform) return;
        // Delivered at that platform's next tick to every auth-expiration subscription it then
        // has.
        queue_notice_locked(b, user->platform, &EOS_PlatformHandle::auth_notifies, [user](auto& n) {
            EOS_Connect_AuthExpirationCallbackInfo info{n.client_data, user};
            n.function(&info);
        });
    });
}

// Puts the packet straight into the receiver's incoming queues, skipping outboxes and ticks.
// Successive injections share the last queue while it is marked injected. Once a delivered outbox
// follows it, the next injection opens a new queue, so arrival order across both kinds holds.
void standin_eos_inject_packet(EOS_ProductUserId to, EOS_ProductUserId from, const char* socket_name,
                               uint8_t channel, const void* data, uint32_t size) {
    locked([&](backend& b) {
        if (!user_known(b, to) || size > STANDIN_EOS_MAX_PACKET_BYTES || (size && !data)) return;
        if (to->incoming.empty() || !to->incoming.back().injected) {
            // An emptied queue is reused with its storage, as delivery does.
            packet_ring ring{};
            if (!b.spare_rings.empty()) {
                ring = std::move(b.spare_rings.back());
                b.spare_rings.pop_back();
                ring.head = ring.count = 0;
            }
            ring.injected = true;
            to->incoming.push_back(std::move(ring));
        }
        packet* p = to->incoming.back().push();
        p->from = from;
        copy_socket_name(p->socket_name, socket_name);
        p->channel = channel;
        p->size = size;
        if (size) std::memcpy(p->data, data, size);
    });
}

// Counts the ready and incoming queues. Packets still in senders' outboxes are not counted until
// the sender's tick delivers them.
uint32_t standin_eos_pending_packets(EOS_ProductUserId user) {
    return locked([&](backend& b) -> uint32_t {
        if (!user_known(b, user)) return 0;
        size_t n = user->ready.count;
        for (auto& ring : user->incoming)
            n += ring.count;
        return (uint32_t)n;
    });
}

namespace {

// The entry at index of a record list, copied to out; false when there is none.
template <typename T> EOS_Bool copy_record(const std::vector<T> backend::*list, uint32_t index, T* out) {
    return locked([&](backend& b) -> EOS_Bool {
        if (!out || index >= (b.*list).size()) return 0;
        *out = (b.*list)[index];
        return 1;
    });
}

} // namespace

uint32_t standin_eos_sent_count(void) {
    return locked([](backend& b) { return (uint32_t)b.sent.size(); });
}
EOS_Bool standin_eos_sent_get(uint32_t index, standin_eos_sent_packet* out) {
    return copy_record(&backend::sent, index, out);
}
uint32_t standin_eos_accepted_count(void) {
    return locked([](backend& b) { return (uint32_t)b.accepted.size(); });
}
EOS_Bool standin_eos_accepted_get(uint32_t index, standin_eos_accepted* out) {
    return copy_record(&backend::accepted, index, out);
}

namespace {

// The service's record of a lobby, or null; with the lock held.
const lobby_record* find_lobby_locked(backend& b, const char* lobby_id) {
    // A null id, like an unknown one, gives null.
    auto it = lobby_id ? b.lobbies.find(lobby_id) : b.lobbies.end();
    return it == b.lobbies.end() ? nullptr : &it->second;
}

} // namespace

// Returns 0 for an unknown or null lobby id.
uint32_t standin_eos_lobby_member_count(const char* lobby_id) {
    return locked([&](backend& b) -> uint32_t {
        const lobby_record* lobby = find_lobby_locked(b, lobby_id);
        return lobby ? (uint32_t)lobby->members.size() : 0;
    });
}
EOS_ProductUserId standin_eos_lobby_owner(const char* lobby_id) {
    return locked([&](backend& b) -> EOS_ProductUserId {
        const lobby_record* lobby = find_lobby_locked(b, lobby_id);
        return lobby ? lobby->owner : nullptr;
    });
}
