// The localization module, headless: a table of key texts per manager ("GAME_TITLE" from the
// start) and a language-country code. Every text handed out stays valid until the manager is
// destroyed, since callers keep the pointers.
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

#include "api/outside_types.h"
#include "core/command_option.h"
#include "km_sys/hash.h"
#include "km_sys/types.h"
#include "standin/localization/localization_hooks.h"
#include "km_sys/no_throw.h"
#include "standin/common/summary_line.h"

// Read by the facilitator, which then has every new manager verify its texts.
COMMAND_OPTION_STATIC(standin_localization_option_verify, 0, "localization-verify",
                      "Verify the localization texts once the manager is made", 0, 0, COMMAND_OPTION_FLAG);

struct localization_manager {
    std::mutex mutex;
    std::deque<std::string> texts;                     // never shrinks: handed-out pointers stay valid
    std::unordered_map<u64, const char*> by_hash;      // km_hash of the key
    std::deque<std::string> headers;                   // parameter headers, kept like the texts
    std::unordered_map<u64, const u8*> header_by_hash; // keys whose text has parameters
    const char* language = nullptr;
    standin_localization_counts counts{};
};

namespace {

struct localization_totals {
    std::mutex mutex;
    std::set<localization_manager*> live; // still alive at unload: freed with the module
    u64 managers = 0;
    standin_localization_counts counts{};
    std::string language = STANDIN_DEFAULT_LANGUAGE; // last one set
    ~localization_totals() {
        for (localization_manager* m : live)
            delete m;
    }
};

localization_totals& totals() {
    static localization_totals t;
    return t;
}

localization_manager* live(localization_manager* manager) {
    std::lock_guard<std::mutex> lock(totals().mutex);
    return totals().live.count(manager) != 0 ? manager : nullptr;
}

const char* keep(localization_manager* m, const char* text) {
    m->texts.emplace_back(text);
    return m->texts.back().c_str();
}

u64 hash_of(const char* key) {
    return km_hash(key, std::strlen(key));
}

// The text of a key hash, or null; counted.
const char* lookup(localization_manager* manager, u64 key_hash) {
    manager = live(manager);
    if (manager == nullptr) return nullptr;
    const char* text = nullptr;
    {
        std::lock_guard<std::mutex> lock(manager->mutex);
        const auto it = manager->by_hash.find(key_hash);
        if (it != manager->by_hash.end()) text = it->second;
        manager->counts.lookups++;
        if (text == nullptr) manager->counts.misses++;
    }
    std::lock_guard<std::mutex> lock(totals().mutex);
    totals().counts.lookups++;
    if (text == nullptr) totals().counts.misses++;
    return text;
}

} // namespace

// The summary line, at the module's end.
namespace {

bool print_summary(bool at_bound) {
    const standin_summary_lock lock(totals().mutex, at_bound);
    if (!lock.held()) return false;
    const localization_totals& t = totals();
    standin_summary_line("STANDIN localization: managers=%lu lookups=%lu misses=%lu language=%s verifies=%lu "
                         "reloads=%lu\n",
                         t.managers, t.counts.lookups, t.counts.misses, t.language.c_str(), t.counts.verifies,
                         t.counts.reloads);
    return true;
}

} // namespace

KM_EXPORT u64 km_fini(u8) {
    print_summary(false);
    return 0;
}

KM_EXPORT const char* standin_summary_at_bound() {
    return print_summary(true) ? nullptr : "localization";
}

KM_EXPORT localization_manager* localization_localization_manager_create(const void*) {
    return sys_call_or("localization_localization_manager_create", (localization_manager*)nullptr, [] {
        auto m = std::make_unique<localization_manager>();
        m->by_hash[hash_of("GAME_TITLE")] = keep(m.get(), STANDIN_GAME_TITLE);
        m->language = keep(m.get(), STANDIN_DEFAULT_LANGUAGE);
        std::lock_guard<std::mutex> lock(totals().mutex);
        totals().live.insert(m.get());
        totals().managers++;
        return m.release();
    });
}

KM_EXPORT void localization_localization_manager_destroy(localization_manager* manager) {
    {
        std::lock_guard<std::mutex> lock(totals().mutex);
        if (totals().live.erase(manager) == 0) return;
    }
    delete manager;
}

// Verifying and reloading find nothing to do in the stand-in's table; both are counted.
KM_EXPORT void localization_localization_manager_verify_localization(localization_manager* manager, u8) {
    manager = live(manager);
    if (manager == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(manager->mutex);
        manager->counts.verifies++;
    }
    std::lock_guard<std::mutex> lock(totals().mutex);
    totals().counts.verifies++;
}

