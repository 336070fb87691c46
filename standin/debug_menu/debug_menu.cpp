/*
 * A headless debug menu that keeps items and folders by path in a context, allocated on the heap
 * or placed in the caller's memory, and lets tests read and drive them through hooks. Adding an
 * item creates each missing parent folder, and adding a path again replaces its earlier item in
 * place. Every stored item and folder carries a ref that points back at itself; callers and change
 * callbacks receive that ref, so stored entries must keep their address. Choosing a value writes
 * bools directly and sends any other value through the item's callback, and destroy prints a
 * one-line summary before freeing.
 */
#include "standin/debug_menu/debug_menu.h"

#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <vector>

#include "standin/common/summary_line.h"

// Folders are kind 0 (add_root and folder_at set it). The brace initializations below fill the
// first eleven fields in declaration order, so reordering them would shift those arguments.
struct debug_menu_item {
    std::string path;
    std::string description;
    u8 kind;
    // For a bool item, the u8 that choose writes. For other items, the caller's user data. It is
    // copied into ref, so callbacks get it back through their item.
    void* variable;
    // The two-argument callback. choose uses it only when on_change_full is null.
    debug_menu_change_fn on_change;
    const char* const* titles;
    const void* values;
    u32 value_count;
    u32 value_size;
    const char* const* preset_paths;
    const char* const* preset_values;
    debug_menu_on_change_fn on_change_full = nullptr;
    u8 edit_type = DEBUG_MENU_EDIT_ARRAY;
    i32 default_index = 0;
    // selected_index and hot_index are always set together, by debug_menu_item_set_value_index, by
    // choose and by the bool adder.
    i32 selected_index = 0;
    i32 hot_index = 0;
    // Filled only after the item is stored, so it points at the stored copy and not at a
    // temporary.
    debug_menu_item_ref ref{};
    bool collapsed = false; // folders
};

struct debug_menu_context {
    // Deques: items and folders keep their address, which callbacks and handles rely on.
    std::deque<debug_menu_item> items;
    std::deque<debug_menu_item> folders; // folders[0] is the root, path ""
    // Appended in order, with duplicates kept. debug_menu_saved_value returns the first pair for a
    // path, so setting the same path again later has no visible effect.
    std::vector<std::pair<std::string, std::string>> saved;
    i32 alignment = 1;
    f32 openness = 0.0f; // the menu is never opened in a headless run
    debug_menu_config config{};
    // One title pair and one value pair are shared by every bool item. chosen_title uses these
    // titles in place of the item's own.
    const char* bool_titles[2] = {"False", "True"};
    u8 bool_values[2] = {0, 1};
    bool placed = false; // built in the caller's memory, which stays the caller's
};
// The placement constructor writes into caller memory of DEBUG_MENU_CONTEXT_SIZE bytes, so a field
// that outgrows it fails the build here.
static_assert(sizeof(debug_menu_context) <= DEBUG_MENU_CONTEXT_SIZE);

// Width at full openness: an openness of 0.5 gives 250.
constexpr f32 MENU_WIDTH = 500.0f;

bool debug_menu_is_left_aligned(const debug_menu_context* context) {
    return context != nullptr && context->alignment == 1;
}

f32 debug_menu_current_width(const debug_menu_context* context) {
    return context != nullptr ? MENU_WIDTH * context->openness : 0.0f;
}

void standin_debug_menu_set_layout(debug_menu_context* context, i32 alignment, f32 openness) {
    if (context == nullptr) return;
    // Any value other than -1 means left: 0 or 2 both store 1.
    context->alignment = alignment == -1 ? -1 : 1;
    // For example, 1.5 becomes 1 and -0.2 becomes 0.
    context->openness = openness < 0.0f ? 0.0f : openness > 1.0f ? 1.0f : openness;
}

// The root keeps the default empty path and has no user data in its ref. Both create functions
// call this first, so folders.front() is always the root.
static void add_root(debug_menu_context* context) {
    context->folders.emplace_back();
    debug_menu_item& root = context->folders.back();
    root.kind = 0;
    root.ref = {nullptr, &root};
}

