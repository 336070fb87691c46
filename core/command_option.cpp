/*
 * Registers command-line options into a singly linked list of nodes, checks them for collisions,
 * and stores each option's values. Each node's values field holds one state word: not given,
 * given, or the address of a list of texts. Registrations build a list for this deliverable.
 * command_option_merge_list then joins that list onto the process-wide one, sharing any node
 * registered from the same file, line and long name. command_option_unmerge_list takes this
 * deliverable's nodes out again. Readers and writers work under the option mutex held by g_core.
 * Each writer returns the previous state, which the caller must release.
 */
#include "core/command_option.h"

#include <cstring>

#include "core/reactor.h"
#include "km_sys/memory.h"
#include "km_sys/process.h"
#include "km_sys/text.h"
#include "km_sys/thread.h"

// This deliverable's list, newest registration first; after the merge, the process-wide list.
// Constant-initialised, so registrations of other source files may run before this file's.
static command_option* g_option_head = nullptr;
// Nodes this deliverable added to the process-wide list, so they can leave it before the
// deliverable (which owns their texts) is unloaded.
static core_array<command_option*> g_merged_nodes = {};
// Set by a merge that went ahead. Unmerge uses it to choose between freeing the whole own list and
// removing only the recorded nodes.
static bool g_merged = false;

// A node as this library allocates it: the shared record, then the value lists that re-parses
// dropped. Texts handed out from them stay valid; keeping the lists here keeps them reachable.
struct command_option_storage {
    // Must stay the first member: dropped_lists and release_node convert a command_option pointer
    // straight to its storage.
    command_option node;
    core_array<uintptr_t> dropped;
};

// Valid only for nodes allocated by command_option_register in this library, since only those have
// the trailing dropped array.
static core_array<uintptr_t>* dropped_lists(command_option* node) {
    return &((command_option_storage*)node)->dropped;
}

// Frees every dropped list, then the current values, then the node itself. The caller must already
// have unlinked the node and redirected or cleared its handle.
static void release_node(command_option* node) {
    core_array<uintptr_t>* dropped = dropped_lists(node);
    for (u32 i = 0; i < dropped->count; ++i)
        command_option_values_release(dropped->data[i]);
    array_free(dropped);
    command_option_values_release(node->values);
    sys_free(node);
}

// The core library's options, in this order, from this source.
COMMAND_OPTION(core_option_power_save_dev, 0, "power-save-dev", "Super-power saving mode", 0, 0,
               COMMAND_OPTION_FLAG);
COMMAND_OPTION(core_option_console, 'c', "console", "Omit loading of libraries unsuited for console mode", 0,
               0, COMMAND_OPTION_FLAG);
COMMAND_OPTION(core_option_arg_file, 'f', "arg-file", "File which contains extra command line arguments", 0,
               2, COMMAND_OPTION_STRING);
COMMAND_OPTION(core_option_optional_arg_file, 'o', "optional-arg-file",
               "Optional file which contains extra command line arguments", 0, 2, COMMAND_OPTION_STRING);
COMMAND_OPTION(core_option_arg_file_space, 0, "arg-file-space",
               "File which contains extra command line arguments(separated by space instead of newline)", 0,
               2, COMMAND_OPTION_STRING);
COMMAND_OPTION(core_option_working_dir, 0, "working-dir", "Sets the current working dir", 0, 1,
               COMMAND_OPTION_STRING);
// The store launcher's arguments: accepted so a launch through the store parses; nothing reads them.
COMMAND_OPTION_PREFIX_STATIC(core_option_auth_login, "-AUTH_LOGIN=", "EOS", 1, COMMAND_OPTION_STRING);
COMMAND_OPTION_PREFIX_STATIC(core_option_auth_password, "-AUTH_PASSWORD=", "EOS", 1, COMMAND_OPTION_STRING);
COMMAND_OPTION_PREFIX_STATIC(core_option_auth_type, "-AUTH_TYPE=", "EOS", 1, COMMAND_OPTION_STRING);
COMMAND_OPTION_PREFIX_STATIC(core_option_epic_app, "-epicapp=", "EOS", 1, COMMAND_OPTION_STRING);
COMMAND_OPTION_PREFIX_STATIC(core_option_epic_env, "-epicenv=", "EOS", 1, COMMAND_OPTION_STRING);
COMMAND_OPTION_PREFIX_STATIC(core_option_epic_username, "-epicusername=", "EOS", 1, COMMAND_OPTION_STRING);
COMMAND_OPTION_PREFIX_STATIC(core_option_epic_userid, "-epicuserid=", "EOS", 1, COMMAND_OPTION_STRING);
COMMAND_OPTION_PREFIX_STATIC(core_option_epic_locale, "-epiclocale=", "EOS", 1, COMMAND_OPTION_STRING);
COMMAND_OPTION_PREFIX_STATIC(core_option_epic_portal, "-EpicPortal", "EOS", 0, COMMAND_OPTION_FLAG);
COMMAND_OPTION_PREFIX_STATIC(core_option_epic_sandbox, "-epicsandboxid=", "EOS", 1, COMMAND_OPTION_STRING);

