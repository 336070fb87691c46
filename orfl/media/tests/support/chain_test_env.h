// The entity stand-in loaded and bound as playfront binds it, one property system made through it,
// and small property functions of the tests' own whose behaviour is obvious from their names.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/outside_api.h"
#include "km_sys/hash.h"
#include "km_sys/shared.h"
#include "orfl/media/property/media_results.h"
#include "orfl/media/base/property_value.h"
#include "orfl/media/property/ui_property.h"
#include "standin/entity/standin_entity.h"
#include "core/tests/support/testkit.h"

namespace chain_test {

using media_values::bool_value;
using media_values::f32_value;
using media_values::none;

inline property_value u64_value(u64 x) {
    property_value v{};
    v.type = PROPERTY_U64;
    v.count = 1;
    v.payload = x;
    return v;
}
inline property_value text_value(const char* t) {
    property_value v{};
    v.type = PROPERTY_TEXT;
    v.count = 1;
    v.payload = (u64)(uintptr_t)t;
    return v;
}
// A single number of the type from its raw bytes.
inline property_value raw_value(u16 type, const void* raw, u64 width) {
    property_value v{};
    v.type = type;
    v.count = 1;
    std::memcpy(&v.payload, raw, width);
    return v;
}
inline property_value i64_value(i64 x) {
    return raw_value(PROPERTY_I64, &x, sizeof(x));
}
inline property_value f64_value(f64 x) {
    return raw_value(PROPERTY_F64, &x, sizeof(x));
}
inline property_value fixed32_value(i32 raw) {
    return raw_value(PROPERTY_FIXED32, &raw, sizeof(raw));
}
inline property_value pointer_value(u32 type_hash, const void* p) {
    property_value v{};
    v.type = PROPERTY_TYPED_POINTER;
    v.count = 1;
    v.type_hash = type_hash;
    v.payload = (u64)(uintptr_t)p;
    return v;
}
// One entity, or a list the caller keeps alive, of a world.
inline property_value entity(u32 world, u16 id) {
    property_value v{};
    property_value_set_entities(&v, &id, world, 1);
    return v;
}
inline property_value entity_list(u32 world, const u16* ids, u16 count) {
    property_value v{};
    property_value_set_entities(&v, ids, world, count);
    return v;
}
using testkit::hash_of;
inline property_value entities(u32 world, const std::vector<u16>& ids) {
    property_value v{};
    v.type = PROPERTY_ENTITY;
    v.type_hash = world;
    v.count = (u16)ids.size();
    if (ids.size() == 1) {
        v.payload = ids[0];
    } else {
        v.payload = (u64)(uintptr_t)ids.data();
    }
    return v;
}
// The ids of an entity list result.
inline std::vector<u16> ids_of(const property_value& v) {
    if (v.type != PROPERTY_ENTITY) return {};
    if (v.count == 1) return {(u16)v.payload};
    const u16* p = (const u16*)(uintptr_t)v.payload;
    return std::vector<u16>(p, p + v.count);
}
inline std::string text_of(const property_value& v) {
    if (v.type != PROPERTY_TEXT || v.count != 1 || v.payload == 0) return "<not a text>";
    return (const char*)(uintptr_t)v.payload;
}

// A call record of the self and the arguments, writing into result.
inline property_chain_call call_record(const property_value& self, std::vector<property_value>& args,
                                       property_value* result, u8* scratch = nullptr, u64 capacity = 0) {
    property_chain_call c{};
    c.self = self;
    c.result = result;
    c.args = args.empty() ? nullptr : args.data();
    c.arg_count = (u8)args.size();
    c.scratch = scratch;
    c.scratch_capacity = capacity;
    return c;
}

// Calls a handler straight, with the result starting as preset: the stand-in's registered call
// clears the result first, so only this shows a result the handler leaves unwritten.
inline property_value call_handler(property_chain_function handler, const property_value& self,
                                   std::vector<property_value> args, void* user_data,
                                   const property_value& preset) {
    property_value result = preset;
    property_chain_call c = call_record(self, args, &result);
    c.user_data = user_data;
    handler(&c);
    return result;
}

// Calls the function registered under name for the self's type (hash self_hash) in the system
// through the stand-in (which clears the result before the handler runs); bytes gets the scratch
// the call reported.
inline property_value call_registered(standin_entity_call_property_fn* call_fn,
                                      property_component_system* system, const char* name,
                                      const property_value& self, u32 self_hash,
                                      std::vector<property_value> args, const property_value& preset,
                                      u8* scratch, u64 capacity, u64* bytes = nullptr) {
    property_value result = preset;
    property_chain_call c = call_record(self, args, &result, scratch, capacity);
    u64 used = 0;
    EXPECT_TRUE(call_fn(system, name, self.type, self_hash, &c, &used)) << name;
    if (bytes != nullptr) *bytes = used;
    return result;
}

// A parameter header of compiled chains, one record per chain, as the localization data holds it.
inline std::vector<u8> parameter_header(const std::vector<const char*>& chains) {
    std::vector<u8> records;
    std::vector<u16> offsets{0};
    for (const char* text : chains) {
        chain_bytes bytes;
        const u8* header = property_chain_compile(text, &bytes);
        EXPECT_NE(header, nullptr) << text;
        const void* record = chain_header_record(header, 0, 0);
        chain_record_view view{};
        EXPECT_TRUE(chain_record_read(record, &view));
        const u8* r = (const u8*)record;
        records.insert(records.end(), r, r + chain_record_size(&view));
        offsets.push_back((u16)records.size());
    }
    std::vector<u8> out{(u8)chains.size(), 1};
    for (u16 o : offsets) {
        out.push_back((u8)(o & 0xFF));
        out.push_back((u8)(o >> 8));
    }
    out.insert(out.end(), records.begin(), records.end());
    out.push_back(0);
    return out;
}

struct hooks {
    standin_entity_set_property_scratch_fn* set_scratch;
    standin_entity_set_context_fn* set_context;
    standin_entity_set_property_family_fn* set_family;
    standin_entity_property_entries_fn* entries;
    standin_entity_call_property_fn* call;
    standin_entity_counter_fn* counter;
};

class StandinProperty : public testing::Test {
  public:
    static void SetUpTestSuite() {
        if (library_ != nullptr) return;
        library_ = shared_shared_create("entity", true, nullptr);
        ASSERT_NE(library_, nullptr) << "entity stand-in beside the test";
        initialize_pointers_entity(library_);
        auto f = [](const char* name) { return shared_shared_load_function(library_, name); };
        hooks_.set_scratch = (decltype(hooks_.set_scratch))f("standin_entity_set_property_scratch");
        hooks_.set_context = (decltype(hooks_.set_context))f("standin_entity_set_context");
        hooks_.set_family = (decltype(hooks_.set_family))f("standin_entity_set_property_family");
        hooks_.entries = (decltype(hooks_.entries))f("standin_entity_property_entries");
        hooks_.call = (decltype(hooks_.call))f("standin_entity_call_property");
        hooks_.counter = (decltype(hooks_.counter))f("standin_entity_counter");
        ASSERT_NE(hooks_.call, nullptr);
        ASSERT_NE(hooks_.counter, nullptr);
    }