debug_menu_context* debug_menu_create(void) {
    debug_menu_context* context = new debug_menu_context();
    add_root(context);
    return context;
}

static void add_item(debug_menu_context* context, debug_menu_item item);

static void set_alignment(debug_menu_item_ref* item, const void* value, const char*, void*) {
    std::memcpy(item->user_data, value, sizeof(i32));
}

debug_menu_context* debug_menu_create(const debug_menu_config* config, void* memory) {
    if (config == nullptr || memory == nullptr) return nullptr;
    // Constructed in place. Setting placed makes destroy run only the destructor and leave the
    // memory to the caller.
    debug_menu_context* context = new (memory) debug_menu_context();
    context->placed = true;
    add_root(context);
    context->config = *config;
    // Normalized the same way as standin_debug_menu_set_layout, after the whole config is copied.
    context->alignment = config->alignment == -1 ? -1 : 1;
    if (config->create_default_items) {
        static const char* const alignment_titles[2] = {"Left", "Right"};
        static const i32 alignment_values[2] = {1, -1};
        // The value size of 4 matches the sizeof(i32) that set_alignment copies. The path creates
        // the folders "Debuginator" and "Debuginator/Settings".
        debug_menu_item_ref* item = debug_menu_add_item(
            context, nullptr, "Debuginator/Settings/Alignment", "Which side the menu sits on.", set_alignment,
            &context->alignment, alignment_titles, alignment_values, 2, 4);
        // Index 0 is "Left" (value 1) and index 1 is "Right" (-1), matching the arrays above. The
        // index is set as both default and selection, so save_settings skips this item until it
        // changes.
        const i32 index = context->alignment == 1 ? 0 : 1;
        debug_menu_item_set_default_index(item, index);
        debug_menu_item_set_value_index(item, index);
    }
    return context;
}

// The summary line: how many items, and how many under each top-level folder in the order the
// folders were first seen. Paths may come from another module's records: quotes and control
// characters are shown as '?' so the line stays one parseable line.
static void print_summary(const debug_menu_context* context) {
    // A linear search keeps first-seen order: the paths "A/x", "B/y", "A/z" give "A=2;B=1;".
    std::vector<std::pair<std::string, u64>> tops;
    for (const debug_menu_item& item : context->items) {
        // With no slash, find returns npos, so substr takes the whole path and the path counts as
        // its own top folder.
        const std::string top = item.path.substr(0, item.path.find('/'));
        size_t i = 0;
        while (i < tops.size() && tops[i].first != top)
            ++i;
        if (i == tops.size()) tops.emplace_back(top, 0);
        tops[i].second++;
    }
    std::string folders;
    for (const auto& [name, count] : tops) {
        for (const char c : name)
            folders += c == '"' || (u8)c < 0x20 || c == 0x7F ? '?' : c;
        folders += '=';
        folders += std::to_string(count);
        folders += ';';
    }
    standin_summary_line("STANDIN debug_menu: items=%lu top=\"%s\"\n", (u64)context->items.size(),
                         folders.c_str());
}

// At an end by the shut-down's bound the menu is the presentation's, which a thread that did not
// end may still change: its line is left out (standin/common/summary_line.h).
KM_EXPORT const char* standin_summary_at_bound() {
    return "debug_menu";
}

void debug_menu_destroy(debug_menu_context* context) {
    if (context == nullptr) return;
    // The summary is printed while the items still exist, in both the heap case and the placed
    // case.
    print_summary(context);
    if (context->placed) {
        context->~debug_menu_context();
        return;
    }
    delete context;
}

void debug_menu_default_config(debug_menu_config* config) {
    *config = {};
    config->create_default_items = 1;
    config->notifications_enabled = 1;
    config->sort_items_alphabetically = 1;
    config->alignment = 1;
    config->size = {500.0f, 1000.0f};
    config->screen_resolution = {1920.0f, 1080.0f};
    config->notification_position = {0.0f, 0.0f};
}

// The folder at `path` ("" is the root), made along the way when missing.
static debug_menu_item* folder_at(debug_menu_context* context, const std::string& path) {
    for (debug_menu_item& folder : context->folders) {
        if (folder.path == path) return &folder;
    }
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos) folder_at(context, path.substr(0, slash));
    context->folders.emplace_back();
    debug_menu_item& folder = context->folders.back();
    folder.path = path;
    folder.kind = 0;
    folder.ref = {nullptr, &folder};
    return &folder;
}