// ---- lock ------------------------------------------------------------------------------------

void command_option_lock() {
    // While g_core or its option_mutex is null, locking and unlocking do nothing, so the options
    // work without the mutex.
    if (g_core != nullptr && g_core->option_mutex != nullptr) thread_mutex_lock(g_core->option_mutex);
}

void command_option_unlock() {
    if (g_core != nullptr && g_core->option_mutex != nullptr) thread_mutex_unlock(g_core->option_mutex);
}

namespace {
// Holds the option lock for one scope. Copying is deleted so every lock is matched by exactly one
// unlock.
struct option_lock_scope {
    option_lock_scope() { command_option_lock(); }
    ~option_lock_scope() { command_option_unlock(); }
    option_lock_scope(const option_lock_scope&) = delete;
    option_lock_scope& operator=(const option_lock_scope&) = delete;
};

// NOT_GIVEN and GIVEN are the only non-list states; any larger word is treated as the address of a
// command_option_values list.
bool is_value_list(uintptr_t state) {
    return state > COMMAND_OPTION_GIVEN;
}

// Null for an unbound handle, or for an option that is not given or was given as a bare flag.
command_option_values* value_list(const command_option_handle* handle) {
    const command_option* node = handle->option;
    if (node == nullptr || !is_value_list(node->values)) return nullptr;
    return (command_option_values*)node->values;
}

// The value at index, or null when there is none.
small_string* value_at(const command_option_handle* handle, u32 index) {
    command_option_values* list = value_list(handle);
    if (list == nullptr || index >= list->count) return nullptr;
    return &list->data[index];
}

// Allocated with core_alloc; command_option_values_release frees it with core_release and the same
// size.
command_option_values* new_value_list(u32 count) {
    command_option_values* list = (command_option_values*)core_alloc(sizeof(command_option_values));
    array_init(list);
    core_array_resize(list, count);
    return list;
}

// Compares the file and long name by content, not by address, so the same registration compiled
// into two deliverables still counts as one.
bool same_registration(const command_option* a, const command_option* b) {
    return a->line == b->line && std::strcmp(a->file, b->file) == 0 &&
           std::strcmp(a->long_name, b->long_name) == 0;
}
} // namespace

// ---- registration and the list ---------------------------------------------------------------

command_option_handle* command_option_register(command_option_handle* handle, u8 short_name,
                                               const char* long_name, u8 prefix, u8 attached_value,
                                               const char* description, u8 required, u32 arg_count,
                                               u32 value_type, const char* file, u32 line) {
    handle->option = nullptr;
    // arg_count must be zero exactly when the type is FLAG. For example, arg_count 0 with STRING
    // exits, and so does arg_count 1 with FLAG.
    if ((arg_count == 0) != (value_type == COMMAND_OPTION_FLAG)) {
        sys_exit(-1, "ERROR: Illegal command '%s' registered (file: '%s', line: %i)", long_name, file,
                 (i32)line);
    }
    command_option probe = {};
    probe.long_name = long_name;
    probe.file = file;
    probe.line = line;
    // Registering again from the same place reuses the existing node and skips the collision
    // check. The node keeps its first handle as node->handle.
    for (command_option* node = g_option_head; node != nullptr; node = node->next) {
        if (same_registration(node, &probe)) {
            handle->option = node;
            return handle;
        }
    }
    command_option_storage* storage = (command_option_storage*)sys_malloc(sizeof(command_option_storage));
    // Zeroing also starts the dropped array empty and clears ends_run and command_line_only.
    std::memset(storage, 0, sizeof(*storage));
    command_option* node = &storage->node;
    node->short_name = short_name;
    node->long_name = long_name;
    node->prefix = prefix;
    node->attached_value = attached_value;
    node->description = description;
    node->required = required;
    node->arg_count = arg_count;
    node->value_type = value_type;
    node->file = file;
    node->line = line;
    node->values = COMMAND_OPTION_NOT_GIVEN;
    node->handle = handle;
    // Pushed at the head, which keeps the list newest first.
    node->next = g_option_head;
    g_option_head = node;
    handle->option = node;

    // Compares against every older node. A shared nonzero letter or an equal long name aborts the
    // process; short_name 0 means no letter and never collides.
    for (command_option* older = node->next; older != nullptr; older = older->next) {
        const bool letters = node->short_name != 0 && node->short_name == older->short_name;
        if (letters || std::strcmp(node->long_name, older->long_name) == 0) {
            char a[2];
            char b[2];
            sys_exit(-1, "Command collision between '%s/%s' and '%s/%s' found, aborted\n",
                     command_option_letter_text(node, a), node->long_name,
                     command_option_letter_text(older, b), older->long_name);
        }
    }
    return handle;
}

