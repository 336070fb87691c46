// What the audio tests share: a core context whose bus the test thread listens to, the posted
// FACILITATOR messages decoded by the byte offsets of their payloads, and a facilitator object.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/bus.h"
#include "core/reactor.h"
#include "km_sys/process.h"

namespace audio_test {

// One posted command as its payload reads.
struct sent {
    u32 id = 0;
    std::string text;
    u64 hash = 0;
    u64 instance = 0;
    f32 v[3] = {0, 0, 0};
    u8 flags[2] = {0, 0};
};

template <class T> inline T at(const bus_message& m, u64 offset) {
    T value;
    std::memcpy(&value, m.payload + offset, sizeof(T));
    return value;
}

inline std::string text_at(const bus_message& m, u64 offset) {
    const char* p = (const char*)m.payload + offset;
    return std::string(p, strnlen(p, 96));
}

inline sent decode(const bus_message& m) {
    sent s;
    s.id = m.message_id;
    switch (m.message_id) {
    case 0x0F3F0002: // trigger
        s.text = text_at(m, 0);
        s.hash = at<u64>(m, 96);
        s.instance = at<u64>(m, 116);
        break;
    case 0x0F3F0003: // event 3d
        s.instance = at<u64>(m, 0);
        std::memcpy(s.v, m.payload + 8, 12);
        break;
    case 0x0F3F0004: // listener
        std::memcpy(s.v, m.payload, 12);
        break;
    case 0x0F3F0005: // event parameter
        s.instance = at<u64>(m, 0);
        s.text = text_at(m, 8);
        s.hash = at<u64>(m, 104);
        s.v[0] = at<f32>(m, 112);
        s.flags[0] = at<u8>(m, 116);
        break;
    case 0x0F3F0006: // global parameter
        s.text = text_at(m, 0);
        s.hash = at<u64>(m, 96);
        s.v[0] = at<f32>(m, 104);
        s.flags[0] = at<u8>(m, 108);
        break;
    case 0x0F3F0007: // bus volume
    case 0x0F3F0008: // vca volume
        s.text = text_at(m, 0);
        s.v[0] = at<f32>(m, 96);
        break;
    case 0x0F3F0009: // stop
        s.instance = at<u64>(m, 0);
        s.flags[0] = at<u8>(m, 8);
        s.flags[1] = at<u8>(m, 9);
        break;
    default:
        break;
    }
    return s;
}

constexpr u32 TRIGGER = 0x0F3F0002, EVENT_3D = 0x0F3F0003, LISTENER = 0x0F3F0004, PARAMETER = 0x0F3F0005,
              GLOBAL = 0x0F3F0006, BUS = 0x0F3F0007, VCA = 0x0F3F0008, STOP = 0x0F3F0009;

// The game side's facilitator object: archive handle first, the audio counter at byte 112.
struct facilitator_object {
    u64 words[15] = {};
    u64& counter() { return words[14]; }
};

// A core context whose bus reaches the test thread's mailbox (FACILITATOR group).
class BusTest : public testing::Test {
  protected:
    void SetUp() override {
        static char program[] = "test_media_audio";
        static char* argv[] = {program, nullptr};
        sys_set_argc_argv(1, argv);
        core_context_init(&context_);
        g_core = &context_;
        box_ = message_bus_get_mailbox(&context_.bus);
        bus_message group{};
        group.message_id = FACILITATOR_MSG_GROUP;
        mailbox_subscribe(box_, &group, 0);
    }
    void TearDown() override {
        array_free(&batch_);
        core_context_destroy(&context_);
        g_core = nullptr;
    }
    // Everything posted since the last call, in order.
    std::vector<sent> take() {
        mailbox_poll(box_, &batch_);
        std::vector<sent> out;
        for (u32 i = 0; i < batch_.count; ++i)
            out.push_back(decode(batch_.data[i]));
        return out;
    }

    core_context context_{};
    mailbox* box_ = nullptr;
    core_array<bus_message> batch_{};
};

} // namespace audio_test