static debug_menu_item* add_item_at(debug_menu_context* context, debug_menu_item item) {
    const size_t slash = item.path.rfind('/');
    // The parent folder is everything before the last slash. A path without a slash needs no
    // folder beyond the root.
    if (slash != std::string::npos) folder_at(context, item.path.substr(0, slash));
    // A path added again replaces the earlier item, as a menu keeps one item per path.
    for (debug_menu_item& existing : context->items) {
        if (existing.path == item.path) {
            // The copy brings in the incoming item's empty ref, so the next line points it back at
            // this slot. Handles already given out for this path stay valid and now see the new
            // fields.
            existing = item;
            existing.ref = {existing.variable, &existing};
            return &existing;
        }
    }
    context->items.push_back(item);
    debug_menu_item& added = context->items.back();
    // push_back copied the item, so the ref has to be pointed at the stored copy.
    added.ref = {added.variable, &added};
    return &added;
}

static void add_item(debug_menu_context* context, debug_menu_item item) {
    // Guards the adders that do not check the context themselves.
    if (context == nullptr) return;
    add_item_at(context, item);
}

debug_menu_item_ref* debug_menu_add_item(debug_menu_context* context, debug_menu_item_ref* parent,
                                         const char* path, const char* description,
                                         debug_menu_on_change_fn on_change, void* user_data,
                                         const char* const* titles, const void* values, u32 value_count,
                                         u32 value_size) {
    if (context == nullptr) return nullptr;
    std::string full = path != nullptr ? path : "";
    // The root's empty path adds no prefix. A parent "Debug" with the path "Speed" gives
    // "Debug/Speed".
    if (parent != nullptr && parent->item != nullptr && !parent->item->path.empty())
        full = parent->item->path + "/" + full;
    // A value count of 0 makes the item an action. The two-argument callback stays null, and the
    // full callback is stored below.
    debug_menu_item item{full,
                         description ? description : "",
                         value_count == 0 ? DEBUG_MENU_ACTION : (u8)DEBUG_MENU_VALUES,
                         user_data,
                         nullptr,
                         titles,
                         values,
                         value_count,
                         value_size,
                         nullptr,
                         nullptr};
    item.on_change_full = on_change;
    // The ref of the stored item, which keeps its address because items is a deque.
    return &add_item_at(context, item)->ref;
}

const char* debug_menu_saved_value(const debug_menu_context* context, const char* path) {
    // A missing context, path or entry gives "", never null.
    if (context == nullptr || path == nullptr) return "";
    for (const auto& [key, value] : context->saved) {
        if (key == path) return value.c_str();
    }
    return "";
}

void standin_debug_menu_set_saved_value(debug_menu_context* context, const char* path, const char* value) {
    if (context == nullptr || path == nullptr || value == nullptr) return;
    context->saved.emplace_back(path, value);
}

debug_menu_item_ref* debug_menu_root(debug_menu_context* context) {
    return context != nullptr ? &context->folders.front().ref : nullptr;
}

debug_menu_item_ref* debug_menu_child_folder(debug_menu_context* context, debug_menu_item_ref* folder,
                                             const char* title) {
    if (context == nullptr || folder == nullptr || folder->item == nullptr || title == nullptr)
        return nullptr;
    const std::string& base = folder->item->path;
    const std::string path = base.empty() ? std::string(title) : base + "/" + title;
    for (debug_menu_item& candidate : context->folders) {
        // The root is skipped: under the root an empty title builds the path "", which would
        // otherwise match the root itself. Missing folders are not created here; the result is
        // null.
        if (&candidate != &context->folders.front() && candidate.path == path) return &candidate.ref;
    }
    return nullptr;
}

void debug_menu_set_collapsed(debug_menu_context*, debug_menu_item_ref* folder, bool collapsed) {
    if (folder != nullptr && folder->item != nullptr) folder->item->collapsed = collapsed;
}

