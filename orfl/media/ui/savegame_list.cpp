// The save browser's list. Save files lie in the user's folder and are anyone's to edit: every
// length read from one is checked, every text taken from one is terminated inside its field.
#include "orfl/media/ui/savegame_list.h"

#include <cstddef>
#include <cstring>

#include "api/outside_api.h"
#include "km_sys/filesystem.h"
#include "km_sys/hash.h"
#include "km_sys/print.h"
#include "km_sys/text.h"
#include "media/media_module.h"
#include "orfl/media/ui/media_ui_part.h"
#include "api/outside_api.h"

namespace {

constexpr const char* SAVE_SUFFIX = ".2.save";
constexpr u64 SAVE_SUFFIX_LENGTH = 7;
constexpr u64 PATH_CAPACITY = FILESYSTEM_PATH_SIZE;
constexpr u64 TEXT_CAPACITY = 256;
constexpr u32 INLINE_NAME_SLOTS = 256;
// File time units (100 ns) in a second.
constexpr u64 FILETIME_SECOND = 10000000;

// The versions whose saves this build refuses, whatever their place in a save's history.
constexpr const char* WITHDRAWN_VERSIONS[3] = {"0.2.1.1", "0.2.1.2", "0.2.1.3"};

struct name_slot {
    char text[FILESYSTEM_LIST_ENTRY_SIZE];
};

void set_text(small_string* s, const char* text) {
    small_string_assign_range(s, text, (u32)std::strlen(text) + 1);
}

// Everything but the set-up, which the save's summary fills. An entry of the last listing taken
// for a new save (`reused`) keeps its texts' blocks, so a refresh of the same folder allocates
// nothing per save.
void entry_init(savegame_entry* e, bool reused) {
    e->modified_time = 0;
    e->played_seconds = 0;
    e->simulated_seconds = 0;
    small_string* texts[] = {&e->modified_text,  &e->name,         &e->played_text,
                             &e->simulated_text, &e->version_text, &e->invalid_reason};
    for (small_string* s : texts) {
        if (reused) {
            small_string_assign_range(s, small_string_data(s), 0);
            continue;
        }
        std::memset((void*)s, 0, sizeof(*s));
        small_string_init(s);
    }
}

void entry_release(savegame_entry* e) {
    small_string* texts[] = {&e->modified_text,  &e->name,         &e->played_text,
                             &e->simulated_text, &e->version_text, &e->invalid_reason};
    for (small_string* s : texts)
        small_string_destroy(s);
}

// Releases the entries from `keep` on.
void entries_trim(core_array<savegame_entry>* entries, u32 keep) {
    for (u32 i = keep; i < entries->count; ++i)
        entry_release(&entries->data[i]);
    if (keep < entries->count) entries->count = keep;
}

// The localized text of a reason key; never empty, so an entry that carries it is never taken
// for a loadable one.
const char* reason_text(localization_manager* manager, const char* key) {
    const auto localize = g_localization_api.localization_localization_manager_localize_safe_no_params;
    const char* text = localize != nullptr ? localize(manager, key) : nullptr;
    return text != nullptr && text[0] != '\0' ? text : key;
}

// The number in [first, end): leading blanks skipped, digits read up to the first other character,
// however many there are; one beyond 64 bits reads as the largest number.
u64 version_number(const char* first, const char* end) {
    bool read = false;
    const u64 value = sys_antou(first, (u64)(end - first), 10, &read);
    if (read) return value;
    const char* p = first;
    while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r')))
        ++p;
    return p < end && *p >= '0' && *p <= '9' ? ~0ull : 0;
}

// Where the field that starts at p ends: at the separator, or earlier at ',' or the end of the
// text, whichever comes first.
const char* field_end(const char* p, char separator) {
    while (*p != '\0' && *p != ',' && *p != separator)
        ++p;
    return p;
}

// b comes before a in the column's order.
bool comes_before(const savegame_entry* b, const savegame_entry* a, const savegame_sort_context* c) {
    const auto compare = g_localization_api.localization_localization_locale_compare;
    switch (c->column) {
    case 0:
        return b->modified_time > a->modified_time;
    case 1:
        return compare != nullptr &&
               compare(c->localization, small_string_cstr(&b->name), small_string_cstr(&a->name)) < 0;
    case 2:
        return b->played_seconds > a->played_seconds;
    case 3:
        return b->simulated_seconds > a->simulated_seconds;
    case 4:
        return compare != nullptr && compare(c->localization, b->setup.colony_name, a->setup.colony_name) < 0;
    default:
        return false;
    }
}

void swap_entries(savegame_entry** x, savegame_entry** y) {
    savegame_entry* t = *x;
    *x = *y;
    *y = t;
}

// Quicksort of [first, last]. The smaller side is sorted by recursion and the larger one by the
// loop, so the depth stays logarithmic however the keys fall; the sides are independent, so the
// order is the one that sorting them in turn gives.
void sort_range(savegame_entry** v, i64 first, i64 last, const savegame_sort_context* c) {
    while (first < last) {
        swap_entries(&v[first], &v[first + (last - first) / 2]);
        i64 store = first;
        for (i64 i = first + 1; i <= last; ++i) {
            const savegame_entry* a = v[first];
            const savegame_entry* b = v[i];
            if (c->reverse) {
                const savegame_entry* t = a;
                a = b;
                b = t;
            }
            if (comes_before(b, a, c)) {
                ++store;
                swap_entries(&v[store], &v[i]);
            }
        }
        swap_entries(&v[first], &v[store]);
        if (store - first < last - store) {
            sort_range(v, first, store - 1, c);
            first = store + 1;
        } else {
            sort_range(v, store + 1, last, c);
            last = store - 1;
        }
    }
}

// The version member, when the save has one, into the entry's version text and verdict. Saves of
// one folder mostly share their history: the verdict of the row read before (`previous`, or null)
// is taken again for the same history.
void read_version(savegame_entry* e, const savegame_entry* previous, ozk_archive* archive,
                  const savegame_version& build, localization_manager* manager) {
    archive_index_entry member{};
    if (g_ozk_api.ozk_archive_access_file == nullptr ||
        !g_ozk_api.ozk_archive_access_file(archive, SAVEGAME_VERSION_MEMBER, &member))
        return;
    savegame_version_record record;
    u64 length = 0;
    const char* history = savegame_version_history(member.data, member.size, &record, &length);
    small_string_assign_range(&e->version_text, history, (u32)length);
    if (previous != nullptr && small_string_length(&previous->version_text) == length &&
        std::memcmp(small_string_cstr(&previous->version_text), history, length) == 0) {
        small_string_assign(&e->invalid_reason, &previous->invalid_reason);
        return;
    }
    switch (savegame_version_check(history, build)) {
    case SAVEGAME_FUTURE:
        set_text(&e->invalid_reason, reason_text(manager, "SAVEGAME_VERSION_FUTURE"));
        break;
    case SAVEGAME_DEPRECATED:
        set_text(&e->invalid_reason, reason_text(manager, "SAVEGAME_VERSION_DEPRECATED"));
        break;
    case SAVEGAME_ACCEPTED:
        break;
    }
}

// One save file into a fresh entry. `path` is its full path, `name_length` the length of its name
// and `folder` the save folder held open (its time is looked up by name there); `prepared` the
// summary the game is handed to fill; `previous` the entry read before in this listing, or null.
void read_save(media_ui_part* state, savegame_entry* e, const savegame_entry* previous, i32 folder,
               const char* path, const char* file_name, u64 name_length, const save_summary& prepared,
               const savegame_version& build, localization_manager* manager) {
    char name[sizeof(name_slot)];
    std::memcpy(name, file_name, name_length);
    name[name_length] = '\0';
    set_text(&e->name, name);

    char text[TEXT_CAPACITY];

    e->modified_time = folder >= 0 ? filesystem_get_last_modified_time_in(folder, file_name)
                                   : filesystem_get_last_modified_time(path);
    // The text shows whole seconds: saves written within the same second as the one before share
    // its text, and the date is worked out once for them.
    const bool dated = e->modified_time != FILESYSTEM_INVALID_FILETIME;
    if (dated && previous != nullptr && previous->modified_time != FILESYSTEM_INVALID_FILETIME &&
        previous->modified_time / FILETIME_SECOND == e->modified_time / FILETIME_SECOND)
        small_string_assign(&e->modified_text, &previous->modified_text);
    else if (dated && filesystem_filetime_to_string(e->modified_time, text, sizeof(text), "yyyy'-'MM'-'dd",
                                                    "HH'\\:'mm'\\:'ss") != 0)
        set_text(&e->modified_text, text);

    ozk_archive* archive = nullptr;
    if (g_ozk_api.ozk_archive_create != nullptr) {
        const char* paths[1] = {path};
        const ozk_archive_create_info request{paths, 1, 0, 0};
        archive = g_ozk_api.ozk_archive_create(&request);
    }

    save_summary summary;
    std::memcpy((void*)&summary, &prepared, sizeof(summary));
    // A file that does not open as an archive is nothing the game can read: it stays listed, marked
    // as not loadable, and nobody is handed its null archive.
    if (archive != nullptr && g_main_api.main_main_get_save_info != nullptr)
        g_main_api.main_main_get_save_info((game_main*)state->main_handle, archive, &summary);
    colony_setup_terminate_names(&summary.setup);

    e->played_seconds = summary.played_seconds;
    // Tenths to whole seconds (the same as ×100 / 1000, without the product's wrap).
    e->simulated_seconds = summary.simulated_tenths / 10;
    savegame_duration_text(e->played_seconds, text, sizeof(text));
    set_text(&e->played_text, text);
    savegame_duration_text(e->simulated_seconds, text, sizeof(text));
    set_text(&e->simulated_text, text);
    std::memcpy((void*)&e->setup, &summary.setup, sizeof(colony_setup));

    if (archive == nullptr) {
        set_text(&e->invalid_reason, reason_text(manager, "SAVEGAME_VERSION_DEPRECATED"));
        return;
    }
    read_version(e, previous, archive, build, manager);
    if (g_ozk_api.ozk_archive_destroy != nullptr) g_ozk_api.ozk_archive_destroy(archive);
}

// The lines of an entry that its texts and numbers lie in (the set-up between them is written whole).
void prefetch_entry(const savegame_entry* e) {
    for (u64 at = 0; at < offsetof(savegame_entry, setup); at += 64)
        __builtin_prefetch((const u8*)e + at, 1);
    __builtin_prefetch(&e->invalid_reason, 1);
}

// Slots for a listing's names: inline ones, or a heap block for more. They are not cleared as a
// whole: a listing writes every slot it counts.
struct name_slots {
    name_slot inline_slots[INLINE_NAME_SLOTS];
    name_slot* data = inline_slots;
    u64 capacity = INLINE_NAME_SLOTS;