// A replaced list is kept in dropped rather than freed, so texts already handed out from it stay
// valid until release_node. A GIVEN state is simply cleared.
void command_option_drop_values(command_option* node) {
    if (is_value_list(node->values)) core_array_push(dropped_lists(node), node->values);
    node->values = COMMAND_OPTION_NOT_GIVEN;
}

command_option* command_option_list_head() {
    return g_option_head;
}

void command_option_merge_list(command_option* process_head) {
    option_lock_scope lock;
    // Returns before g_merged is set, so a later unmerge frees the whole list this deliverable
    // holds.
    if (process_head == nullptr || process_head == g_option_head) return;
    g_merged = true;
    command_option* tail = process_head;
    // The tail is found once; each node appended below becomes the new tail.
    while (tail->next != nullptr)
        tail = tail->next;

    command_option* node = g_option_head;
    while (node != nullptr) {
        // next is saved first because the node is either freed or relinked with next cleared.
        command_option* next = node->next;
        command_option* match = nullptr;
        for (command_option* p = process_head; p != nullptr; p = p->next) {
            if (same_registration(p, node)) {
                match = p;
                break;
            }
        }
        if (match != nullptr) {
            // Registered from the same place by another deliverable: share its node.
            node->handle->option = match;
            release_node(node);
        } else {
            // Cleared because the node becomes the last one in the process list.
            node->next = nullptr;
            tail->next = node;
            tail = node;
            // Recorded so unmerge can find exactly the nodes this deliverable added.
            core_array_push(&g_merged_nodes, node);
        }
        node = next;
    }
    g_option_head = process_head;
}

void command_option_unmerge_list() {
    option_lock_scope lock;
    if (!g_merged) {
        // Never merged: the whole list is this deliverable's own.
        while (g_option_head != nullptr) {
            command_option* next = g_option_head->next;
            g_option_head->handle->option = nullptr;
            release_node(g_option_head);
            g_option_head = next;
        }
        return;
    }
    for (u32 i = 0; i < g_merged_nodes.count; ++i) {
        command_option* own = g_merged_nodes.data[i];
        // Walking the link pointers lets removal at the head and removal further down share one
        // path.
        for (command_option** link = &g_option_head; *link != nullptr; link = &(*link)->next) {
            if (*link == own) {
                *link = own->next;
                break;
            }
        }
        own->handle->option = nullptr;
        release_node(own);
    }
    array_free(&g_merged_nodes);
    // Every node of this deliverable is gone or unlinked at this point, so it no longer holds a
    // list.
    g_option_head = nullptr;
    g_merged = false;
}

void command_option_set_ends_run(command_option_handle* handle) {
    // Does nothing for a handle that is bound to no node.
    if (handle->option != nullptr) handle->option->ends_run = 1;
}

void command_option_set_command_line_only(command_option_handle* handle) {
    if (handle->option != nullptr) handle->option->command_line_only = 1;
}

// Takes the first node with that long name in list order: newest first before a merge, process
// order after it. A miss leaves out->option null.
command_option_handle* command_option_find(command_option_handle* out, const char* long_name) {
    option_lock_scope lock;
    out->option = nullptr;
    for (command_option* node = g_option_head; node != nullptr; node = node->next) {
        if (std::strcmp(node->long_name, long_name) == 0) {
            out->option = node;
            break;
        }
    }
    return out;
}

// ---- readers ---------------------------------------------------------------------------------