void debug_menu_item_full_path(const debug_menu_context*, const debug_menu_item_ref* item, char* buffer,
                               u32* capacity) {
    // Size query. The function copies at most *capacity - 1 bytes, terminates them, then sets
    // *capacity to the full size with terminator. For "A/B" with capacity 2 it writes "A" and sets
    // 4. A null item reads as "", which gives 1.
    if (capacity == nullptr) return;
    const std::string empty;
    const std::string& path = item != nullptr && item->item != nullptr ? item->item->path : empty;
    if (buffer != nullptr && *capacity != 0) {
        const size_t n = path.size() < *capacity - 1 ? path.size() : *capacity - 1;
        std::memcpy(buffer, path.data(), n);
        buffer[n] = 0;
    }
    *capacity = (u32)path.size() + 1;
}

static const char* chosen_title(const debug_menu_context* context, const debug_menu_item& item) {
    // A selected index outside 0..value_count-1, or no titles at all, gives null, and
    // save_settings skips the item.
    const char* const* titles = item.kind == DEBUG_MENU_BOOL ? context->bool_titles : item.titles;
    if (titles == nullptr || item.selected_index < 0 || (u32)item.selected_index >= item.value_count)
        return nullptr;
    return titles[item.selected_index];
}

bool debug_menu_save_settings(const debug_menu_context* context, debug_menu_save_fn save, void* user) {
    // Nothing to save, or nowhere to save it, counts as success.
    if (context == nullptr || save == nullptr) return true;
    for (const debug_menu_item& item : context->items) {
        if (item.kind != DEBUG_MENU_BOOL && item.kind != DEBUG_MENU_VALUES) continue;
        // Only items changed from their default are written, in registration order.
        if (item.selected_index == item.default_index) continue;
        const char* title = chosen_title(context, item);
        if (title == nullptr) continue;
        // Stops at the first refused entry, so the items after it are not offered.
        if (!save(item.path.c_str(), title, user)) return false;
    }
    return true;
}

const char* const* debug_menu_bool_titles(const debug_menu_context* context) {
    return context != nullptr ? context->bool_titles : nullptr;
}

const u8* debug_menu_bool_values(const debug_menu_context* context) {
    return context != nullptr ? context->bool_values : nullptr;
}

void debug_menu_item_set_edit_type(debug_menu_item_ref* item, u8 edit_type) {
    if (item != nullptr && item->item != nullptr) item->item->edit_type = edit_type;
}

void debug_menu_item_set_default_index(debug_menu_item_ref* item, i32 index) {
    if (item != nullptr && item->item != nullptr) item->item->default_index = index;
}

void debug_menu_item_set_value_index(debug_menu_item_ref* item, i32 index) {
    if (item == nullptr || item->item == nullptr) return;
    item->item->selected_index = index;
    item->item->hot_index = index;
}

bool standin_debug_menu_item_state(const debug_menu_context* context, const char* path,
                                   debug_menu_item_state* out) {
    // find handles a null context or path, but out must be non-null.
    const i32 index = standin_debug_menu_find(context, path);
    if (index < 0) return false;
    const debug_menu_item& item = context->items[(size_t)index];
    *out = {item.edit_type, item.default_index, item.selected_index, item.hot_index, item.variable};
    return true;
}

bool standin_debug_menu_folder_exists(const debug_menu_context* context, const char* path) {
    if (context == nullptr || path == nullptr) return false;
    for (const debug_menu_item& folder : context->folders) {
        if (folder.path == path) return true;
    }
    return false;
}

bool standin_debug_menu_folder_collapsed(const debug_menu_context* context, const char* path) {
    if (context == nullptr || path == nullptr) return false;
    for (const debug_menu_item& folder : context->folders) {
        // A folder that does not exist reads as not collapsed, the same as an expanded one.
        if (folder.path == path) return folder.collapsed;
    }
    return false;
}

f32 debug_menu_screen_height(const debug_menu_context* context) {
    // A context from debug_menu_create(void) keeps a zeroed config, so this returns 0 for it.
    return context != nullptr ? context->config.screen_resolution.y : 0.0f;
}

