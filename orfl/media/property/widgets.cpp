// Widget functions of UI chains: hover and lock state, button image names, tab groups, widget
// texts and editing, enabling and graying out, colours, splines and relayout.
//
// Every handler that takes a UI entity reads it from the UI-world block (its user data); without
// one (the archive tool's system) or without an entity it changes nothing and answers the safe
// value of its result type.
#include <cstring>

#include "api/outside_api.h"
#include "km_sys/format.h"
#include "km_sys/hash.h"
#include "km_sys/text.h"
#include "orfl/media/property/media_property_part.h"
#include "api/outside_api.h"
#include "orfl/media/property/media_results.h"
#include "orfl/media/property/property_handlers.h"
#include "orfl/media/base/property_value.h"

namespace {

using media_values::bool_value;
using media_values::none;

// State bits of a widget (bitflag system).
constexpr u32 BIT_DISABLED = 0x2;
constexpr u32 BIT_HOVERED = 0x8;
constexpr u32 BIT_GRAYED = 0x10000000;
// Edit mode flags: editing starts, editing is cancelled.
constexpr u32 EDIT_START = 0x11;
constexpr u32 EDIT_CANCEL = 0x2;
// Family walks stop after this many steps whatever the rows say.
constexpr u32 WALK_LIMIT = 65536;

const char* const ICON_SUFFIXES[4] = {".ui.img", "_pressed.ui.img", "_hover.ui.img", "_frame1.ui.img"};
constexpr u64 ICON_POINTERS = 4 * sizeof(const char*);

property_value text_value(const char* text, u16 count = 1) {
    property_value v{};
    v.type = PROPERTY_TEXT;
    v.count = count;
    v.payload = (u64)(uintptr_t)text;
    return v;
}

void answer(property_chain_call* call, const property_value& v) {
    if (call->result != nullptr) *call->result = v;
}

const media_ui_world* block_of(const property_chain_call* call) {
    return (const media_ui_world*)call->user_data;
}

// The block is the media state's; the module's functions take the address of a record.
entity_component_system* sys(const entity_component_system& record) {
    return const_cast<entity_component_system*>(&record);
}

// The UI entity of the self value (its first id); 0 (after a log line) when the self is not one.
u16 self_entity(const property_chain_call* call) {
    return property_value_get_entity(&call->self, ENTITY_WORLD_UI);
}

// Argument i as plain text, or null when it is absent or not a text.
const char* text_argument(const property_chain_call* call, u32 i) {
    if (i >= call->arg_count || call->args == nullptr) return nullptr;
    const property_value& v = call->args[i];
    if (v.type != PROPERTY_TEXT || v.type_hash != 0 || v.count == 0) return nullptr;
    if (v.count == 1) return (const char*)(uintptr_t)v.payload;
    const char* const* texts = (const char* const*)(uintptr_t)v.payload;
    return texts != nullptr ? texts[0] : nullptr;
}

// Argument i as a flag (its first payload byte); false when absent.
bool flag_argument(const property_chain_call* call, u32 i, bool* flag) {
    if (i >= call->arg_count || call->args == nullptr) return false;
    *flag = (call->args[i].payload & 0xFF) != 0;
    return true;
}

// Copies at most capacity - 1 bytes of text to dst and terminates; returns the bytes copied.
u64 copy_cut(char* dst, u64 capacity, const char* text, u64 length) {
    if (capacity == 0) return 0;
    const u64 n = length < capacity - 1 ? length : capacity - 1;
    std::memcpy(dst, text, n);
    dst[n] = 0;
    return n;
}

// The self text followed by the suffix, cut to the scratch.
u64 append_suffix(property_chain_call* call, const char* suffix) {
    const char* text = property_value_get_string(&call->self);
    if (text == nullptr || call->scratch == nullptr || call->scratch_capacity == 0) {
        answer(call, none());
        return 0;
    }
    char* out = (char*)call->scratch;
    const u64 cap = call->scratch_capacity;
    u64 n = copy_cut(out, cap, text, std::strlen(text));
    n += copy_cut(out + n, cap - n, suffix, std::strlen(suffix));
    answer(call, text_value(out));
    return n + 1;
}

void set_state_bit(const property_chain_call* call, u32 mask) {
    const media_ui_world* block = block_of(call);
    const u16 e = self_entity(call);
    bool on = false;
    if (block == nullptr || e == 0 || !flag_argument(call, 0, &on)) return;
    entity_component_system* bits = sys(block->systems.bitflag);
    // True enables (clears the bit), false sets it.
    if (on) {
        if (g_entity_api.bitflag_component_system_clear_bit != nullptr)
            g_entity_api.bitflag_component_system_clear_bit(bits, mask, e);
    } else if (g_entity_api.bitflag_component_system_set_bit != nullptr) {
        g_entity_api.bitflag_component_system_set_bit(bits, mask, e);
    }
}

u16 input_lock(const media_ui_world* block) {
    if (g_ui_api.input_component_system_get_lock == nullptr) return 0;
    return g_ui_api.input_component_system_get_lock((input_component_system*)sys(block->systems.input));
}

void set_input_lock(const media_ui_world* block, u16 entity) {
    if (g_ui_api.input_component_system_set_lock != nullptr)
        g_ui_api.input_component_system_set_lock((input_component_system*)sys(block->systems.input), entity);
}

void set_edit_flags(const media_ui_world* block, u16 entity, u32 flags) {
    if (g_ui_api.edit_component_system_set_edit_mode_flags != nullptr)
        g_ui_api.edit_component_system_set_edit_mode_flags(sys(block->systems.edit), entity, flags);
}

// The strings of a category, one per entity id (null when the system has none).
const char* const* category_strings(const media_ui_world* block, const char* category) {
    if (g_entity_api.string_component_system_get_category_strings == nullptr) return nullptr;
    return g_entity_api.string_component_system_get_category_strings(
        sys(block->systems.string), km_hash(category, std::strlen(category)));
}

bool same_text(const char* a, const char* b) {
    return a != nullptr && b != nullptr && std::strcmp(a, b) == 0;
}

struct tab_lookup {
    const family_info* rows = nullptr;
    const char* const* tabs = nullptr;
    u16 group = 0;
};

// The tab group named by ARG(0): the self entity or the nearest parent whose "tab_group" string
// is that text (entity 0 when none is).
bool find_tab_group(const property_chain_call* call, const char** tab, tab_lookup* out) {
    const media_ui_world* block = block_of(call);
    const char* group = text_argument(call, 0);
    *tab = text_argument(call, 1);
    if (block == nullptr || group == nullptr || *tab == nullptr) return false;
    if (g_entity_api.family_component_system_get_family_info == nullptr) return false;
    out->rows = g_entity_api.family_component_system_get_family_info(
        (family_component_system*)sys(block->systems.family), 0, 0);
    if (out->rows == nullptr) return false;
    out->tabs = category_strings(block, "tab");
    const char* const* groups = category_strings(block, "tab_group");
    u16 e = self_entity(call);
    for (u32 steps = 0; groups != nullptr && e != 0 && steps < WALK_LIMIT; ++steps) {
        if (same_text(groups[e], group)) {
            out->group = e;
            break;
        }
        e = out->rows[e].parent;
    }
    return true;
}

} // namespace