    name_slots() = default;
    name_slots(const name_slots&) = delete;
    name_slots& operator=(const name_slots&) = delete;
    ~name_slots() {
        if (data != inline_slots) core_free(data);
    }
    // Room for n slots, each holding an empty name: one that a second listing leaves unfilled reads
    // as no file.
    void resize(u64 n) {
        if (n > capacity) {
            name_slot* grown = (name_slot*)core_alloc(n * sizeof(name_slot));
            if (data != inline_slots) core_free(data);
            data = grown;
            capacity = n;
        }
        for (u64 i = 0; i < n; ++i)
            data[i].text[0] = '\0';
    }
};

} // namespace

// ---- the parts that read a save's own bytes ----

savegame_version savegame_version_parse(const char* text) {
    savegame_version v{};
    if (text == nullptr) return v;
    const char* scan = text;
    for (;;) {
        const char* p = sys_strstr(scan, "version ");
        if (p == nullptr) return v;
        p += 8;
        savegame_version item{};
        // Three numbers end at '.', the fourth at ','; an item cut short ends at its ',' or at the
        // end of the text, its missing numbers 0.
        for (u32 k = 0; k < 4; ++k) {
            const char* end = field_end(p, k < 3 ? '.' : ',');
            item.numbers[k] = version_number(p, end);
            p = end;
            if (*p != '.' || k == 3) break;
            ++p;
        }
        v = item;
        // The fourth number of a well-formed item may be followed by more before its ','.
        while (*p != '\0' && *p != ',')
            ++p;
        if (*p == '\0') return v;
        scan = p + 1;
    }
}