KM_EXPORT void localization_localization_manager_reload_localization(localization_manager* manager) {
    manager = live(manager);
    if (manager == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(manager->mutex);
        manager->counts.reloads++;
    }
    std::lock_guard<std::mutex> lock(totals().mutex);
    totals().counts.reloads++;
}

// The code is copied as given (null: no code, so callers take their default).
KM_EXPORT void localization_localization_manager_set_language_country_code(localization_manager* manager,
                                                                           const char* code) {
    manager = live(manager);
    if (manager == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(manager->mutex);
        manager->language = code != nullptr ? keep(manager, code) : nullptr;
        manager->counts.language_sets++;
    }
    std::lock_guard<std::mutex> lock(totals().mutex);
    totals().counts.language_sets++;
    totals().language = code != nullptr ? code : "none";
}

KM_EXPORT const char*
localization_localization_manager_get_language_country_code(localization_manager* manager) {
    manager = live(manager);
    if (manager == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(manager->mutex);
    return manager->language;
}

// The text of the key, or null when it has none.
KM_EXPORT const char* localization_localization_manager_localize_no_params(localization_manager* manager,
                                                                           const char* key) {
    return key != nullptr ? lookup(manager, hash_of(key)) : nullptr;
}

KM_EXPORT const char* localization_localization_manager_localize_hash_no_params(localization_manager* manager,
                                                                                u64 key_hash) {
    return lookup(manager, key_hash);
}

// Always a usable text: the key itself when it has none.
KM_EXPORT const char* localization_localization_manager_localize_safe_no_params(localization_manager* manager,
                                                                                const char* key) {
    if (key == nullptr) return "";
    const char* text = lookup(manager, hash_of(key));
    return text != nullptr ? text : key;
}

// Always a usable text, as above; out_header gets the text's parameter header, or null when it
// has none (or the key has no text).
KM_EXPORT const char* localization_localization_manager_localize_safe(localization_manager* manager,
                                                                      const char* key,
                                                                      const u8** out_header) {
    if (out_header != nullptr) *out_header = nullptr;
    if (key == nullptr) return "";
    const u64 hash = hash_of(key);
    const char* text = lookup(manager, hash);
    if (text == nullptr) return key;
    if (out_header != nullptr) {
        std::lock_guard<std::mutex> lock(manager->mutex);
        const auto it = manager->header_by_hash.find(hash);
        if (it != manager->header_by_hash.end()) *out_header = it->second;
    }
    return text;
}

// The text of a key hash and its parameter header (null when it has none); null when the key has
// no text.
KM_EXPORT const char* localization_localization_manager_localize_hash(localization_manager* manager,
                                                                      u64 key_hash, const u8** out_header) {
    if (out_header != nullptr) *out_header = nullptr;
    const char* text = lookup(manager, key_hash);
    if (text == nullptr || out_header == nullptr) return text;
    std::lock_guard<std::mutex> lock(manager->mutex);
    const auto it = manager->header_by_hash.find(key_hash);
    if (it != manager->header_by_hash.end()) *out_header = it->second;
    return text;
}

// ---- hooks for tests ----

KM_EXPORT void standin_localization_set_text(localization_manager* manager, const char* key,
                                             const char* text) {
    manager = live(manager);
    if (manager == nullptr || key == nullptr || text == nullptr) return;
    std::lock_guard<std::mutex> lock(manager->mutex);
    manager->by_hash[hash_of(key)] = keep(manager, text);
    manager->header_by_hash.erase(hash_of(key));
}

KM_EXPORT void standin_localization_set_text_with_params(localization_manager* manager, const char* key,
                                                         const char* text, const u8* header, u64 size) {
    manager = live(manager);
    if (manager == nullptr || key == nullptr || text == nullptr) return;
    std::lock_guard<std::mutex> lock(manager->mutex);
    const u64 hash = hash_of(key);
    manager->by_hash[hash] = keep(manager, text);
    if (header == nullptr || size == 0) {
        manager->header_by_hash.erase(hash);
        return;
    }
    manager->headers.emplace_back((const char*)header, size);
    manager->header_by_hash[hash] = (const u8*)manager->headers.back().data();
}

KM_EXPORT void standin_localization_counts_get(localization_manager* manager,
                                               standin_localization_counts* out) {
    *out = standin_localization_counts{};
    manager = live(manager);
    if (manager == nullptr) return;
    std::lock_guard<std::mutex> lock(manager->mutex);
    *out = manager->counts;
}