u64 property_fn_IS_HOVERED(property_chain_call* call) {
    const media_ui_world* block = block_of(call);
    const u16 e = self_entity(call);
    bool hovered = false;
    if (block != nullptr && e != 0 && g_entity_api.bitflag_component_system_get_bits != nullptr) {
        u64 count = 0;
        const u32* bits = g_entity_api.bitflag_component_system_get_bits(sys(block->systems.bitflag), &count);
        hovered = bits != nullptr && e < count && (bits[e] & BIT_HOVERED) != 0;
    }
    answer(call, bool_value(hovered));
    return 0;
}

u64 property_fn_IS_LOCKED(property_chain_call* call) {
    const media_ui_world* block = block_of(call);
    const u16 e = self_entity(call);
    answer(call, bool_value(block != nullptr && e != 0 && input_lock(block) == e));
    return 0;
}

u64 property_fn_HOVER(property_chain_call* call) {
    return append_suffix(call, "_hover");
}

u64 property_fn_PRESSED(property_chain_call* call) {
    return append_suffix(call, "_pressed");
}

// Four texts: pointers first, then the texts one after another, each cut so that every one that
// follows keeps room for its terminator.
u64 property_fn_TO_ICON_BUTTON_STRINGS(property_chain_call* call) {
    const char* icon = property_value_get_string(&call->self);
    const char* folder = text_argument(call, 0);
    const u64 cap = call->scratch_capacity;
    if (icon == nullptr || call->scratch == nullptr || cap < ICON_POINTERS + 4) {
        answer(call, none());
        return 0;
    }
    char* base = (char*)call->scratch;
    u64 used = ICON_POINTERS;
    for (u32 i = 0; i < 4; ++i) {
        char* text = base + used;
        // Room for this text's terminator and for the terminators of the texts after it.
        const u64 room = cap - used - (3 - i);
        const u64 n = folder != nullptr
                          ? sys_snprintf(text, room - 1, "ui/icon/%s/%w%s", folder, icon, ICON_SUFFIXES[i])
                          : sys_snprintf(text, room - 1, "ui/icon/%w%s", icon, ICON_SUFFIXES[i]);
        text[n] = 0;
        std::memcpy(base + i * sizeof(const char*), &text, sizeof(text));
        used += n + 1;
    }
    answer(call, text_value(base, 4));
    return used;
}