savegame_verdict savegame_version_check(const char* history, const savegame_version& build) {
    if (history == nullptr) return SAVEGAME_ACCEPTED;
    const savegame_version save = savegame_version_parse(history);
    for (u32 k = 0; k < 4; ++k) {
        if (save.numbers[k] != build.numbers[k]) {
            if (save.numbers[k] > build.numbers[k]) return SAVEGAME_FUTURE;
            break;
        }
    }
    for (const char* withdrawn : WITHDRAWN_VERSIONS) {
        const char* at = sys_strstr(history, withdrawn);
        if (at == nullptr) continue;
        const char next = at[std::strlen(withdrawn)];
        if (next == ',' || next == '\0') return SAVEGAME_DEPRECATED;
    }
    return SAVEGAME_ACCEPTED;
}

void savegame_version_record_read(const void* member, u64 size, savegame_version_record* out) {
    std::memset((void*)out, 0, sizeof(*out));
    out->tag = SAVEGAME_VERSION_TAG;
    if (member != nullptr && size != 0)
        std::memcpy((void*)out, member, size < sizeof(*out) ? size : sizeof(*out));
    out->history[sizeof(out->history) - 1] = '\0';
}

const char* savegame_version_history(const void* member, u64 size, savegame_version_record* copy,
                                     u64* length) {
    // A save's member holds the whole record with the history ending inside it: read it in place.
    if (member != nullptr && size >= sizeof(*copy)) {
        const char* history = (const char*)member + offsetof(savegame_version_record, history);
        const void* end = std::memchr(history, 0, sizeof(copy->history) - 1);
        if (end != nullptr) {
            *length = (u64)((const char*)end - history) + 1;
            return history;
        }
    }
    savegame_version_record_read(member, size, copy);
    *length = strnlen(copy->history, sizeof(copy->history)) + 1;
    return copy->history;
}

