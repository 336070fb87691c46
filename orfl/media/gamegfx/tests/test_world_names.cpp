// The names handed to the entity and ui modules: key-value typing, the event list, the layers and
// their components, the curves.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "core/bus.h"
#include "km_sys/hash.h"
#include "orfl/media/gamegfx/world_names.h"

namespace {

TEST(KeyValueTyping, StatusBarComesBeforeExperience) {
    struct row {
        const char* name;
        u16 type;
    };
    // The rows show the status-bar prefix winning over "_XP" (type 7), then "_XP" names getting
    // type 8 and every other name getting type 3.
    const row rows[] = {
        {"KV_STATUSBAR_OVERWORLD_TRADE_LEVEL_XP", 7},
        {"KV_STATUSBAR_HEALTH", 7},
        {"KV_XP", 8},
        {"KV_XP_PROF_MINER", 8},
        {"KV_GOLD", 3},
        {"KV_LEVEL_PROF_MINER", 3},
        {"KV_EXPERT", 3}, // "XP" without the underscore before it
    };
    for (const row& r : rows) {
        EXPECT_EQ(media_key_value_default_type(r.name), r.type) << r.name;
        // A default value has the name's type, count 1, and zero type hash and payload.
        const property_value v = media_key_value_default(r.name);
        EXPECT_EQ(v.type, r.type);
        EXPECT_EQ(v.count, 1);
        EXPECT_EQ(v.type_hash, 0u);
        EXPECT_EQ(v.payload, 0u);
    }
}

TEST(KeyValueTyping, TheRegisteredNamesSplitIntoTheThreeTypes) {
    // Sized 9 so that types up to 8 can be indexed.
    u32 by_type[9] = {};
    for (const char* name : MEDIA_KEY_VALUE_NAMES)
        by_type[media_key_value_default_type(name)]++;
    // 19 status bars; "KV_XP" and 14 "KV_XP_PROF_" names; the rest u64.
    EXPECT_EQ(by_type[7], 19u);
    EXPECT_EQ(by_type[8], 15u);
    // 19 + 15 + 44 = 78 names, which matches the last index of 77 checked below.
    EXPECT_EQ(by_type[3], 44u);
    EXPECT_STREQ(MEDIA_KEY_VALUE_NAMES[0], "KV_ATTRIBUTE_AWARENESS");
    EXPECT_STREQ(MEDIA_KEY_VALUE_NAMES[77], "KV_XP_PROF_WHITESMITH");
}

TEST(GameEvents, AllDistinctAndTheBlankIsPartOfTheName) {
    std::set<u64> hashes;
    u32 with_blank = 0, without_blank = 0;
    for (const char* name : MEDIA_GAME_EVENTS) {
        hashes.insert(km_hash(name, std::strlen(name)));
        with_blank += std::strcmp(name, "ORFL_EVENT_OPTIONS_KEYBIND_WARNING ") == 0;
        without_blank += std::strcmp(name, "ORFL_EVENT_OPTIONS_KEYBIND_WARNING") == 0;
    }
    // 159 distinct hashes, with 158 as the last index, means no two event names share a hash.
    EXPECT_EQ(hashes.size(), 159u);
    // The trailing blank is part of the stored string, so it changes the hash and a name without
    // it must not match.
    EXPECT_EQ(with_blank, 1u);
    EXPECT_EQ(without_blank, 0u);
    EXPECT_STREQ(MEDIA_GAME_EVENTS[0], "KM_EVENT_RELATION_NEW_STATE");
    EXPECT_STREQ(MEDIA_GAME_EVENTS[158], "idle");
    EXPECT_STREQ(MEDIA_TAG_NAMES[27], "TOOLTIPABLE");
}

TEST(UiLayers, ComponentsOfALayerEntity) {
    media_ui_layer_components c;
    // Builds layer 12 with parent 77 and a size of 960 by 540. The five entries come in a fixed
    // order.
    media_ui_layer_components_build(&c, 12, 77, 960.0f, 540.0f);
    auto key = [](const char* name) { return (u16)(core_name_hash(name) & 0xFFFF); };
    EXPECT_EQ(c.entries[0].component_key, 27197); // FAMILY_SET_PARENT
    EXPECT_EQ(c.entries[0].component_key, key("FAMILY_SET_PARENT"));
    EXPECT_EQ(c.entries[1].component_key, key("UI_BOUNDS_SIZE"));
    EXPECT_EQ(c.entries[2].component_key, key("BITFLAG"));
    EXPECT_EQ(c.entries[3].component_key, key("DEBUG_NAME"));
    EXPECT_EQ(c.entries[4].component_key, key("ID"));
    EXPECT_EQ(*(const u16*)c.entries[0].data, 77);
    const f32* size = (const f32*)c.entries[1].data;
    EXPECT_EQ(size[0], 960.0f);
    EXPECT_EQ(size[1], 540.0f);
    const u64* flags = (const u64*)c.entries[2].data;
    // Both flag words carry the layer's flags; layer 12 is one of the narrow layers.
    EXPECT_EQ(flags[0], 0x3F0u);
    EXPECT_EQ(flags[1], 0x3F0u);
    // The size counts the closing NUL, 27 bytes.
    EXPECT_EQ(c.entries[3].size, sizeof("UI_LAYER_INTERFACE_TOOLTIP"));
    EXPECT_STREQ((const char*)c.entries[3].data, "UI_LAYER_INTERFACE_TOOLTIP");
    const hashed_name* id = (const hashed_name*)c.entries[4].data;
    EXPECT_EQ(c.entries[4].size, 64);
    EXPECT_STREQ(id->name, "UI_LAYER_INTERFACE_TOOLTIP");
    // The hash covers the 26 name characters without the NUL.
    EXPECT_EQ(id->hash, km_hash("UI_LAYER_INTERFACE_TOOLTIP", 26));

    char path[256];
    // The path is built from the lower-cased layer name.
    EXPECT_STREQ(media_ui_layer_entity_path(path, 12), "entity/ui/logic/ui_layer_interface_tooltip.entity");
    EXPECT_STREQ(media_ui_layer_entity_path(path, 0), "entity/ui/logic/ui_layer_gamestate.entity");
}

TEST(UiLayers, FlagsByLayer) {
    for (u32 i = 0; i < MEDIA_UI_LAYER_COUNT; ++i) {
        // Layers 5, 12 and 14 use 0x3F0; every other layer uses 0xFC00.
        const bool narrow = i == 5 || i == 12 || i == 14;
        EXPECT_EQ(MEDIA_UI_LAYERS[i].bit_flags, narrow ? 0x3F0u : 0xFC00u) << MEDIA_UI_LAYERS[i].name;
    }
    EXPECT_STREQ(MEDIA_UI_LAYERS[UI_LAYER_INTERFACE_POPUP].name, "UI_LAYER_INTERFACE_POPUP");
    EXPECT_STREQ(MEDIA_UI_LAYERS[UI_LAYER_DEBUGINATOR].name, "UI_LAYER_DEBUGINATOR");
    EXPECT_STREQ(MEDIA_UI_LAYERS[16].name, "UI_LAYER_LOCKED_INPUT");
}

TEST(TransitionCurves, EaseInQuadIsQuad) {
    u32 quad = ~0u, ease_in_quad = ~0u;
    std::set<u32> functions;
    for (const media_transition_curve& c : MEDIA_TRANSITION_CURVES) {
        if (std::strcmp(c.name, "quad") == 0) quad = c.function;
        if (std::strcmp(c.name, "ease_in_quad") == 0) ease_in_quad = c.function;
        functions.insert(c.function);
    }
    EXPECT_NE(quad, ~0u);
    EXPECT_EQ(quad, ease_in_quad);
    // quad and ease_in_quad share one function, so 11 distinct functions remain.
    EXPECT_EQ(functions.size(), 11u); // every other name has its own
}

} // namespace