bool command_option_is_set(const command_option_handle* handle) {
    option_lock_scope lock;
    // True for the GIVEN state and for any value list, including an empty one.
    return handle->option != nullptr && handle->option->values != COMMAND_OPTION_NOT_GIVEN;
}

u32 command_option_get_count(const command_option_handle* handle) {
    option_lock_scope lock;
    command_option_values* list = value_list(handle);
    // 0 both for an option not given and for a flag.
    return list == nullptr ? 0 : list->count;
}

small_string* command_option_get_value(const command_option_handle* handle, u32 index) {
    option_lock_scope lock;
    // The pointer leads into the current list and is read after the lock has been released.
    return value_at(handle, index);
}

bool command_option_get_bool(const command_option_handle* handle, u32 index) {
    option_lock_scope lock;
    const small_string* value = value_at(handle, index);
    // Only the exact text "true" counts; "1" and "TRUE" read as false.
    return value != nullptr && std::strcmp(small_string_cstr(value), "true") == 0;
}

i64 command_option_get_int(const command_option_handle* handle, u32 index) {
    option_lock_scope lock;
    const small_string* value = value_at(handle, index);
    // Parsed leniently with no success check, unlike command_option_try_get_int; a missing value
    // gives 0.
    return value == nullptr ? 0 : sys_atoi(small_string_cstr(value), 10, nullptr);
}

u64 command_option_get_uint(const command_option_handle* handle, u32 index) {
    option_lock_scope lock;
    const small_string* value = value_at(handle, index);
    return value == nullptr ? 0 : sys_atou(small_string_cstr(value), 10, nullptr);
}

// The try_ readers answer false for an option without a first value (not given, or a flag).
bool command_option_try_get_string_copy(const command_option_handle* handle, small_string* out) {
    option_lock_scope lock;
    const small_string* value = value_at(handle, 0);
    if (value == nullptr) return false;
    small_string_assign(out, value);
    return true;
}

bool command_option_try_get_string(const command_option_handle* handle, const char** out) {
    option_lock_scope lock;
    const small_string* value = value_at(handle, 0);
    if (value == nullptr) return false;
    *out = small_string_cstr(value);
    return true;
}

bool command_option_try_get_bool(const command_option_handle* handle, u8* out) {
    option_lock_scope lock;
    const small_string* value = value_at(handle, 0);
    if (value == nullptr) return false;
    *out = std::strcmp(small_string_cstr(value), "true") == 0 ? 1 : 0;
    return true;
}

bool command_option_try_get_int(const command_option_handle* handle, i64* out) {
    option_lock_scope lock;
    const small_string* value = value_at(handle, 0);
    // Uses the strict parser, so "12x" gives false and leaves out unchanged.
    return value != nullptr && command_option_text_to_int(small_string_cstr(value), out);
}

bool command_option_try_get_uint(const command_option_handle* handle, u64* out) {
    option_lock_scope lock;
    const small_string* value = value_at(handle, 0);
    return value != nullptr && command_option_text_to_uint(small_string_cstr(value), out);
}

namespace {
bool all_digits(const char* text) {
    // The empty text is rejected, so "" never parses as 0.
    if (*text == 0) return false;
    for (; *text != 0; ++text) {
        if (*text < '0' || *text > '9') return false;
    }
    return true;
}
} // namespace

bool command_option_text_to_uint(const char* text, u64* out) {
    bool ok = false;
    // Accepts digits only, with no sign or spaces; for example "42" gives 42, and "+4" or " 4"
    // gives false. out is written only when ok.
    const u64 value = all_digits(text) ? sys_atou(text, 10, &ok) : 0;
    if (ok) *out = value;
    return ok;
}

bool command_option_text_to_int(const char* text, i64* out) {
    bool ok = false;
    // One leading minus is allowed. "-7" checks "7", but "-" alone checks "" and fails, and "--7"
    // fails.
    const i64 value = all_digits(text[0] == '-' ? text + 1 : text) ? sys_atoi(text, 10, &ok) : 0;
    if (ok) *out = value;
    return ok;
}

// ---- writers ---------------------------------------------------------------------------------

uintptr_t command_option_take_values(command_option_handle* handle) {
    option_lock_scope lock;
    // handle->option must be bound, because it is read without a check. The caller takes over the
    // returned state and releases it.
    const uintptr_t previous = handle->option->values;
    handle->option->values = COMMAND_OPTION_NOT_GIVEN;
    return previous;
}