void debug_menu_add_bool_item(debug_menu_context* context, const char* path, const char* description,
                              u8* variable) {
    // A value count of 2 and value size of 1 match the shared bool_titles and bool_values.
    debug_menu_item item{path ? path : "",
                         description ? description : "",
                         DEBUG_MENU_BOOL,
                         variable,
                         nullptr,
                         nullptr,
                         nullptr,
                         2,
                         1,
                         nullptr,
                         nullptr};
    // The value the owner starts with is the item's default.
    item.edit_type = DEBUG_MENU_EDIT_BOOL;
    // Any nonzero starting value means index 1: *variable of 5 gives 1, and a null variable gives
    // 0.
    item.default_index = item.selected_index = item.hot_index = variable != nullptr && *variable != 0 ? 1 : 0;
    add_item(context, item);
}

void debug_menu_add_item(debug_menu_context* context, u32, const char* path, const char* description,
                         debug_menu_change_fn on_change, void* variable, const char* const* titles,
                         const void* values, u32 value_count, u32 value_size) {
    // The leading u32 is ignored. Only the two-argument callback is stored, and the indices start
    // at 0.
    add_item(context, {path ? path : "", description ? description : "", DEBUG_MENU_VALUES, variable,
                       on_change, titles, values, value_count, value_size, nullptr, nullptr});
}

void debug_menu_add_preset_item(debug_menu_context* context, const char* path, const char* const* item_paths,
                                const char* const* values, u32, u32 count) {
    // count is stored as value_count, and the unnamed u32 is ignored. choose returns false for
    // preset items, because it handles only bools, actions and value items.
    add_item(context, {path ? path : "", "", DEBUG_MENU_PRESET, nullptr, nullptr, nullptr, nullptr, count, 0,
                       item_paths, values});
}

u32 standin_debug_menu_item_count(const debug_menu_context* context) {
    return context ? (u32)context->items.size() : 0;
}

bool standin_debug_menu_item(const debug_menu_context* context, u32 index, debug_menu_item_view* out) {
    if (context == nullptr || index >= context->items.size()) return false;
    const debug_menu_item& item = context->items[index];
    *out = {item.path.c_str(), item.description.c_str(), item.kind,   item.variable,
            item.value_count,  item.value_size,          item.titles, item.values,
            item.preset_paths, item.preset_values};
    return true;
}

i32 standin_debug_menu_find(const debug_menu_context* context, const char* path) {
    if (context == nullptr) return -1;
    // The index is the registration order, which replacing an item leaves as it was.
    for (size_t i = 0; i < context->items.size(); ++i) {
        if (context->items[i].path == path) return (i32)i;
    }
    return -1;
}

bool standin_debug_menu_choose(debug_menu_context* context, const char* path, u32 value) {
    const i32 index = standin_debug_menu_find(context, path);
    if (index < 0) return false;
    debug_menu_item& item = context->items[(size_t)index];
    if (item.kind == DEBUG_MENU_BOOL) {
        *(u8*)item.variable = value != 0 ? 1 : 0;
        item.selected_index = item.hot_index = value != 0 ? 1 : 0;
        return true;
    }
    if (item.kind == DEBUG_MENU_ACTION) {
        // An action that has only a two-argument callback is not run.
        if (item.on_change_full == nullptr) return false;
        item.on_change_full(&item.ref, nullptr, nullptr, context->config.app_user_data);
        return true;
    }
    // Fails before anything changes: a value of 3 with a value count of 3 is rejected.
    if (item.kind != DEBUG_MENU_VALUES || value >= item.value_count) return false;
    if (item.on_change == nullptr && item.on_change_full == nullptr) return false;
    // The offset is computed in u64. Value 2 with size 4 starts at byte 8 of values.
    const u8* bytes = (const u8*)item.values + (u64)value * item.value_size;
    // The index is set before the callback, so the callback sees the new selection through its
    // ref.
    item.selected_index = item.hot_index = (i32)value;
    if (item.on_change_full != nullptr) {
        const char* title = item.titles != nullptr ? item.titles[value] : nullptr;
        item.on_change_full(&item.ref, bytes, title, context->config.app_user_data);
    } else {
        item.on_change(&item.ref, bytes);
    }
    return true;
}
