// Pass function names: the check, the split into system, pass, tag and dependencies, and the
// argument resource kind. First byte: room for the refusal reason; the rest: the name.
#include <cstdint>
#include <cstring>
#include <string>

#include "km_sys/tests/fuzz/fuzz_check.h"
#include "tools/mirrorgen/mirrorgen_model.h"

namespace {

std::string text(const small_string* s) {
    return small_string_cstr(s);
}

bool is_kind(const std::string& word) {
    for (const char* kind : mirrorgen_pass_dependency_kinds)
        if (word == kind) return true;
    return false;
}

void check_split(const std::string& name, bool accepted) {
    small_string system, pass, tag;
    small_string_init(&system);
    small_string_init(&pass);
    small_string_init(&tag);
    core_array<small_string> deps;
    array_init(&deps);
    mirrorgen_parse_system_name(name.c_str(), &system, &pass, &tag, &deps);

    // Whatever the name, the parts are pieces of it (or kind names): nothing read beyond it.
    for (const small_string* part : {&system, &pass, &tag}) {
        FUZZ_CHECK(small_string_length(part) == text(part).size() + 1,
                   "a part's length counts its terminator");
        FUZZ_CHECK(name.find(text(part)) != std::string::npos, "part '%s' is not in the name",
                   text(part).c_str());
    }
    for (u32 i = 0; i < deps.count; ++i)
        FUZZ_CHECK(name.find(text(&deps.data[i])) != std::string::npos, "dependency '%s' is not in the name",
                   text(&deps.data[i]).c_str());

    if (accepted) {
        // Prefix, system, '_', pass, "_TAG_", tag and one separator lead to the dependencies.
        const std::string head =
            name.substr(0, 12) + text(&system) + "_" + text(&pass) + "_TAG_" + text(&tag);
        FUZZ_CHECK(name.compare(0, head.size(), head) == 0, "'%s' does not begin the name", head.c_str());
        FUZZ_CHECK(name.compare(head.size() + 1, 4, "EPDT") == 0, "no dependency part behind the tag");
        FUZZ_CHECK(text(&pass).compare(0, 3, "EP_") == 0 || text(&pass) == "EP", "pass '%s'",
                   text(&pass).c_str());
        // The dependencies begin with a kind and appear in the name in their order.
        FUZZ_CHECK(deps.count >= 1 && is_kind(text(&deps.data[0])),
                   "an accepted name's first dependency is a kind");
        size_t at = head.size() + 1;
        for (u32 i = 0; i < deps.count; ++i) {
            const size_t found = name.find(text(&deps.data[i]), at);
            FUZZ_CHECK(found != std::string::npos, "dependency %u out of order", i);
            at = found + text(&deps.data[i]).size();
        }
    }
    for (u32 i = 0; i < deps.count; ++i)
        small_string_destroy(&deps.data[i]);
    core_array_destroy(&deps);
    small_string_destroy(&system);
    small_string_destroy(&pass);
    small_string_destroy(&tag);
}

void check_resource_kind(const std::string& name) {
    small_string s, kind;
    small_string_init_cstr(&s, name.c_str());
    small_string_init(&kind);
    mirrorgen_argument_resource_kind(&s, &kind);
    const bool output = name.compare(0, 4, "out_") == 0;
    FUZZ_CHECK(text(&kind) == (output ? "ERDT_OUTPUT" : "ERDT_INPUT"), "kind '%s'", text(&kind).c_str());
    FUZZ_CHECK(text(&s) == (output ? name.substr(4) : name), "name '%s' became '%s'", name.c_str(),
               text(&s).c_str());
    FUZZ_CHECK(small_string_length(&s) == text(&s).size() + 1, "the name's length counts its terminator");
    small_string_destroy(&s);
    small_string_destroy(&kind);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const u64 room = 1 + data[0];
    const std::string name(reinterpret_cast<const char*>(data + 1),
                           strnlen(reinterpret_cast<const char*>(data + 1), size - 1));

    // The reason is cut to the room given and always terminated.
    char* reason = new char[room];
    std::memset(reason, 0x5A, room);
    const bool accepted = mirrorgen_check_system_name(name.c_str(), reason, room);
    if (!accepted) {
        FUZZ_CHECK(std::memchr(reason, 0, room) != nullptr, "the reason is not terminated in %llu bytes",
                   (unsigned long long)room);
        FUZZ_CHECK(room == 1 || reason[0] != 0, "a refusal without a reason");
    }
    delete[] reason;

    check_split(name, accepted);
    check_resource_kind(name);
    return 0;
}
