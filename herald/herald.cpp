// The herald object: the configuration chain, the discovery of store plug-ins beside the
// executable and the fan-out of every call to the endpoints in order.
#include <cstring>

#include "core/core.h"
#include "core/small_string.h"
#include "herald/herald_internal.h"
#include "km_sys/filesystem.h"
#include "km_sys/memory.h"
#include "km_sys/print.h"
#include "km_sys/process.h"
#include "km_sys/text.h"

// herald's own binding of tether, filled by initialize_pointers_tether and all null until then.
tether_api g_tether_api = {};

namespace {

#define HERALD_EXE_DIR_BYTES 2048
#define HERALD_LISTING_ENTRIES 256

// Appends the factory once: two files of one module (a.x86_64.so and a.so) share one factory.
void herald_add_factory(core_array<herald_endpoint_factory>* factories, herald_endpoint_factory factory) {
    // Duplicates are found by comparing function pointers in a linear scan.
    for (u32 i = 0; i < factories->count; ++i)
        if (factories->data[i] == factory) return;
    core_array_push(factories, factory);
}

// Loads every "herald_*.so" beside the executable and collects its create_endpoint.
void herald_find_plugins(core_array<herald_endpoint_factory>* factories) {
    // Without g_core there is no library table to load into, so only the built-in endpoint is
    // offered.
    if (!g_core) return;
    char folder[HERALD_EXE_DIR_BYTES];
    if (filesystem_get_exe_dir(folder, sizeof folder) <= 0) return;
    auto* entries = static_cast<char*>(sys_malloc((u64)HERALD_LISTING_ENTRIES * FILESYSTEM_LIST_ENTRY_SIZE));
    if (!entries) return;
    u64 count = filesystem_list_directory_files("", folder, false, nullptr, entries, HERALD_LISTING_ENTRIES);
    // A count above the buffer's capacity is clamped, so the loop reads only entries the buffer
    // holds.
    if (count > HERALD_LISTING_ENTRIES) count = HERALD_LISTING_ENTRIES;
    for (u64 i = 0; i < count; ++i) {
        char module[HERALD_MODULE_NAME_BYTES];
        // Names that herald_plugin_module_name does not accept are skipped without loading
        // anything.
        if (!herald_plugin_module_name(entries + i * FILESYSTEM_LIST_ENTRY_SIZE, module)) continue;
        if (!library_load(&g_core->libraries, module, 0)) continue;
        auto factory = reinterpret_cast<herald_endpoint_factory>(
            library_find_function(&g_core->libraries, module, "create_endpoint"));
        if (factory) {
            herald_add_factory(factories, factory);
        } else {
            KM_LOG("HERALD", "HERALD", "plug-in %s has no create_endpoint: skipped\n", module);
        }
    }
    sys_free(entries);
}

} // namespace

void initialize_pointers_tether(shared_shared* library) {
    tether_api_bind(&g_tether_api, library);
}

herald_handle* herald_herald_create(const herald_config* chain) {
    auto* core = reinterpret_cast<const herald_config_core*>(herald_config_find(chain, HERALD_CONFIG_CORE));
    // The core record supplies the tether and display name, so without it no handle is made at
    // all.
    if (!core) {
        KM_LOG("HERALD", "HERALD", "the configuration chain has no core record: nothing created\n");
        return nullptr;
    }
    auto* herald = static_cast<herald_handle*>(sys_malloc(sizeof(herald_handle)));
    if (!herald) return nullptr;
    std::memset(herald, 0, sizeof *herald);
    array_init(&herald->endpoints);
    herald->tether = core->tether;
    small_string_init_cstr(&herald->product_display_name,
                           core->product_display_name ? core->product_display_name : "");
    sys_get_machine_guid(herald->machine_guid, sizeof herald->machine_guid);
    // Forces a terminator even when the GUID fills the whole buffer.
    herald->machine_guid[sizeof herald->machine_guid - 1] = 0;

    core_array<herald_endpoint_factory> factories;
    array_init(&factories);
    // PlayFab goes first, so when its factory offers an endpoint it is endpoints[0]. Every fan-out
    // below follows this order.
    core_array_push(&factories, &playfab_endpoint_create);
    herald_find_plugins(&factories);
    for (u32 i = 0; i < factories.count; ++i) {
        herald_endpoint endpoint;
        std::memset(&endpoint, 0, sizeof endpoint);
        // A factory with nothing to offer leaves user null and is dropped. For example, the gog
        // factory returns before setting user when the chain has no HERALD_ENDPOINT_GOG record.
        factories.data[i](herald, chain, &endpoint);
        if (endpoint.user) core_array_push(&herald->endpoints, endpoint);
    }
    array_free(&factories);
    return herald;
}

void herald_herald_destroy(herald_handle* herald) {
    if (!herald) return;
    for (u32 i = 0; i < herald->endpoints.count; ++i)
        herald->endpoints.data[i].destroy(herald->endpoints.data[i].user);
    small_string_destroy(&herald->product_display_name);
    array_free(&herald->endpoints);
    sys_free(herald);
}

u8 herald_herald_login_to_all(herald_handle* herald) {
    u8 all = 1;
    for (u32 i = 0; i < herald->endpoints.count; ++i) {
        herald_endpoint& e = herald->endpoints.data[i];
        // Every login runs even after one fails. The result is 1 only when none returned 0, and
        // with no endpoints it is 1.
        if (e.login && !e.login(e.user)) all = 0;
    }
    return all;
}

void herald_herald_post_event(herald_handle* herald, herald_event* events, u64 count) {
    for (u32 i = 0; i < herald->endpoints.count; ++i) {
        herald_endpoint& e = herald->endpoints.data[i];
        if (e.post_event) e.post_event(e.user, events, count);
    }
    // herald frees each event's data after all endpoints have seen the batch, so an endpoint must
    // not keep those pointers past post_event.
    for (u64 i = 0; i < count; ++i)
        if (events[i].data) sys_free(events[i].data);
}

void herald_herald_update(herald_handle* herald) {
    for (u32 i = 0; i < herald->endpoints.count; ++i) {
        herald_endpoint& e = herald->endpoints.data[i];
        if (e.update) e.update(e.user);
    }
}

const char* herald_herald_get_current_language(herald_handle* herald) {
    for (u32 i = 0; i < herald->endpoints.count; ++i) {
        herald_endpoint& e = herald->endpoints.data[i];
        if (!e.current_language) continue;
        // The first endpoint that returns a non-null language wins, so an earlier endpoint shadows
        // later ones.
        if (const char* language = e.current_language(e.user)) return language;
    }
    return nullptr;
}

u32 herald_herald_get_live_endpoints(herald_handle* herald, i32* kinds, u64 max) {
    u64 written = 0;
    for (u32 i = 0; i < herald->endpoints.count; ++i)
        if (written < max) kinds[written++] = herald->endpoints.data[i].kind;
    // Returns the total count even when fewer kinds fit. With 3 endpoints and max 2, two kinds are
    // written and 3 is returned.
    return herald->endpoints.count;
}

void herald_herald_set_eos_product_user_id(herald_handle* herald) {
    for (u32 i = 0; i < herald->endpoints.count; ++i) {
        herald_endpoint& e = herald->endpoints.data[i];
        // Only the first endpoint with eos_login is asked; later ones are never called.
        if (e.eos_login) {
            e.eos_login(e.user);
            return;
        }
    }
}

// Neither hook does any work: km_init ignores its arguments and km_fini always returns 0.
void km_init(u64, u8, const char* const**) {}

u64 km_fini(u8) {
    return 0;
}