u64 property_fn_RESOURCE_FOLDER(property_chain_call* call) {
    const media_ui_world* block = block_of(call);
    const u16 e = self_entity(call);
    const char* resource = nullptr;
    if (block != nullptr && e != 0 && g_entity_api.string_component_system_get_string != nullptr)
        resource = g_entity_api.string_component_system_get_string(sys(block->systems.string), e,
                                                                   km_hash("resource", 8));
    const char* slash = resource != nullptr ? std::strrchr(resource, '/') : nullptr;
    if (slash == nullptr || call->scratch == nullptr || call->scratch_capacity == 0) {
        answer(call, text_value(""));
        return 0;
    }
    char* out = (char*)call->scratch;
    const u64 n = copy_cut(out, call->scratch_capacity, resource, (u64)(slash - resource));
    answer(call, text_value(out));
    return n + 1;
}

// Moves the first child of the group whose "tab" string is the tab text to the end of the
// children: the active tab is the group's last child with a "tab" string.
u64 property_fn_SET_ACTIVE_TAB(property_chain_call* call) {
    answer(call, none());
    const char* tab = nullptr;
    tab_lookup look;
    if (!find_tab_group(call, &tab, &look) || look.tabs == nullptr || look.group == 0) return 0;
    const u16 first = look.rows[look.group].first_child;
    u16 child = first;
    for (u32 steps = 0; child != 0 && steps < WALK_LIMIT; ++steps) {
        if (same_text(look.tabs[child], tab)) {
            if (g_entity_api.family_component_system_set_relation != nullptr)
                g_entity_api.family_component_system_set_relation(
                    (family_component_system*)sys(block_of(call)->systems.family), child, 0, 0);
            return 0;
        }
        child = look.rows[child].next;
        if (child == first) break;
    }
    return 0;
}

u64 property_fn_IS_ACTIVE_TAB(property_chain_call* call) {
    const char* tab = nullptr;
    tab_lookup look;
    bool active = false;
    if (find_tab_group(call, &tab, &look) && look.tabs != nullptr && look.group != 0) {
        const u16 first = look.rows[look.group].first_child;
        const u16 last = first != 0 ? look.rows[first].previous : 0;
        u16 child = last;
        for (u32 steps = 0; child != 0 && steps < WALK_LIMIT; ++steps) {
            if (look.tabs[child] != nullptr) {
                active = same_text(look.tabs[child], tab);
                break;
            }
            child = look.rows[child].previous;
            if (child == last) break;
        }
    }
    answer(call, bool_value(active));
    return 0;
}

// The widget's text in UTF-8, cut before a character that would leave no room for the terminator.
u64 property_fn_GET_TEXT(property_chain_call* call) {
    const media_ui_world* block = block_of(call);
    const u16 e = self_entity(call);
    if (call->scratch == nullptr || call->scratch_capacity == 0) {
        answer(call, text_value(""));
        return 0;
    }
    const u32* code_points = nullptr;
    u32 count = 0;
    if (block != nullptr && e != 0 && g_ui_api.font_component_system_get_entity_text != nullptr)
        g_ui_api.font_component_system_get_entity_text((font_component_system*)sys(block->systems.font), e,
                                                       &code_points, &count);
    char* out = (char*)call->scratch;
    const u64 n =
        code_points != nullptr ? sys_utf32n_to_utf8(code_points, count, out, call->scratch_capacity - 1) : 0;
    out[n] = 0;
    answer(call, text_value(out));
    return n + 1;
}

u64 property_fn_SET_TEXT(property_chain_call* call) {
    const media_ui_world* block = block_of(call);
    const u16 e = self_entity(call);
    const char* text = text_argument(call, 0);
    if (block == nullptr || e == 0) {
        answer(call, none());
        return 0;
    }
    if (text != nullptr && g_ui_api.font_component_system_set_entity_text_only != nullptr)
        g_ui_api.font_component_system_set_entity_text_only((font_component_system*)sys(block->systems.font),
                                                            e, text);
    answer(call, call->self);
    return 0;
}

