// The outliner's options screen: reading the six layout lists, reordering them, moving sections
// between panels, hiding and showing them, and applying the layout.
#include <cstring>

#include "orfl/media/property/media_property_part.h"
#include "orfl/media/ui/game_ui.h"
#include "orfl/media/property/property_handlers.h"
#include "orfl/media/base/property_value.h"

namespace {

// Lists come in groups of three: left panel, right panel, hidden.
constexpr u64 GROUP_SIZE = 3;

enum outliner_operation : u64 {
    OUTLINER_MOVE_UP = 0,
    OUTLINER_MOVE_DOWN = 1,
    OUTLINER_TO_PREVIOUS = 2,
    OUTLINER_TO_NEXT = 3,
    OUTLINER_HIDE_OR_SHOW = 4,
};

void set_none(property_chain_call* call) {
    if (call->result == nullptr) return;
    *call->result = property_value{};
    call->result->type = PROPERTY_NONE;
}

bool arg_present(const property_chain_call* call, u64 i) {
    return call->args != nullptr && call->arg_count > i;
}

// The list an element of list k moves to; false when the operation would leave the lists or
// cross into the other group.
bool target_list(u64 k, u64 op, u64* to) {
    const u64 group = k / GROUP_SIZE, role = k % GROUP_SIZE;
    switch (op) {
    case OUTLINER_TO_PREVIOUS:
        if (role == 0) return false;
        *to = k - 1;
        return true;
    case OUTLINER_TO_NEXT:
        if (role == GROUP_SIZE - 1) return false;
        *to = k + 1;
        return true;
    case OUTLINER_HIDE_OR_SHOW:
        *to = group * GROUP_SIZE + (role == 2 ? 1 : 2);
        return true;
    default:
        return false;
    }
}

void swap_names(outliner_list* list, u64 a, u64 b) {
    const char** names = small_vector_data(list);
    const char* t = names[a];
    names[a] = names[b];
    names[b] = t;
}

} // namespace

// The names of list k (the list's own storage); an empty list for a number that names none.
u64 property_fn_OUTLINER_LIST(property_chain_call* call) {
    if (call->result == nullptr) return 0;
    *call->result = property_value{};
    call->result->type = PROPERTY_TEXT;
    media_property_part* state = (media_property_part*)call->user_data;
    if (state == nullptr || !arg_present(call, 0)) return 0;
    const u64 k = property_value_to_u64(&call->args[0]);
    if (k >= OUTLINER_LIST_COUNT) return 0;
    outliner_list& list = state->outliner_lists[k];
    // A value counts at most 65535 elements.
    const u64 n = small_vector_size(&list) < 0xFFFFu ? small_vector_size(&list) : 0xFFFFu;
    const char** names = small_vector_data(&list);
    call->result->count = (u16)n;
    call->result->payload = n == 1 ? (u64)(uintptr_t)names[0] : (u64)(uintptr_t)names;
    return 0;
}

// Moves section ARG(0) of list ARG(1) by operation ARG(2). A section not in the list, a list
// number outside the six or a move out of its group change nothing.
u64 property_fn_OUTLINER_SWAP(property_chain_call* call) {
    set_none(call);
    media_property_part* state = (media_property_part*)call->user_data;
    if (state == nullptr || !arg_present(call, 2)) return 0;
    const char* name = property_value_get_string(&call->args[0]);
    const u64 k = property_value_to_u64(&call->args[1]);
    const u64 op = property_value_to_u64(&call->args[2]);
    if (name == nullptr || k >= OUTLINER_LIST_COUNT) return 0;
    outliner_list& list = state->outliner_lists[k];
    const u64 n = small_vector_size(&list);
    const char** names = small_vector_data(&list);
    u64 at = 0;
    while (at < n && (names[at] == nullptr || std::strcmp(names[at], name) != 0))
        ++at;
    if (at == n) return 0;
    if (op == OUTLINER_MOVE_UP || op == OUTLINER_MOVE_DOWN) {
        if (n < 2) return 0;
        const u64 other = op == OUTLINER_MOVE_UP ? (at == 0 ? n - 1 : at - 1) : (at == n - 1 ? 0 : at + 1);
        swap_names(&list, at, other);
        return 0;
    }
    u64 to = 0;
    if (!target_list(k, op, &to)) return 0;
    const char* moved = names[at];
    std::memmove(&names[at], &names[at + 1], (n - at - 1) * sizeof names[0]);
    small_vector_resize(&list, (u32)(n - 1));
    small_vector_push(&state->outliner_lists[to], moved);
    return 0;
}

// With false the overworld takes the layout of the view inside the mountain; then the layout is
// stored and the panels rebuilt. Without an argument the groups stay apart.
u64 property_fn_UPDATE_OUTLINER(property_chain_call* call) {
    set_none(call);
    media_property_part* state = (media_property_part*)call->user_data;
    if (state == nullptr) return 0;
    if (arg_present(call, 0) && (u8)call->args[0].payload == 0) {
        for (u64 i = 0; i < GROUP_SIZE; ++i) {
            outliner_list& from = state->outliner_lists[i];
            small_vector_assign(&state->outliner_lists[GROUP_SIZE + i], small_vector_data(&from),
                                small_vector_size(&from));
        }
    }
    outliner_refresh(state, 1);
    return 0;
}