  protected:
    void SetUp() override {
        g_entity_api.property_component_system_create(nullptr, &system_);
        hooks_.set_scratch(0);
    }
    void TearDown() override {
        hooks_.set_scratch(0);
        g_entity_api.property_component_system_destroy(&system_);
    }
    property_component_system* ps() { return (property_component_system*)&system_; }
    void add(const char* name, property_chain_function handler, u32 self_type = 0, u32 self_hash = 0,
             void* user = nullptr, u32 result_type = 0) {
        property_chain_entry e{self_type, self_hash, name, result_type, 0, user, handler};
        g_entity_api.property_component_system_register_property_chain_entries(ps(), &e, 1);
    }
    // Evaluates chain text; the result and the scratch bytes the evaluation reported.
    u64 eval(const char* chain, const property_value& self, property_value* out,
             const std::vector<property_value>& args = {}) {
        return g_entity_api.property_component_system_evaluate_chain_string_args(
            ps(), chain, &self, out, args.empty() ? nullptr : args.data(), args.size(), scratch_,
            scratch_size_);
    }
    static u64 counter(const char* key) { return hooks_.counter(key); }

    static inline shared_shared* library_ = nullptr;
    static inline hooks hooks_{};
    entity_component_system system_{};
    u8 scratch_[8192]{};
    u64 scratch_size_ = sizeof(scratch_);
};

} // namespace chain_test