uintptr_t command_option_set_given(command_option_handle* handle, u8 state) {
    option_lock_scope lock;
    const uintptr_t previous = handle->option->values;
    // The state word is stored exactly as given, and the old one is returned unreleased.
    handle->option->values = state;
    return previous;
}

uintptr_t command_option_set_values(command_option_handle* handle, const small_string* values, u32 count) {
    option_lock_scope lock;
    // Each text is copied into a new list. With count 0 the result is an empty list, which still
    // counts as set.
    command_option_values* list = new_value_list(count);
    for (u32 i = 0; i < count; ++i)
        small_string_assign(&list->data[i], &values[i]);
    const uintptr_t previous = handle->option->values;
    handle->option->values = (uintptr_t)list;
    return previous;
}

uintptr_t command_option_set_values_cstr(command_option_handle* handle, const char* const* values,
                                         u32 count) {
    option_lock_scope lock;
    command_option_values* list = new_value_list(count);
    for (u32 i = 0; i < count; ++i)
        small_string_assign_range(&list->data[i], values[i], (u32)std::strlen(values[i]) + 1);
    const uintptr_t previous = handle->option->values;
    handle->option->values = (uintptr_t)list;
    return previous;
}

uintptr_t command_option_set_values_strided(command_option_handle* handle, const char* first, u32 count,
                                            u64 stride) {
    option_lock_scope lock;
    command_option_values* list = new_value_list(count);
    for (u32 i = 0; i < count; ++i) {
        // The texts sit stride bytes apart. For example, with stride 64 the second text starts at
        // first + 64.
        const char* text = first + (u64)i * stride;
        small_string_assign_range(&list->data[i], text, (u32)std::strlen(text) + 1);
    }
    const uintptr_t previous = handle->option->values;
    handle->option->values = (uintptr_t)list;
    return previous;
}

namespace {
// The typed writers build their texts in a temporary vector and hand them over under the lock.
template <class F>
uintptr_t set_values_from_texts(command_option_handle* handle, u32 count, u32 value_type, F&& text_of) {
    // command_option_set_values takes the option lock again while this scope holds it.
    option_lock_scope lock;
    small_vector_str16 texts;
    small_vector_init(&texts);
    small_vector_resize(&texts, count);
    small_string* data = small_vector_data(&texts);
    for (u32 i = 0; i < count; ++i) {
        // 32 bytes holds the longest u64 (20 digits) or i64 (a sign and 19 digits) plus the
        // terminator.
        char buffer[32];
        text_of(i, buffer);
        small_string_assign_range(&data[i], buffer, (u32)std::strlen(buffer) + 1);
    }
    const uintptr_t previous = command_option_set_values(handle, data, count);
    // The type is overwritten, so a STRING option set through the uint writer becomes UNSIGNED.
    handle->option->value_type = value_type;
    small_vector_destroy(&texts);
    return previous;
}
} // namespace

uintptr_t command_option_set_values_bool(command_option_handle* handle, const u8* values, u32 count) {
    return set_values_from_texts(handle, count, COMMAND_OPTION_BOOL, [values](u32 i, char* buffer) {
        // Stored as "true" and "false", the texts that command_option_get_bool reads back.
        std::strcpy(buffer, values[i] != 0 ? "true" : "false");
    });
}

uintptr_t command_option_set_values_uint(command_option_handle* handle, const u64* values, u32 count) {
    return set_values_from_texts(handle, count, COMMAND_OPTION_UNSIGNED,
                                 [values](u32 i, char* buffer) { sys_utoa(values[i], buffer, 10); });
}

uintptr_t command_option_set_values_int(command_option_handle* handle, const i64* values, u32 count) {
    return set_values_from_texts(handle, count, COMMAND_OPTION_SIGNED,
                                 [values](u32 i, char* buffer) { sys_itoa(values[i], buffer, 10); });
}

void command_option_values_release(uintptr_t state) {
    // Non-list states are ignored, so any previous state returned by a writer can be passed here.
    if (!is_value_list(state)) return;
    command_option_values* list = (command_option_values*)state;
    core_array_destroy(list);
    core_release(list, sizeof(*list));
}

void command_option_set_value_list(command_option_handle* handle, uintptr_t state) {
    option_lock_scope lock;
    const uintptr_t previous = handle->option->values;
    handle->option->values = state;
    // Takes over the new state; the old list is freed unless it is the very same list, so setting
    // one list twice does not free it.
    if (previous != state) command_option_values_release(previous);
}