u64 property_fn_UI_START_EDIT_TEXT(property_chain_call* call) {
    const media_ui_world* block = block_of(call);
    const u16 e = self_entity(call);
    answer(call, none());
    if (block == nullptr || e == 0) return 0;
    set_input_lock(block, e);
    set_edit_flags(block, e, EDIT_START);
    return 0;
}

u64 property_fn_UI_CANCEL_EDIT_TEXT(property_chain_call* call) {
    const media_ui_world* block = block_of(call);
    const u16 e = self_entity(call);
    if (block == nullptr || e == 0) {
        answer(call, none());
        return 0;
    }
    // Another widget's lock stays with it.
    if (input_lock(block) == e) set_input_lock(block, 0);
    set_edit_flags(block, e, EDIT_CANCEL);
    answer(call, call->self);
    return 0;
}

// Every id of the self list; a self that is no UI entity list, or no flag, changes nothing.
u64 property_fn_ENABLE(property_chain_call* call) {
    answer(call, none());
    const media_ui_world* block = block_of(call);
    const property_value& self = call->self;
    bool on = false;
    if (block == nullptr || block->manager == nullptr || self.type != PROPERTY_ENTITY ||
        self.type_hash != ENTITY_WORLD_UI || self.count == 0 || !flag_argument(call, 0, &on))
        return 0;
    const u16 inline_id = (u16)self.payload;
    const u16* ids = self.count == 1 ? &inline_id : (const u16*)(uintptr_t)self.payload;
    if (ids == nullptr || g_entity_api.entity_entity_manager_enable_entities == nullptr) return 0;
    const u8 flag = on ? 1 : 0;
    g_entity_api.entity_entity_manager_enable_entities(block->manager, ids, self.count, 0, &flag);
    return 0;
}

u64 property_fn_UI_ENABLE(property_chain_call* call) {
    answer(call, none());
    set_state_bit(call, BIT_DISABLED);
    return 0;
}

// Same polarity as UI_ENABLE: true clears the bit.
u64 property_fn_UI_GRAY_OUT(property_chain_call* call) {
    answer(call, none());
    set_state_bit(call, BIT_GRAYED);
    return 0;
}

// The values of ARG(0) into the entity's colour slots from slot 0; values beyond the entity's
// slots are dropped so that no other entity's colours change.
u64 property_fn_UI_SET_COLORS(property_chain_call* call) {
    answer(call, none());
    const media_ui_world* block = block_of(call);
    const u16 e = self_entity(call);
    if (block == nullptr || e == 0 || call->arg_count == 0 || call->args == nullptr ||
        g_entity_api.color_component_system_access_color_buffer == nullptr)
        return 0;
    color_component_system* colors = (color_component_system*)sys(block->systems.color);
    u32 stride = 0;
    u32* buffer = g_entity_api.color_component_system_access_color_buffer(colors, nullptr, &stride);
    if (buffer == nullptr || stride == 0) return 0;
    const property_value& list = call->args[0];
    const u64 n = list.count < stride ? list.count : stride;
    for (u64 i = 0; i < n; ++i) {
        property_value element;
        property_value_get_element(&list, &element, i);
        if (element.type == PROPERTY_ANY) break;
        buffer[(u64)e * stride + i] = (u32)property_value_to_u64(&element);
    }
    if (g_entity_api.color_component_system_mark_update_entities != nullptr)
        g_entity_api.color_component_system_mark_update_entities(colors, &e, 1);
    return 0;
}

// x, y pairs of ARG(0); anything but f32 values gives no points.
u64 property_fn_UI_SPLINE_SET(property_chain_call* call) {
    answer(call, none());
    const media_ui_world* block = block_of(call);
    const u16 e = self_entity(call);
    if (block == nullptr || e == 0 || g_ui_api.spline_component_system_set_spline == nullptr) return 0;
    const f32* floats = nullptr;
    u64 points = 0;
    if (call->arg_count > 0 && call->args != nullptr) {
        const property_value& v = call->args[0];
        if (v.type == PROPERTY_F32 && v.type_hash == 0 && v.count > 1 && v.payload != 0) {
            floats = (const f32*)(uintptr_t)v.payload;
            points = v.count / 2;
        }
    }
    g_ui_api.spline_component_system_set_spline(sys(block->systems.spline), e, floats, points);
    return 0;
}

u64 property_fn_UPDATE_UI_ENTITY(property_chain_call* call) {
    answer(call, none());
    const media_ui_world* block = block_of(call);
    const u16 e = self_entity(call);
    if (block != nullptr && e != 0 && g_ui_api.bounds_component_system_update_entity_and_children != nullptr)
        g_ui_api.bounds_component_system_update_entity_and_children(
            (bounds_component_system*)sys(block->systems.bounds), e);
    return 0;
}