void colony_setup_init_default(colony_setup* setup) {
    std::memset((void*)setup, 0, sizeof(*setup));
    setup->marker = COLONY_SETUP_MARKER;
    setup->size = sizeof(colony_setup);
    const char* pair[2] = {"CLS_DIFFICULTY_ENEMY", "CLS_DIFFICULTY_ENEMY_DEFAULT"};
    for (u32 i = 0; i < 2; ++i) {
        hashed_name* n = &setup->classification_choices[i];
        std::strcpy(n->name, pair[i]);
        n->hash = km_hash(pair[i], std::strlen(pair[i]));
    }
    setup->flag = 1;
}

void colony_setup_terminate_names(colony_setup* setup) {
    setup->colony_name[sizeof(setup->colony_name) - 1] = '\0';
    setup->mountain_name[sizeof(setup->mountain_name) - 1] = '\0';
}

u64 savegame_duration_text(u64 seconds, char* buffer, u64 capacity) {
    if (buffer == nullptr || capacity == 0) return 0;
    // Written back to front without the formatter (every row takes two): the seconds and the minutes,
    // two digits after a "\:" each, then the hours, at most 16 digits.
    char text[32];
    char* const end = text + sizeof(text);
    char* p = end;
    const u64 parts[2] = {seconds % 60, seconds % 3600 / 60};
    for (const u64 part : parts) {
        *--p = (char)('0' + part % 10);
        *--p = (char)('0' + part / 10);
        *--p = ':';
        *--p = '\\';
    }
    u64 hours = seconds / 3600;
    do {
        *--p = (char)('0' + hours % 10);
        hours /= 10;
    } while (hours != 0);
    // Cut to the buffer, one byte kept for the terminator.
    const u64 n = (u64)(end - p);
    const u64 length = n < capacity - 1 ? n : capacity - 1;
    std::memcpy(buffer, p, length);
    buffer[length] = '\0';
    return length;
}

// ---- the list ----

localization_manager* savegame_localization(const media_ui_part* state) {
    if (state == nullptr || state->gfx == nullptr || state->gfx->config == nullptr) return nullptr;
    localization_manager* manager;
    std::memcpy(&manager, (const u8*)state->gfx->config + FACILITATOR_LOCALIZATION_OFFSET, sizeof(manager));
    return manager;
}

savegame_view savegame_list_view(media_ui_part* state) {
    if (state == nullptr) return {nullptr, 0};
    return {state->savegame_view.data, state->savegame_view.count};
}

