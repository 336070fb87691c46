// Stand-in of the script compiler "bcgen": deterministic bitcode from the sources' text (see
// bcgen_hooks.h), used-header flags from "#include" lines, and a count of compiles. A file with a
// length but no text gets no bitcode.
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "api/outside_types.h"
#include "core/module.h"
#include "km_sys/hash.h"
#include "km_sys/no_throw.h"
#include "standin/bcgen/bcgen_hooks.h"
#include "standin/common/summary_line.h"

// Built by make_unique, so claimed_size starts at 0 and only the HUGE failure sets it. bytes stays
// empty under NO_DATA, which bcgen_bitcode_get_data reports as size 0 with null data.
struct bcgen_bitcode {
    std::vector<u8> bytes;
    u64 claimed_size; // a size to report other than the bytes', when not 0
};

namespace {

// g_compiles counts every bcgen_bitcode_create call, failed ones included. g_live counts bitcodes
// handed out and not yet destroyed.
std::atomic<u64> g_compiles, g_live;
std::atomic<u8> g_failure;
// The mutex guards only g_last_input; the counters and the failure mode are atomics.
std::mutex g_mutex;
std::string g_last_input;

// compile rejects a null text with a nonzero length before this runs, so a null text reaching here
// always has length 0 and reads as empty.
std::string_view text_of(const bcgen_source& s) {
    if (s.text == nullptr) return {};
    return std::string_view(s.text, s.length);
}

// Calls fn for every line of the text, without its line end.
template <class F> void each_line(std::string_view text, F fn) {
    // Splits on '\n' and drops one trailing '\r'. For example, "a\r\n\nb\n" gives "a", "" and "b";
    // a final newline yields no empty last line.
    while (!text.empty()) {
        const u64 end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        fn(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

// The quoted name of an include line, or empty.
std::string_view included_name(std::string_view line) {
    // The line must begin with "#include" at column 0, and the name is the text between the first
    // two quotes. `#include <x.h>` gives empty, and `#include "a.h" // "b"` gives "a.h".
    constexpr std::string_view directive = "#include";
    if (line.substr(0, directive.size()) != directive) return {};
    const u64 open = line.find('"');
    if (open == std::string_view::npos) return {};
    const u64 close = line.find('"', open + 1);
    if (close == std::string_view::npos) return {};
    return line.substr(open + 1, close - open - 1);
}

void append_name(std::string* out, const char* name) {
    // A null name becomes an empty item, so names {a, null, c} append as "a,,c".
    out->append(name != nullptr ? name : "");
}

void append_list(std::string* out, const char* label, const bcgen_source* list, u64 count) {
    out->append(label);
    for (u64 i = 0; i < count; ++i) {
        if (i != 0) out->push_back(',');
        append_name(out, list[i].name);
    }
}

} // namespace

namespace {

// The input is recorded before any failure check, so standin_bcgen_last_input shows even compiles
// that return null. Functions are listed in source order, then line order. The digest covers each
// source's name and text, then the strings. Headers only affect header_used, which is only ever
// set to 1, so the caller must zero it first.
bcgen_bitcode* compile(const bcgen_source* sources, u64 source_count, const bcgen_source* headers,
                       u64 header_count, const char* const* strings, u64 string_count, u8* header_used) {
    g_compiles++;
    {
        // The text is built outside the lock; only the move into g_last_input is guarded.
        std::string input;
        append_list(&input, "sources=", sources, source_count);
        append_list(&input, " headers=", headers, header_count);
        input.append(" strings=");
        for (u64 i = 0; i < string_count; ++i) {
            if (i != 0) input.push_back(',');
            append_name(&input, strings[i]);
        }
        std::lock_guard<std::mutex> lock(g_mutex);
        g_last_input = std::move(input);
    }
    // The failure mode is read once, so a concurrent standin_bcgen_set_failure cannot change the
    // mode partway through a compile.
    const u8 failure = g_failure.load();
    if (failure == STANDIN_BCGEN_NULL) return nullptr;
    // A length without text is the caller's fault: no bitcode.
    for (u64 i = 0; i < source_count; ++i)
        if (sources[i].text == nullptr && sources[i].length != 0) return nullptr;
    for (u64 i = 0; i < header_count; ++i)
        if (headers[i].text == nullptr && headers[i].length != 0) return nullptr;

    std::vector<std::string> functions;
    km_hash_state digest;
    km_hash_init(&digest, 0);
    for (u64 i = 0; i < source_count; ++i) {
        const std::string_view text = text_of(sources[i]);
        if (sources[i].name != nullptr)
            km_hash_increment(&digest, sources[i].name, std::strlen(sources[i].name));
        if (!text.empty()) km_hash_increment(&digest, text.data(), text.size());
        each_line(text, [&](std::string_view line) {
            constexpr std::string_view keyword = "export ";
            // The keyword needs at least one character after it, so "export " alone is skipped.
            // The name is the rest of the line, spaces included: "export f g" yields "f g".
            // Duplicate names are kept.
            if (line.substr(0, keyword.size()) == keyword && line.size() > keyword.size())
                functions.emplace_back(line.substr(keyword.size()));
            const std::string_view included = included_name(line);
            // A null header_used skips the marking, but export lines are still collected.
            if (included.empty() || header_used == nullptr) return;
            for (u64 h = 0; h < header_count; ++h)
                if (headers[h].name != nullptr && included == headers[h].name) header_used[h] = 1;
        });
    }
    // Each string is hashed with its terminator, so {"ab","c"} and {"a","bc"} give different
    // digests.
    for (u64 i = 0; i < string_count; ++i)
        if (strings[i] != nullptr) km_hash_increment(&digest, strings[i], std::strlen(strings[i]) + 1);

    auto bitcode = std::make_unique<bcgen_bitcode>();
    // HUGE still builds the real bytes; only the reported size changes.
    if (failure == STANDIN_BCGEN_HUGE) bitcode->claimed_size = 1ull << 32;
    if (failure != STANDIN_BCGEN_NO_DATA) {
        std::vector<u8>& b = bitcode->bytes;
        const u32 count = (u32)functions.size();
        b.resize(8);
        std::memcpy(b.data(), STANDIN_BCGEN_MAGIC, 4);
        std::memcpy(b.data() + 4, &count, 4);
        for (const std::string& f : functions)
            b.insert(b.end(), f.c_str(), f.c_str() + f.size() + 1);
        const u64 hash = km_hash_finalize(&digest);
        b.insert(b.end(), (const u8*)&hash, (const u8*)&hash + 8);
    }
    // Counted only once a bitcode is actually returned; null results never touch g_live.
    g_live++;
    return bitcode.release();
}

} // namespace

KM_EXPORT bcgen_bitcode* bcgen_bitcode_create(const bcgen_source* sources, u64 source_count,
                                              const bcgen_source* headers, u64 header_count,
                                              const char* const* strings, u64 string_count, u8* header_used) {
    // Sources of any size are compiled into C++ containers: without memory there is no bitcode.
    return sys_call_or("bcgen_bitcode_create", (bcgen_bitcode*)nullptr, [&] {
        return compile(sources, source_count, headers, header_count, strings, string_count, header_used);
    });
}

KM_EXPORT u64 bcgen_bitcode_get_data(bcgen_bitcode* bitcode, const void** data) {
    // data is cleared first, so a return of 0 always comes with null data. A HUGE bitcode reports
    // 4 GiB while data points at its few real bytes.
    if (data != nullptr) *data = nullptr;
    if (bitcode == nullptr || bitcode->bytes.empty()) return 0;
    if (data != nullptr) *data = bitcode->bytes.data();
    return bitcode->claimed_size != 0 ? bitcode->claimed_size : bitcode->bytes.size();
}

KM_EXPORT void bcgen_bitcode_destroy(bcgen_bitcode* bitcode) {
    // Null is ignored without touching g_live.
    if (bitcode == nullptr) return;
    g_live--;
    delete bitcode;
}

KM_EXPORT void standin_bcgen_set_failure(u8 failure) {
    // Takes effect for compiles that start after this call.
    g_failure = failure;
}

KM_EXPORT u64 standin_bcgen_compiles(void) {
    return g_compiles.load();
}

KM_EXPORT void standin_bcgen_last_input(char* out, u64 size) {
    if (out == nullptr || size == 0) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    // Copies at most size - 1 bytes and then terminates. For example, size 8 with "sources=a ..."
    // writes "sources".
    const u64 n = g_last_input.size() < size - 1 ? g_last_input.size() : size - 1;
    std::memcpy(out, g_last_input.data(), n);
    out[n] = 0;
}

KM_EXPORT u64 km_fini(u8) {
    standin_summary_line("STANDIN bcgen: compiles=%lu live=%lu\n", g_compiles.load(), g_live.load());
    return 0;
}

// Its counts are atomics: safe to read while other threads still run.
KM_EXPORT const char* standin_summary_at_bound() {
    // Prints the same line as km_fini and always returns null. bcexe's version, by contrast,
    // returns its name when it cannot take its lock.
    km_fini(0);
    return nullptr;
}
