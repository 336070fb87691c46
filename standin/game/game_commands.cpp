// The game's verdict on an armed player command: main_is_valid_command fills the presentation's
// result and preview records within the room they give, as a test's script says or by a simple
// default, and keeps nothing of them.
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "api/game_data.h"
#include "api/outside_types.h"
#include "km_sys/hash.h"
#include "standin/game/game_command_check.h"

namespace {

// An owned copy of a test's standin_command_check_script; while set is false, checks use the
// default. The has_ flags tell a null text (leave the result alone) apart from an empty one (write
// "").
struct command_script {
    bool set = false;
    u8 valid = 0;
    std::vector<i32> cells;
    std::vector<u8> cell_flags;
    bool has_text = false, has_second_text = false;
    std::string text, second_text;
    std::vector<i32> positions;
    std::vector<u64> hashes;
    std::vector<u8> flags;
};

struct command_checks {
    std::mutex mutex;
    command_script script;
    standin_command_check_calls calls{};
};
// A function-local static, so the mutex and script exist from the first call, whatever order the
// callers start in.
command_checks& checks() {
    static command_checks c;
    return c;
}

void write_text(char* to, u64 capacity, const std::string& text) {
    if (to == nullptr || capacity == 0) return;
    // Text is cut to leave room for the terminator: "hello" with capacity 4 writes "hel" and a 0.
    const u64 n = text.size() < capacity - 1 ? text.size() : capacity - 1;
    std::memcpy(to, text.data(), n);
    to[n] = 0;
}

// The request's kind-6 values, when it has at least `needed` of them.
const property_value* order_values(const game_request_record* request, u64 needed) {
    // The payload is an 8-byte count followed by 16-byte values, so needing 4 values takes at
    // least 8 + 64 = 72 bytes.
    if (request == nullptr || request->payload == 0 || request->payload_size < 8) return nullptr;
    const u8* payload = (const u8*)(uintptr_t)request->payload;
    u64 n;
    std::memcpy(&n, payload, 8);
    if (n < needed || request->payload_size < 8 + 16 * needed) return nullptr;
    return (const property_value*)(payload + 8);
}

void default_check(const command_check_record* check) {
    const game_request_record* request = (const game_request_record*)check->request;
    command_check_result* result = check->result;
    if (request == nullptr || result == nullptr) return;
    if (request->command != km_hash("build", 5)) return;
    const property_value* v = order_values(request, 4);
    if (v == nullptr) return;
    // Values 0 to 3 are read as the two corners: x0, y0, x1, y1.
    i64 x[2] = {(i64)v[0].payload, (i64)v[2].payload}, y[2] = {(i64)v[1].payload, (i64)v[3].payload};
    if (x[0] > x[1]) std::swap(x[0], x[1]);
    if (y[0] > y[1]) std::swap(y[0], y[1]);
    // After sorting, each side is capped at 64 cells: x from 10 to 100 becomes 10 to 73.
    if (x[1] - x[0] > 63) x[1] = x[0] + 63;
    if (y[1] - y[0] > 63) y[1] = y[0] + 63;
    u64 n = 0;
    for (i64 cy = y[0]; cy <= y[1]; ++cy)
        for (i64 cx = x[0]; cx <= x[1] && n < result->cell_capacity; ++cx, ++n) {
            result->cells[2 * n] = (i32)cx;
            result->cells[2 * n + 1] = (i32)cy;
            result->cell_flags[n] = 1;
        }
    result->cell_count = n;
}

} // namespace

KM_EXPORT u8 main_is_valid_command(const command_check_record* check) {
    if (check == nullptr) return 0;
    std::lock_guard<std::mutex> lock(checks().mutex);
    command_checks& c = checks();
    // Every call is recorded, with the result and preview capacities, before any check runs, so
    // tests see calls that write nothing.
    c.calls.calls++;
    c.calls.last_request = check->request;
    c.calls.last_time = check->time;
    c.calls.last_alt = check->alt_down;
    c.calls.last_cell_capacity = check->result != nullptr ? check->result->cell_capacity : 0;
    c.calls.last_preview_capacity = check->preview != nullptr ? check->preview->capacity : 0;
    const command_script& s = c.script;
    if (!s.set) {
        default_check(check);
        // The default is valid for any non-null request, including ones that are not "build".
        return check->request != nullptr ? 1 : 0;
    }
    command_check_result* result = check->result;
    if (result != nullptr) {
        // The count comes from the flags, and cells holds two values per flag, so the copy takes n
        // pairs.
        u64 n = s.cell_flags.size();
        if (n > result->cell_capacity) n = result->cell_capacity;
        if (n != 0) {
            std::memcpy(result->cells, s.cells.data(), n * 2 * sizeof(i32));
            std::memcpy(result->cell_flags, s.cell_flags.data(), n);
        }
        result->cell_count = n;
        if (s.has_text) write_text(result->text, result->text_capacity, s.text);
        if (s.has_second_text) write_text(result->second_text, result->second_text_capacity, s.second_text);
    }
    command_preview_record* preview = check->preview;
    if (preview != nullptr) {
        u64 n = s.flags.size();
        if (n > preview->capacity) n = preview->capacity;
        for (u64 i = 0; i < n; ++i) {
            std::memcpy(preview->positions + 3 * i, s.positions.data() + 3 * i, 3 * sizeof(i32));
            // Positions, hashes and flags share the item count taken from flags, so all three must
            // have been given together.
            preview->entity_file_hashes[i] = s.hashes[i];
            preview->flags[i] = s.flags[i];
        }
        preview->count = n;
    }
    return s.valid;
}

KM_EXPORT void standin_game_set_command_check(const standin_command_check_script* script) {
    std::lock_guard<std::mutex> lock(checks().mutex);
    command_script& s = checks().script;
    // Resetting first makes a null script restore the default and drops the arrays of any earlier
    // script.
    s = command_script{};
    if (script == nullptr) return;
    s.set = true;
    s.valid = script->valid;
    // The arrays are copied, so the caller's memory only has to live through this call; a zero
    // count leaves them empty.
    if (script->cell_count != 0) {
        s.cells.assign(script->cells, script->cells + 2 * script->cell_count);
        s.cell_flags.assign(script->cell_flags, script->cell_flags + script->cell_count);
    }
    s.has_text = script->text != nullptr;
    s.has_second_text = script->second_text != nullptr;
    if (s.has_text) s.text = script->text;
    if (s.has_second_text) s.second_text = script->second_text;
    if (script->item_count != 0) {
        s.positions.assign(script->positions, script->positions + 3 * script->item_count);
        s.hashes.assign(script->entity_file_hashes, script->entity_file_hashes + script->item_count);
        s.flags.assign(script->flags, script->flags + script->item_count);
    }
}

KM_EXPORT void standin_game_command_check_calls(standin_command_check_calls* out) {
    // Hands back a copy taken under the lock; out must not be null.
    std::lock_guard<std::mutex> lock(checks().mutex);
    *out = checks().calls;
}