void savegame_list_refresh(media_ui_part* state) {
    if (state == nullptr) return;
    core_array<savegame_entry>* entries = &state->savegame_entries;
    core_array<savegame_entry*>* view = &state->savegame_view;
    view->count = 0;
    // The entries were reserved for every save the last listing found. They stay until the new
    // listing has taken them over, so that their texts' blocks are used again.
    const u32 previous_capacity = entries->capacity;

    char path[PATH_CAPACITY];
    const i32 home = filesystem_get_home_path(path, PATH_CAPACITY);
    const u64 folder_length = home > 0 ? (u64)home + 5 : 0;
    if (home <= 0 || folder_length >= PATH_CAPACITY) {
        KM_LOG("PLAYFRONT", "PLAYFRONT", "save list: no saves listed: %s\n",
               home == 0 ? "no home folder" : "the home folder's path is too long");
        entries_trim(entries, 0);
        return;
    }
    sys_strcat(path, "save/");

    // The first listing counts the saves and fills the slots: the inline ones, or as many as the
    // last refresh found, so that a folder of the same size is listed once. Only a folder with more
    // saves than the slots hold is listed a second time, into slots for all of them. A file gone by
    // then leaves its slot empty.
    name_slots slots;
    const u32 expected = previous_capacity > INLINE_NAME_SLOTS ? previous_capacity : INLINE_NAME_SLOTS;
    if (expected > INLINE_NAME_SLOTS) slots.resize(expected);
    u64 n = filesystem_list_directory_files("", path, false, SAVE_SUFFIX, (char*)slots.data, expected);
    if (n == 0) {
        entries_trim(entries, 0);
        return;
    }
    if (n > 0xFFFFFFFFull / sizeof(name_slot)) n = 0xFFFFFFFFull / sizeof(name_slot);
    if (n > expected) {
        slots.resize(n);
        filesystem_list_directory_files("", path, false, SAVE_SUFFIX, (char*)slots.data, n);
    }

    localization_manager* manager = savegame_localization(state);
    const savegame_version build = savegame_version_parse(SAVEGAME_BUILD_VERSION);
    save_summary prepared;
    std::memset((void*)&prepared, 0, sizeof(prepared));
    colony_setup_init_default(&prepared.setup);
    // Reserved with the old entries still counted: a larger block takes them (and their texts) along.
    core_array_reserve(entries, (u32)n);
    const u32 reusable = entries->count;
    u32 filled = 0;
    const i32 folder = filesystem_folder_open(path);
    for (u32 i = 0; i < (u32)n; ++i) {
        const char* file_name = slots.data[i].text;
        const u64 length = strnlen(file_name, sizeof(name_slot));
        // A slot the second listing left empty (the file went meanwhile), a name that cannot end in
        // the suffix, or a path that does not fit the buffer: no save to show.
        if (length < SAVE_SUFFIX_LENGTH || length >= sizeof(name_slot)) continue;
        if (folder_length + length >= PATH_CAPACITY) {
            KM_LOG("PLAYFRONT", "PLAYFRONT",
                   "save list: a save not listed: its path of %lu bytes is too long\n",
                   folder_length + length);
            continue;
        }
        std::memcpy(path + folder_length, file_name, length + 1);
        savegame_entry* e = &entries->data[filled];
        // The entries of a large folder do not stay in the cache from one refresh to the next: the
        // next one is fetched while this save's file is read.
        if (filled + 1 < entries->capacity) prefetch_entry(&entries->data[filled + 1]);
        entry_init(e, filled < reusable);
        ++filled;
        if (filled > entries->count) entries->count = filled;
        read_save(state, e, filled > 1 ? &entries->data[filled - 2] : nullptr, folder, path, file_name,
                  length - SAVE_SUFFIX_LENGTH, prepared, build, manager);
        path[folder_length] = '\0';
    }
    filesystem_folder_close(folder);
    entries_trim(entries, filled);

    // The entries stay where they are from here on: the view can point at them.
    core_array_reserve(view, entries->count);
    for (u32 i = 0; i < entries->count; ++i)
        view->data[i] = &entries->data[i];
    view->count = entries->count;
    const savegame_sort_context context{manager, state->savegame_sort_column, state->savegame_sort_reverse};
    savegame_list_sort(view, &context);
}

void savegame_list_sort(core_array<savegame_entry*>* view, const savegame_sort_context* context) {
    if (view == nullptr || context == nullptr || view->count < 2) return;
    sort_range(view->data, 0, (i64)view->count - 1, context);
}

void savegame_list_release(media_ui_part* state) {
    if (state == nullptr) return;
    for (u32 i = 0; i < state->savegame_entries.count; ++i)
        entry_release(&state->savegame_entries.data[i]);
    array_free(&state->savegame_entries);
    array_free(&state->savegame_view);
}
