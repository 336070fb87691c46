#include "core/module.h"

#include <cstring>

#include "core/command_option.h"
#include "core/reactor.h"
#include "km_sys/format.h"
#include "km_sys/print.h"
#include "km_sys/process.h"
#include "km_sys/shared.h"

namespace {

registration_entry* s_registration_head = nullptr;

constexpr u32 BIND_NAME_SIZE = 256;

// "initialize_pointers_<name>"; false when the name does not fit (no such export can be meant).
bool format_bind_name(char (&buffer)[BIND_NAME_SIZE], const char* name) {
    const u64 n = sys_snprintf(buffer, BIND_NAME_SIZE - 1, "initialize_pointers_%s", name);
    buffer[n] = 0;
    return std::strlen("initialize_pointers_") + std::strlen(name) == n;
}

void call_bind(shared_shared* library, shared_shared* other) {
    char name[BIND_NAME_SIZE];
    if (!format_bind_name(name, shared_shared_get_name(other))) return;
    auto bind = (initialize_pointers_fn)shared_shared_load_function(library, name);
    if (bind) bind(other);
}

shared_init_context make_init_context() {
    shared_init_context context;
    context.core = g_core;
    context.options = command_option_list_head();
    return context;
}

i64 find_index(const library_list* list, const char* name) {
    // An entry is null only while its library is being reloaded.
    for (u32 i = 0; i < list->count; ++i) {
        if (list->data[i] != nullptr && std::strcmp(shared_shared_get_name(list->data[i]), name) == 0)
            return i;
    }
    return -1;
}

} // namespace

// ---- Shared code of every module -----------------------------------------------------------------

KM_EXPORT void shared_init(shared_init_context* context) {
    g_core = context->core;
    command_option_merge_list((command_option*)context->options);
    u32 argc = 0;
    char** argv = nullptr;
    sys_get_argc_argv(&argc, &argv);
    // Only while the process starts: a module loaded after the entry call parses nothing.
    if ((g_core == nullptr || g_core->starting) && argc > 0 && argv != nullptr) {
        command_option_parse(argc - 1, argv + 1, true);
    }
    registration_list_run();
}

// The options this module added to the process-wide list point at its texts: they leave the list
// before the module is unloaded (a reload merges afresh).
KM_EXPORT void shared_fini() {
    command_option_unmerge_list();
}

registration_entry* registration_list_insert(registration_entry* entry, u64 argument, void (*function)(u64),
                                             i32 priority) {
    entry->function = function;
    entry->argument = argument;
    entry->priority = priority;
    if (s_registration_head == nullptr || priority >= s_registration_head->priority) {
        entry->next = s_registration_head;
        s_registration_head = entry;
        return entry;
    }
    registration_entry* before = s_registration_head;
    while (before->next != nullptr && before->next->priority > priority)
        before = before->next;
    entry->next = before->next;
    before->next = entry;
    return entry;
}

void registration_list_clear() {
    s_registration_head = nullptr;
}

void registration_list_run() {
    for (registration_entry* e = s_registration_head; e != nullptr; e = e->next)
        e->function(e->argument);
}

registration_entry* registration_list_head() {
    return s_registration_head;
}

// ---- Loader ----------------------------------------------------------------------------------------

bool library_load(library_list* list, const char* name, u8 reload) {
    small_vector<const char*, 256> queue;
    small_vector_init(&queue);
    small_vector_push(&queue, &name);
    bool ok = true;
    for (u32 cursor = 0; cursor < small_vector_size(&queue); ++cursor) {
        const char* current = small_vector_data(&queue)[cursor];
        const char* const* dependencies = nullptr;
        if (!library_load_one(list, current, reload, &dependencies)) {
            // The name may come from the command line: shown as option errors show words.
            const u64 length = std::strlen(current);
            char* shown = (char*)core_alloc(length * 4 + 4);
            command_option_show_text(current, length, shown);
            sys_printf("Loading library %s FAILED\n", shown);
            core_free(shown);
            ok = false;
            break;
        }
        if (dependencies == nullptr) continue;
        for (const char* const* d = dependencies; *d != nullptr; ++d) {
            bool queued = false;
            const u32 n = small_vector_size(&queue);
            const char* const* names = small_vector_data(&queue);
            for (u32 i = 0; i < n && !queued; ++i)
                queued = std::strcmp(names[i], *d) == 0;
            if (!queued) small_vector_push(&queue, d);
        }
    }
    if (small_vector_is_heap(&queue)) core_free(queue.heap.data);
    return ok;
}

bool library_load_one(library_list* list, const char* name, u8 reload, const char* const** dependencies) {
    const i64 found = find_index(list, name);
    if (found >= 0 && !reload) return true;

    shared_init_context context = make_init_context();
    u64 state = 0;
    u8 reloaded = 0;
    u32 index;
    if (found >= 0) {
        // Reload in place: the library keeps its position, and so its place in the unload order.
        index = (u32)found;
        shared_shared* old = list->data[index];
        auto fini = (km_fini_fn)shared_shared_load_function(old, "km_fini");
        if (fini) state = fini(1);
        shared_shared_destroy(old);
        list->data[index] = nullptr;
        shared_shared* created = shared_shared_create(name, true, &context);
        list->data[index] = created;
        reloaded = 1;
    } else {
        shared_shared* created = shared_shared_create(name, true, &context);
        core_array_push(list, &created);
        index = list->count - 1;
    }
    if (list->data[index] == nullptr) {
        for (u32 i = index + 1; i < list->count; ++i)
            list->data[i - 1] = list->data[i];
        list->count--;
        return false;
    }

    // Both-way binding with every other library, in load order. Entries are read afresh on each
    // step: a binding export may load libraries of its own.
    for (u32 i = 0; i < list->count; ++i) {
        if (i == index || list->data[i] == nullptr) continue;
        shared_shared* other = list->data[i];
        call_bind(list->data[index], other);
        call_bind(other, list->data[index]);
    }

    auto init = (km_init_fn)shared_shared_load_function(list->data[index], "km_init");
    const char* const* ignored = nullptr;
    if (init) init(state, reloaded, dependencies != nullptr ? dependencies : &ignored);
    return true;
}

void library_unload_all(library_list* list) {
    // Each library is gone before the next one's km_fini runs.
    for (u32 i = 0; i < list->count; ++i) {
        shared_shared* library = list->data[i];
        auto fini = (km_fini_fn)shared_shared_load_function(library, "km_fini");
        if (fini) fini(0);
        shared_shared_destroy(library);
        list->data[i] = nullptr;
    }
    array_free(list);
}

shared_shared* library_find(library_list* list, const char* name) {
    const i64 i = find_index(list, name);
    return i >= 0 ? list->data[i] : nullptr;
}

bool library_is_loaded(library_list* list, const char* name) {
    return find_index(list, name) >= 0;
}

void* library_find_function(library_list* list, const char* library_name, const char* function_name) {
    shared_shared* library = library_find(list, library_name);
    return library ? shared_shared_load_function(library, function_name) : nullptr;
}
