// Fuzz target: one audio database file as the archive would hand it over. Loading must take only
// what lies inside the file, and evaluating every loaded record (with chain results made from the
// file's own bytes) must read nothing outside the records and the evaluation's scratch area.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "api/outside_api.h"
#include "media/audio_system.h"

namespace {

u8 g_elements[64];

// Answers a chain by its first bytes: type, count and an inline payload, or elements in scratch.
u64 fuzz_evaluate(property_component_system*, const char* chain, const property_value*, property_value* out,
                  const property_value*, u64, void* scratch, u64 capacity) {
    const u64 n = strnlen(chain, 16);
    property_value v{};
    v.type = n > 0 ? (u16)((u8)chain[0] % 12) : 0;
    v.count = n > 1 ? (u16)((u8)chain[1] % 4) : 1;
    if (n > 2) std::memcpy(&v.payload, chain + 2, n - 2 < 8 ? n - 2 : 8);
    if (v.type == 11) {
        v.count = 1;
        v.payload = (u64)(uintptr_t)chain;
    } else if (v.count > 1 && capacity >= sizeof(g_elements)) {
        std::memcpy(scratch, g_elements, sizeof(g_elements));
        v.payload = (u64)(uintptr_t)scratch;
        *out = v;
        return sizeof(g_elements);
    }
    *out = v;
    return 0;
}

f32 fuzz_value_function(void*, const audio_record* record, u16) {
    return record->offset[0];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The file bytes live in a block of exactly their size, so any overread is caught.
    std::vector<u8> file(data, data + size);
    const auto saved = g_entity_api.property_component_system_evaluate_chain_string_args;
    g_entity_api.property_component_system_evaluate_chain_string_args = fuzz_evaluate;

    audio_component_context context;
    std::memset((void*)&context, 0, sizeof(context));
    const u16 placeholder = 0;
    core_array_push(&context.instances.links, placeholder);
    context.id_base = 1000;
    const u64 loaded =
        audio_database_load(&context.records, file.empty() ? nullptr : file.data(), file.size());
    if (loaded != context.records.count) __builtin_trap();
    if (loaded != 0 && size < AUDIO_DB_HEADER_SIZE + loaded * sizeof(audio_record)) __builtin_trap();

    audio_value_function function{};
    function.function = fuzz_value_function;
    if (context.records.count != 0) {
        function.name_hash = context.records.data[0].default_block.statements[0].function_hash;
        core_array_push(&context.functions, &function);
    }
    entity_component_system record{};
    record.context = &context;
    for (u32 i = 0; i < context.records.count && i < 8; ++i) {
        const hashed_name name = context.records.data[i].name;
        audio_evaluate_record(&context, (u16)i, &name, nullptr, 0);
    }
    audio_component_system_update(&record, 0.0);
    const u16 ids[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    audio_component_system_destroy_components(&record, ids, 8);

    array_free(&context.functions);
    array_free(&context.records);
    array_free(&context.instances.links);
    array_free(&context.entities);
    array_free(&context.entries);
    g_entity_api.property_component_system_evaluate_chain_string_args = saved;
    return 0;
}
