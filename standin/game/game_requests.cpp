// The game's side of the presentation's requests: each record is copied for the tests, freed, and
// answered in the next sync frame the presentation reads.
#include "standin/game/game_requests.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "api/game_data.h"
#include "api/outside_types.h"
#include "core/reactor.h"
#include "km_sys/hash.h"
#include "km_sys/memory.h"
#include "standin/common/summary_line.h"
#include "standin/common/sync_writer.h"

namespace {

// The game reads no record larger than this; a longer one is answered without being copied.
constexpr u64 LARGEST_RECORD = 1u << 20;

struct request_state {
    std::mutex mutex; // taken on the game thread, answered on the presentation's
    std::vector<u64> addresses;
    std::vector<u8> verdicts;
    std::vector<u8> last;
    u64 last_size = 0;
    u64 taken = 0;
    u64 answered = 0;
    u64 moves = 0;      // order_move_to requests taken
    u64 attacks = 0;    // order_attack requests taken
    u64 move_units = 0; // characters the last move order named
    i32 move_cell[2] = {0, 0};
    bool moved = false;    // move_cell holds the first move's target
    u64 attack_target = 0; // the game id the last attack named
    u8 verdict = 1;
};

request_state& requests() {
    static request_state s;
    return s;
}

// The values of an order (kind 6): a u64 count, then 16-byte values. 0 when the payload is shorter
// than its count says.
u64 order_value_count(const game_request_record* record) {
    if (record->payload_size < 8 || record->payload_size > LARGEST_RECORD) return 0;
    u64 n;
    std::memcpy(&n, (const u8*)record + sizeof(game_request_record), 8);
    return n <= (record->payload_size - 8) / sizeof(property_value) ? n : 0;
}

// The first values of an order when it has at least `needed`, else null.
const property_value* order_values(const game_request_record* record, u64 needed) {
    if (order_value_count(record) < needed) return nullptr;
    return (const property_value*)((const u8*)record + sizeof(game_request_record) + 8);
}

} // namespace

KM_EXPORT void standin_game_requests_subscribe() {
    if (g_core == nullptr) return;
    bus_message request;
    std::memset(&request, 0, sizeof(request));
    request.message_id = PLAYFRONT_MSG_GAME_REQUEST;
    mailbox_subscribe(message_bus_get_mailbox(&g_core->bus), &request, BUS_MATCH_ID);
}

KM_EXPORT bool standin_game_requests_take(const bus_message* message) {
    if (message == nullptr || message->message_id != PLAYFRONT_MSG_GAME_REQUEST) return false;
    u64 address;
    std::memcpy(&address, message->payload, 8);
    game_request_record* record = (game_request_record*)(uintptr_t)address;
    if (record == nullptr) return true;
    request_state& s = requests();
    std::lock_guard<std::mutex> lock(s.mutex);
    const u64 size = sizeof(game_request_record) + record->payload_size;
    s.last_size = size;
    if (record->command == km_hash("order_move_to", 13)) {
        s.moves++;
        // The values: the target cell's x and y, then one per character.
        const property_value* v = order_values(record, 2);
        s.move_units = v != nullptr ? order_value_count(record) - 2 : 0;
        if (v != nullptr && !s.moved) {
            s.move_cell[0] = (i32)v[0].payload;
            s.move_cell[1] = (i32)v[1].payload;
            s.moved = true;
        }
    }
    if (record->command == km_hash("order_attack", 12)) {
        const property_value* v = order_values(record, 1);
        s.attack_target = v != nullptr ? v[0].payload : 0;
    }
    if (record->command == km_hash("order_attack", 12)) s.attacks++;
    s.last.assign((const u8*)record, (const u8*)record + (size <= LARGEST_RECORD ? size : 0));
    sys_free(record);
    s.addresses.push_back(address);
    s.verdicts.push_back(s.verdict);
    s.taken++;
    return true;
}

KM_EXPORT void standin_game_requests_set_verdict(u8 accepted) {
    request_state& s = requests();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.verdict = accepted;
}

KM_EXPORT void standin_game_requests_counts(u64* taken, u64* answered) {
    standin_game_orders orders;
    game_requests_summary(taken, answered, &orders, false);
}

KM_EXPORT u64 standin_game_requests_last(u8* out, u64 capacity) {
    request_state& s = requests();
    std::lock_guard<std::mutex> lock(s.mutex);
    const u64 n = s.last.size() < capacity ? s.last.size() : capacity;
    if (n != 0) std::memcpy(out, s.last.data(), n);
    return s.last_size;
}

void standin_game_requests_orders(standin_game_orders* out) {
    u64 taken, answered;
    game_requests_summary(&taken, &answered, out, false);
}

bool game_requests_summary(u64* taken, u64* answered, standin_game_orders* orders, bool at_bound) {
    request_state& s = requests();
    const standin_summary_lock lock(s.mutex, at_bound);
    if (!lock.held()) return false;
    *taken = s.taken;
    *answered = s.answered;
    orders->moves = s.moves;
    orders->move_units = s.move_units;
    orders->attacks = s.attacks;
    orders->attack_target = s.attack_target;
    return true;
}

bool game_requests_move_target(i32 cell[2]) {
    request_state& s = requests();
    std::lock_guard<std::mutex> lock(s.mutex);
    cell[0] = s.move_cell[0];
    cell[1] = s.move_cell[1];
    return s.moved;
}

bool game_requests_write_answers(sync_frame_writer& writer) {
    request_state& s = requests();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.addresses.empty()) return false;
    writer.command_results(s.addresses.data(), s.verdicts.data(), s.addresses.size());
    s.answered += s.addresses.size();
    s.addresses.clear();
    s.verdicts.clear();
    return true;
}

bool game_requests_waiting() {
    request_state& s = requests();
    std::lock_guard<std::mutex> lock(s.mutex);
    return !s.addresses.empty();
}
