// herald loaded with tether by the module loader: the configuration chain, the plug-ins found
// beside the executable, the fan-out, the PlayFab endpoint against a loopback server, and the
// store plug-in handing tether its ticket.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/core.h"
#include "herald/herald.h"
#include "herald/herald_internal.h"
#include "herald/tests/fake_plugin.h"
#include "km_sys/json.h"
#include "km_sys/memory.h"
#include "km_sys/print.h"
#include "km_sys/process.h"
#include "km_sys/shared.h"
#include "standin/eos/eos_sdk.h"
#include "standin/galaxy/galaxy_sdk.h"
#include "tether/tether_internal.h"
#include "core/tests/support/testkit.h"

namespace {

using namespace std::chrono_literals;

std::mutex g_mutex;
std::vector<std::string> g_trace;

// Handed to each fake plug-in through its config so it can record what it was asked. The lock uses
// the same mutex as take_trace, so lines can be added and taken from different threads.
void trace(const char* line) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_trace.push_back(line);
}
// The function-local static is built on first use, and SetUpTestSuite makes that first use before
// any library loads. SetUp calls take and drops the result, so each test sees only what was
// printed during that test.
testkit::print_capture& output() {
    static testkit::print_capture capture;
    return capture;
}

// A copy of one request as the server thread received it. It is made under g_mutex, so the test
// thread can still read it after the handler has returned.
struct recorded {
    std::string path;
    std::string body;
    httplib::Headers headers;
};

// Gives the first value of the named header, or an empty string when the request has no such
// header, so absent and empty compare alike.
std::string header_of(const httplib::Headers& headers, const char* name) {
    return httplib::detail::get_header_value(headers, name, 0, "");
}

// Declared here so post_quiet in the fixture can use it before its definition further down.
u64 serialize_nothing(herald_handle*, u32, const void*, u64, char*, u64, const char** name,
                      const char** name_space);

// The argument vector ends in a null entry. g_context is the core context that g_core points at
// while the suite runs.
char g_program[] = "herald_endpoints";
char* g_argv[] = {g_program, nullptr};
core_context g_context;

class HeraldTest : public testing::Test {
  protected:
    // Order matters. The capture exists first, then argv is set, then the context is initialised
    // and published through g_core, and only then are tether and herald loaded. A failed load
    // stops the suite setup.
    static void SetUpTestSuite() {
        output();
        sys_set_argc_argv(1, g_argv);
        core_context_init(&g_context);
        g_core = &g_context;
        ASSERT_TRUE(library_load(&g_context.libraries, "tether", 0));
        ASSERT_TRUE(library_load(&g_context.libraries, "herald", 0));
    }
    // g_core is cleared after the context is destroyed, so later code cannot reach the freed
    // context through it.
    static void TearDownTestSuite() {
        core_context_destroy(&g_context);
        g_core = nullptr;
    }

    // Uses EXPECT rather than ASSERT, so a missing export is reported with its name and null is
    // returned. The test then goes on, and calling that null pointer is left to the caller.
    template <typename F> static F fn(const char* library, const char* name) {
        auto f = reinterpret_cast<F>(library_find_function(&g_context.libraries, library, name));
        EXPECT_NE(f, nullptr) << name;
        return f;
    }

    void SetUp() override {
        standin_eos_reset();
        standin_galaxy_reset();
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            g_trace.clear();
        }
        output().take();
        create_ = fn<herald_herald_create_fn>("herald", "herald_herald_create");
        destroy_ = fn<herald_herald_destroy_fn>("herald", "herald_herald_destroy");
        login_ = fn<herald_herald_login_to_all_fn>("herald", "herald_herald_login_to_all");
        post_ = fn<herald_herald_post_event_fn>("herald", "herald_herald_post_event");
        update_ = fn<herald_herald_update_fn>("herald", "herald_herald_update");
        language_ = fn<herald_herald_get_current_language_fn>("herald", "herald_herald_get_current_language");
        live_ = fn<herald_herald_get_live_endpoints_fn>("herald", "herald_herald_get_live_endpoints");
        eos_login_ =
            fn<herald_herald_set_eos_product_user_id_fn>("herald", "herald_herald_set_eos_product_user_id");
        // The fields are positional: game name, version, then the account and deployment values,
        // ending with the client secret.
        tether_config config{"Game", "1.0", "product", "sandbox", "deployment", "client", "secret"};
        tether_ = fn<decltype(tether_api::tether_tether_create)>("tether", "tether_tether_create")(&config);

        // A single catch-all POST route. It records every request and copies answer_ while holding
        // the lock, then runs the copy after the lock is released. A test can therefore replace
        // answer_ between requests without racing the server thread; with no answer set, the
        // response stays the library default.
        server_.Post(R"(/(.*))", [this](const httplib::Request& request, httplib::Response& response) {
            std::function<void(const httplib::Request&, httplib::Response&)> answer;
            {
                std::lock_guard<std::mutex> lock(g_mutex);
                requests_.push_back({request.path, request.body, request.headers});
                answer = answer_;
            }
            if (answer) answer(request, response);
        });
        // Binding to any port picks a free loopback port, and a non-positive result means binding
        // failed.
        port_ = server_.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        // Polls for at most 500 rounds of 2 ms, about one second, until the listener thread
        // reports it is running. Otherwise the first request could arrive before the server
        // accepts.
        listener_ = std::thread([this] { server_.listen_after_bind(); });
        for (int i = 0; i < 500 && !server_.is_running(); ++i)
            std::this_thread::sleep_for(2ms);
        base_url_ = "http://127.0.0.1:" + std::to_string(port_) + "/";
    }
    // Herald is destroyed inside each test, so only tether is left here. The server is stopped
    // before the join, because listen_after_bind returns only once stop has been called.
    void TearDown() override {
        fn<decltype(tether_api::tether_tether_destroy)>("tether", "tether_tether_destroy")(tether_);
        server_.stop();
        listener_.join();
    }

    // The login answer of the service, with the values given.
    void answer_login(int status, const std::string& body) {
        // Only the login path gets the given status and body. Every other path, such as event
        // writes, gets a plain {"code":200} answer.
        std::lock_guard<std::mutex> lock(g_mutex);
        answer_ = [status, body](const httplib::Request& request, httplib::Response& response) {
            if (request.path == "/Client/LoginWithCustomID") {
                response.status = status;
                response.set_content(body, "application/json");
            } else {
                response.set_content("{\"code\":200}", "application/json");
            }
        };
    }
    // The token is placed at data.EntityToken.EntityToken and the id at
    // data.EntityToken.Entity.Id. Those are the two values later tests read back from the
    // X-EntityToken header and the event entries.
    static std::string login_answer(const char* token, const char* id) {
        return std::string("{\"code\":200,\"status\":\"OK\",\"data\":{\"PlayFabId\":\"ABC\",\"EntityToken\":{"
                           "\"EntityToken\":\"") +
               token + "\",\"TokenExpiration\":\"2030-01-01T00:00:00Z\",\"Entity\":{\"Id\":\"" + id +
               "\",\"Type\":\"title_player_account\"}}}}";
    }
    // Swapping under the lock leaves requests_ empty, so each call returns only the requests made
    // since the previous call.
    std::vector<recorded> take_requests() {
        std::lock_guard<std::mutex> lock(g_mutex);
        std::vector<recorded> r;
        r.swap(requests_);
        return r;
    }
    // The same swap for the trace: lines recorded afterwards start a new list.
    static std::vector<std::string> take_trace() {
        std::lock_guard<std::mutex> lock(g_mutex);
        std::vector<std::string> t;
        t.swap(g_trace);
        return t;
    }
    static std::string take_output() { return output().take(); }

    // Posts one event without payload: the one request that makes (empty when there is none).
    recorded post_quiet(herald_handle* herald) {
        take_requests();
        // The fields are the serializer, the data and its size; with null data and size 0 only the
        // serializer's name and namespace matter.
        herald_event event{serialize_nothing, nullptr, 0};
        post_(herald, &event, 1);
        auto requests = take_requests();
        EXPECT_EQ(requests.size(), 1u);
        return requests.empty() ? recorded{} : requests[0];
    }

    // With a fixed machine id unless the machine's own is wanted.
    herald_handle* make_playfab(const char* title = "TITLE-1", bool own_machine_id = false) {
        core_.header = {HERALD_CONFIG_CORE, &playfab_.header};
        core_.tether = tether_;
        core_.product_display_name = "Orefall";
        playfab_.header = {HERALD_ENDPOINT_PLAYFAB, nullptr};
        playfab_.title_id = title;
        playfab_.base_url = base_url_.c_str();
        herald_handle* herald = create_(&core_.header);
        if (herald && !own_machine_id) std::strcpy(herald->machine_guid, "0123456789abcdef0123456789abcdef");
        return herald;
    }

    herald_herald_create_fn create_;
    herald_herald_destroy_fn destroy_;
    herald_herald_login_to_all_fn login_;
    herald_herald_post_event_fn post_;
    herald_herald_update_fn update_;
    herald_herald_get_current_language_fn language_;
    herald_herald_get_live_endpoints_fn live_;
    herald_herald_set_eos_product_user_id_fn eos_login_;
    // Created in SetUp and destroyed in TearDown, so every herald a test builds shares this one
    // tether.
    tether_handle* tether_ = nullptr;

    httplib::Server server_;
    std::thread listener_;
    int port_ = 0;
    std::string base_url_;
    // requests_ and answer_ are shared with the server thread and are touched only under g_mutex.
    std::vector<recorded> requests_;
    std::function<void(const httplib::Request&, httplib::Response&)> answer_;
    // Value-initialised, so make_playfab fills every field it relies on before calling create_.
    herald_config_core core_{};
    herald_config_playfab playfab_{};
};

// live returns the total number of endpoints even when that exceeds the capacity, as the fan-out
// test checks with capacities 0 and 1. The copy is therefore clamped to the 8 entries actually
// written.
std::vector<i32> kinds_of(herald_herald_get_live_endpoints_fn live, herald_handle* herald) {
    i32 kinds[8];
    const u32 n = live(herald, kinds, 8);
    return std::vector<i32>(kinds, kinds + std::min<u32>(n, 8));
}

// ---- Chain, plug-ins and fan-out ------------------------------------------------------------

TEST(HeraldPluginNames, PrefixAndSuffixAreExactAndTheModuleEndsAtTheFirstDot) {
    struct {
        const char* file;
        const char* module; // null: not a plug-in
    } cases[] = {
        {"herald_gog.so", "herald_gog"},
        {"herald_gog.x86_64.avx2.so", "herald_gog"},
        {"herald_gog.x86_64.so", "herald_gog"},
        {"Herald_gog.so", nullptr},
        {"herald_gog.SO", nullptr},
        {"myherald_gog.so", nullptr},
        {"herald_gog", nullptr},
        {"herald.so", nullptr},
    };
    for (auto& c : cases) {
        // Starts as "unchanged"; its contents are checked only for names expected to be plug-ins.
        char module[HERALD_MODULE_NAME_BYTES] = "unchanged";
        const bool plugin = herald_plugin_module_name(c.file, module);
        EXPECT_EQ(plugin, c.module != nullptr) << c.file;
        if (c.module) {
            EXPECT_STREQ(module, c.module) << c.file;
        }
    }
    // A name of 300 characters gives a module name of 255.
    const std::string long_name = "herald_" + std::string(293, 'x') + ".so";
    char module[HERALD_MODULE_NAME_BYTES];
    ASSERT_TRUE(herald_plugin_module_name(long_name.c_str(), module));
    EXPECT_EQ(std::strlen(module), 255u);
}

TEST_F(HeraldTest, AChainWithoutACoreRecordCreatesNothing) {
    // A chain holding only an endpoint record, with no core record, must give null just as a null
    // chain does; destroy must accept null.
    herald_config_playfab playfab{{HERALD_ENDPOINT_PLAYFAB, nullptr}, "T", "http://127.0.0.1:1/"};
    EXPECT_EQ(create_(&playfab.header), nullptr);
    EXPECT_EQ(create_(nullptr), nullptr);
    EXPECT_NE(take_output().find("no core record"), std::string::npos);
    destroy_(nullptr);
}

// The chain runs core, fake1, playfab, a second core, fake2. PlayFab must come first in the live
// list although fake1 precedes it in the chain. The plug-in kinds follow in no fixed order, hence
// the sort, and the handle keeps the first core's tether.
TEST_F(HeraldTest, EndpointsStandInOrderAndPluginsLoadOnce) {
    // Records before the first core record are skipped; a second core record is ignored.
    fake_config fake2{{FAKE_KIND_2, nullptr}, 1, 0, 0, nullptr, trace};
    herald_config_core second_core{{HERALD_CONFIG_CORE, &fake2.header}, nullptr, "ignored"};
    herald_config_playfab playfab{{HERALD_ENDPOINT_PLAYFAB, &second_core.header}, "T", base_url_.c_str()};
    fake_config fake1{{FAKE_KIND_1, &playfab.header}, 1, 0, 0, nullptr, trace};
    herald_config_core core{{HERALD_CONFIG_CORE, &fake1.header}, tether_, "Orefall"};

    // A second create and destroy round must not load the plug-in modules again, which the count
    // below checks.
    for (int round = 0; round < 2; ++round) {
        herald_handle* herald = create_(&core.header);
        ASSERT_NE(herald, nullptr);
        EXPECT_EQ(herald->tether, tether_);
        auto kinds = kinds_of(live_, herald);
        ASSERT_EQ(kinds.size(), 3u);
        EXPECT_EQ(kinds[0], HERALD_ENDPOINT_PLAYFAB);
        std::sort(kinds.begin() + 1, kinds.end());
        EXPECT_EQ(kinds[1], FAKE_KIND_1);
        EXPECT_EQ(kinds[2], FAKE_KIND_2);
        // A capacity of 0 must leave the array untouched and a capacity of 1 must fill only the
        // first slot, yet both calls report all 3 endpoints.
        i32 one[2] = {-1, -1};
        EXPECT_EQ(live_(herald, one, 0), 3u);
        EXPECT_EQ(one[0], -1);
        EXPECT_EQ(live_(herald, one, 1), 3u);
        EXPECT_EQ(one[0], HERALD_ENDPOINT_PLAYFAB);
        EXPECT_EQ(one[1], -1);
        destroy_(herald);
    }
    // Each plug-in module is loaded once; the store plug-in found no record of its kind.
    for (const char* name : {"herald_gog", "herald_zfake1", "herald_zfake2"}) {
        int loaded = 0;
        for (u32 i = 0; i < g_context.libraries.count; ++i)
            loaded += std::strcmp(shared_shared_get_name(g_context.libraries.data[i]), name) == 0;
        EXPECT_EQ(loaded, 1) << name;
    }
    EXPECT_EQ(standin_galaxy_init_count(), 0u);
}

TEST_F(HeraldTest, CallsFanOutToEveryEndpointInOrder) {
    fake_config fake2{{FAKE_KIND_2, nullptr}, 1, 0, 0, "fr-FR", trace};
    fake_config fake1{{FAKE_KIND_1, &fake2.header}, 0, 0, 0, nullptr, trace};
    herald_config_core core{{HERALD_CONFIG_CORE, &fake1.header}, tether_, "Orefall"};
    herald_handle* herald = create_(&core.header);
    ASSERT_NE(herald, nullptr);
    auto kinds = kinds_of(live_, herald);
    ASSERT_EQ(kinds.size(), 2u);
    // The order of the two plug-in endpoints is not fixed, so the expected trace order is taken
    // from what live reported.
    const std::string first = kinds[0] == FAKE_KIND_1 ? "fake1" : "fake2";
    const std::string second = kinds[0] == FAKE_KIND_1 ? "fake2" : "fake1";

    // Every login is asked, also after one failed.
    EXPECT_EQ(login_(herald), 0);
    EXPECT_EQ(take_trace(), (std::vector<std::string>{first + " login", second + " login"}));

    update_(herald);
    EXPECT_EQ(take_trace(), (std::vector<std::string>{first + " update", second + " update"}));

    // Fake1 offers no language, so fake2's answer is returned. Only the last endpoint asked is
    // checked, because that is the one whose answer ended the search.
    EXPECT_STREQ(language_(herald), "fr-FR");
    auto asked = take_trace();
    EXPECT_EQ(asked.back(), "fake2 language");

    // Only the first endpoint offering the account login is asked.
    eos_login_(herald);
    EXPECT_EQ(take_trace(), (std::vector<std::string>{first + " eos_login"}));

    // Every endpoint gets the same batch; then herald frees the data (null data is skipped).
    herald_event events[3] = {};
    // Only the first two events get data; the third stays zeroed, so its null data must be skipped
    // when herald frees the batch.
    for (int i = 0; i < 2; ++i) {
        events[i].data = sys_malloc(4);
        static_cast<u8*>(events[i].data)[0] = (u8)(10 + i);
        events[i].size = 4;
    }
    post_(herald, events, 3);
    EXPECT_EQ(take_trace(), (std::vector<std::string>{first + " post 3021", second + " post 3021"}));
    // A batch of zero events still reaches every endpoint.
    post_(herald, events, 0);
    EXPECT_EQ(take_trace(), (std::vector<std::string>{first + " post 0", second + " post 0"}));

    destroy_(herald);
    EXPECT_EQ(take_trace(), (std::vector<std::string>{first + " destroy", second + " destroy"}));
}

TEST_F(HeraldTest, EndpointsWithoutSlotsOrStateAddNothingToTheAnswers) {
    // A factory that fills the slots but leaves user null adds no endpoint.
    fake_config fake2{{FAKE_KIND_2, nullptr}, 0, 1, 0, "xx", trace};
    fake_config fake1{{FAKE_KIND_1, &fake2.header}, 0, 0, 1, nullptr, trace};
    herald_config_core core{{HERALD_CONFIG_CORE, &fake1.header}, tether_, "Orefall"};
    herald_handle* herald = create_(&core.header);
    ASSERT_NE(herald, nullptr);
    EXPECT_EQ(kinds_of(live_, herald), (std::vector<i32>{FAKE_KIND_1}));
    EXPECT_EQ(login_(herald), 1); // no login slot: nothing failed
    EXPECT_EQ(language_(herald), nullptr);
    eos_login_(herald);
    update_(herald);
    // An event with a null serializer and allocated data; with no post slot nothing is traced, and
    // herald is still left to handle the data.
    herald_event event{nullptr, sys_malloc(8), 8};
    post_(herald, &event, 1);
    // The trace is taken before destroy, so this covers every call above.
    EXPECT_TRUE(take_trace().empty());
    destroy_(herald);
}

// ---- PlayFab --------------------------------------------------------------------------------

u64 serialize_level(herald_handle*, u32 format, const void* data, u64, char* out, u64 capacity,
                    const char** name, const char** name_space) {
    // Writes one payload member followed by a comma, since herald appends seconds_since_boot after
    // the payload text. It returns the snprintf result, which is the length snprintf would have
    // written.
    EXPECT_EQ(format, 1u);
    *name = "level_up";
    *name_space = "game";
    return (u64)std::snprintf(out, capacity, "\"level\":%d,", static_cast<const u8*>(data)[0]);
}
u64 serialize_nothing(herald_handle*, u32, const void*, u64, char*, u64, const char** name,
                      const char** name_space) {
    *name = "quiet";
    *name_space = "game";
    return 0;
}
u64 serialize_quoted(herald_handle*, u32, const void*, u64, char*, u64, const char** name,
                     const char** name_space) {
    *name = "say \"hi\"\n";
    *name_space = "a\\b";
    return 0;
}
u64 serialize_large(herald_handle*, u32, const void*, u64, char* out, u64 capacity, const char** name,
                    const char** name_space) {
    *name = "large";
    *name_space = "game";
    // The member is 8 + 3000 + 2 = 3010 characters. The copy stops at the capacity, but the full
    // length is returned, so herald has to notice when the text did not fit.
    std::string member = "\"blob\":\"" + std::string(3000, 'x') + "\",";
    std::memcpy(out, member.data(), std::min<u64>(member.size(), capacity));
    return member.size();
}
u64 serialize_liar(herald_handle*, u32, const void*, u64, char* out, u64 capacity, const char** name,
                   const char**) {
    *name = "liar";
    // Fills the whole buffer and then reports four times its size. It leaves the namespace
    // untouched.
    std::memset(out, 'y', capacity);
    return capacity * 4;
}

std::string entry(const std::string& id, const char* ns, const char* name, const std::string& payload,
                  const std::string& seconds) {
    // The expected text of one batch entry. The namespace gets the com.playfab.events. prefix, and
    // the payload text is followed directly by seconds_since_boot as a JSON string.
    return "{\"Entity\":{\"Id\":\"" + id +
           "\",\"Type\":\"title_player_account\",\"TypeString\":\"title_player_account\"},\"EventNamespace\":"
           "\"com.playfab.events." +
           ns + "\",\"Name\":\"" + name + "\",\"Payload\":{" + payload + "\"seconds_since_boot\":\"" +
           seconds + "\"}}";
}

std::string seconds_in(const std::string& body) {
    const std::string key = "\"seconds_since_boot\":\"";
    // Finds the first seconds value only, and gives an empty string when the body has none.
    size_t at = body.find(key);
    if (at == std::string::npos) return "";
    at += key.size();
    return body.substr(at, body.find('"', at) - at);
}

bool is_json(const std::string& text) {
    std::vector<json_token> tokens(4096);
    u64 count = 0;
    // True only when json_tokenize reports success with room for 4096 tokens.
    return json_tokenize(text.data(), text.size(), tokens.data(), tokens.size(), &count) == JSON_SUCCESS;
}

TEST_F(HeraldTest, PlayFabLogsInWithTheMachineIdAndWritesEventBatches) {
    answer_login(200, login_answer("TOK-1", "ENTITY-1"));
    herald_handle* herald = make_playfab();
    ASSERT_NE(herald, nullptr);
    EXPECT_EQ(kinds_of(live_, herald), (std::vector<i32>{HERALD_ENDPOINT_PLAYFAB}));
    EXPECT_EQ(language_(herald), nullptr);

    ASSERT_EQ(login_(herald), 1);
    auto requests = take_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/Client/LoginWithCustomID");
    // The login body carries the fixed machine id as CustomId, asks for account creation and names
    // the title.
    EXPECT_EQ(
        requests[0].body,
        "{\"CustomId\":\"0123456789abcdef0123456789abcdef\",\"CreateAccount\":true,\"TitleId\":\"TITLE-1\"}");
    EXPECT_EQ(header_of(requests[0].headers, "Content-Type"), "application/json");
    EXPECT_EQ(header_of(requests[0].headers, "User-Agent"), "cURL");

    // The middle event has no data, so it checks that a null entry does not break the comma layout
    // between its neighbours.
    herald_event events[3] = {{serialize_level, sys_malloc(1), 1},
                              {serialize_nothing, nullptr, 0},
                              {serialize_level, sys_malloc(1), 1}};
    static_cast<u8*>(events[0].data)[0] = 4;
    static_cast<u8*>(events[2].data)[0] = 5;
    post_(herald, events, 3);
    requests = take_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/Event/WriteEvents");
    EXPECT_EQ(header_of(requests[0].headers, "X-EntityToken"), "TOK-1");
    EXPECT_EQ(header_of(requests[0].headers, "Content-Type"), "application/json");
    // One seconds value for the whole batch; commas only between entries.
    const std::string seconds = seconds_in(requests[0].body);
    ASSERT_FALSE(seconds.empty());
    EXPECT_EQ(requests[0].body, "{\"Events\":[" +
                                    entry("ENTITY-1", "game", "level_up", "\"level\":4,", seconds) + "," +
                                    entry("ENTITY-1", "game", "quiet", "", seconds) + "," +
                                    entry("ENTITY-1", "game", "level_up", "\"level\":5,", seconds) + "]}");
    destroy_(herald);
}

TEST_F(HeraldTest, PlayFabUsesThisMachinesIdAsTheCustomId) {
    answer_login(200, login_answer("TOK", "ID"));
    herald_handle* herald = make_playfab("TITLE-1", true);
    char guid[HERALD_MACHINE_GUID_BYTES] = {};
    sys_get_machine_guid(guid, sizeof guid);
    ASSERT_NE(herald, nullptr);
    EXPECT_STREQ(herald->machine_guid, guid);
    // When the machine cannot give its own id, the shared fallback is used and login must then be
    // refused without any request.
    const bool readable = std::strcmp(guid, SYS_MACHINE_GUID_FALLBACK) != 0;
    EXPECT_EQ(login_(herald), readable ? 1 : 0);
    auto requests = take_requests();
    if (readable) {
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_NE(requests[0].body.find(std::string("{\"CustomId\":\"") + guid + "\""), std::string::npos);
    } else {
        EXPECT_TRUE(requests.empty());
    }
    destroy_(herald);
}

TEST_F(HeraldTest, PlayFabSendsNothingBeforeALogin) {
    herald_handle* herald = make_playfab();
    herald_event event{serialize_level, sys_malloc(1), 1};
    static_cast<u8*>(event.data)[0] = 1;
    // Without a login nothing is sent. A null batch with a count of zero must also be accepted.
    post_(herald, &event, 1); // the data is freed all the same
    post_(herald, nullptr, 0);
    EXPECT_TRUE(take_requests().empty());
    destroy_(herald);
}

TEST_F(HeraldTest, PlayFabLoginFailuresKeepTheStoredLogin) {
    answer_login(200, login_answer("TOK-1", "ENTITY-1"));
    herald_handle* herald = make_playfab();
    ASSERT_EQ(login_(herald), 1);
    struct {
        const char* what;
        int status;
        std::string body;
    } failures[] = {
        {"server error", 500, login_answer("TOK-X", "X")},
        {"not found", 404, ""},
        {"not JSON", 200, "<html><body>Welcome to the hotel network</body></html>"},
        {"cut JSON", 200, "{\"data\":{\"EntityToken\":{\"EntityToken\":\"T"},
        {"longer than the buffer", 200, login_answer(std::string(5000, 'L').c_str(), "X")},
    };
    for (auto& f : failures) {
        SCOPED_TRACE(f.what);
        answer_login(f.status, f.body);
        EXPECT_EQ(login_(herald), 0);
    }
    // Each failure must leave the earlier token and entity id in place, as the next post shows.
    EXPECT_NE(take_output().find("is not JSON"), std::string::npos);
    recorded request = post_quiet(herald);
    EXPECT_EQ(header_of(request.headers, "X-EntityToken"), "TOK-1");
    EXPECT_NE(request.body.find("\"Id\":\"ENTITY-1\""), std::string::npos);

    // A later good login replaces both values.
    answer_login(200, login_answer("TOK-2", "ENTITY-2"));
    ASSERT_EQ(login_(herald), 1);
    request = post_quiet(herald);
    EXPECT_EQ(header_of(request.headers, "X-EntityToken"), "TOK-2");
    EXPECT_NE(request.body.find("\"Id\":\"ENTITY-2\""), std::string::npos);
    destroy_(herald);
}

// The keys "d", "E", "I" and the empty key are prefixes of the wanted "data", "EntityToken" and
// "Id". An Entity that sits directly under data is at the wrong level. Any match on a partial key
// or the wrong path would return one of the BAD values.
TEST_F(HeraldTest, PlayFabReadsWholeKeysOnly) {
    // Shorter keys that are prefixes of the wanted ones come first at each level.
    answer_login(
        200, "{\"d\":{\"EntityToken\":{\"EntityToken\":\"BAD\",\"Entity\":{\"Id\":\"BAD\"}}},\"\":1,"
             "\"data\":{\"Entity\":{\"Id\":\"BAD\"},\"EntityToken\":{\"E\":\"BAD\",\"EntityToken\":\"GOOD\","
             "\"Entity\":{\"I\":\"BAD\",\"Id\":\"GOOD-ID\"}}}}");
    herald_handle* herald = make_playfab();
    ASSERT_EQ(login_(herald), 1);
    const recorded request = post_quiet(herald);
    EXPECT_EQ(header_of(request.headers, "X-EntityToken"), "GOOD");
    EXPECT_NE(request.body.find("\"Id\":\"GOOD-ID\""), std::string::npos);
    destroy_(herald);
}

TEST_F(HeraldTest, PlayFabAnswersWithoutTheMembersLeaveThemEmpty) {
    for (const char* body :
         {"", "{\"code\":200,\"data\":{}}", "{\"data\":{\"EntityToken\":{\"Entity\":{}}}}"}) {
        SCOPED_TRACE(body);
        answer_login(200, body);
        herald_handle* herald = make_playfab();
        ASSERT_EQ(login_(herald), 1);
        const recorded request = post_quiet(herald);
        EXPECT_EQ(header_of(request.headers, "X-EntityToken"), "");
        EXPECT_NE(request.body.find("\"Id\":\"\""), std::string::npos);
        destroy_(herald);
    }
}

// The token and the id are taken as the text of whatever value stands there, quoted or not; a
// value whose text could break the header or the batch is left out.
TEST_F(HeraldTest, PlayFabTakesTheTextOfNumbersAndWordsAndRefusesWhatCouldBreakTheBatch) {
    struct {
        const char* token; // JSON values as the service writes them
        const char* id;
        const char* header; // what is expected of them
        const char* id_text;
    } cases[] = {
        {"42", "1234567890123", "42", "1234567890123"},
        {"-1.5e3", "0", "-1.5e3", "0"},
        {"true", "null", "true", "null"},
        {"\"T\\u0041\"", "\"I\\\"D\"", "T\\u0041", "I\\\"D"},
        {"{\"a\":1}", "[\"x\",2]", "", ""},
        {"\"T\tK\"", "\"I\x01D\"", "", ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.token);
        answer_login(200, std::string("{\"data\":{\"EntityToken\":{\"EntityToken\":") + c.token +
                              ",\"Entity\":{\"Id\":" + c.id + ",\"Type\":\"title_player_account\"}}}}");
        herald_handle* herald = make_playfab();
        ASSERT_EQ(login_(herald), 1);
        const recorded request = post_quiet(herald);
        EXPECT_EQ(header_of(request.headers, "X-EntityToken"), c.header);
        // The trailing comma makes sure the whole id was found, since Type follows it.
        EXPECT_NE(request.body.find(std::string("\"Id\":\"") + c.id_text + "\","), std::string::npos)
            << request.body;
        EXPECT_TRUE(is_json(request.body)) << request.body;
        destroy_(herald);
    }
}

TEST_F(HeraldTest, PlayFabRefusesTheSharedFallbackMachineId) {
    answer_login(200, login_answer("TOK", "ID"));
    herald_handle* herald = make_playfab();
    // The fallback id must be refused before any request is made, with a "login refused" message.
    std::strcpy(herald->machine_guid, SYS_MACHINE_GUID_FALLBACK);
    EXPECT_EQ(login_(herald), 0);
    EXPECT_TRUE(take_requests().empty());
    EXPECT_NE(take_output().find("login refused"), std::string::npos);
    destroy_(herald);
}

TEST_F(HeraldTest, PlayFabEscapesTextsInItsBodies) {
    answer_login(200, login_answer("TOK", "ID"));
    herald_handle* herald = make_playfab("TI\"T\\LE\n");
    ASSERT_EQ(login_(herald), 1);
    auto requests = take_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].body.find("\"TitleId\":\"TI\\\"T\\\\LE\\u000a\""), std::string::npos)
        << requests[0].body;
    EXPECT_TRUE(is_json(requests[0].body));
    herald_event event{serialize_quoted, nullptr, 0};
    post_(herald, &event, 1);
    requests = take_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].body.find("\"Name\":\"say \\\"hi\\\"\\u000a\""), std::string::npos)
        << requests[0].body;
    EXPECT_NE(requests[0].body.find("com.playfab.events.a\\\\b\""), std::string::npos);
    EXPECT_TRUE(is_json(requests[0].body));
    destroy_(herald);
}

// Each batch is capped at 8192 bytes. Two 3010-character members fit, the third large one is
// dropped, and the small event after it is still added. The message names how many were left out.
TEST_F(HeraldTest, PlayFabBatchesStayValidWhenTooLarge) {
    answer_login(200, login_answer("TOK", "ID"));
    herald_handle* herald = make_playfab();
    ASSERT_EQ(login_(herald), 1);
    take_requests();
    herald_event events[4] = {{serialize_large, nullptr, 0},
                              {serialize_large, nullptr, 0},
                              {serialize_large, nullptr, 0},
                              {serialize_nothing, nullptr, 0}};
    post_(herald, events, 4);
    auto requests = take_requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string& body = requests[0].body;
    EXPECT_LE(body.size(), 8192u);
    EXPECT_TRUE(is_json(body));
    EXPECT_EQ(body.substr(body.size() - 2), "]}");
    // Two large entries fit, the third does not; the small one after it still does.
    size_t large = 0;
    for (size_t at = body.find("\"Name\":\"large\""); at != std::string::npos;
         at = body.find("\"Name\":\"large\"", at + 1))
        ++large;
    EXPECT_EQ(large, 2u);
    EXPECT_NE(body.find("\"Name\":\"quiet\""), std::string::npos);
    EXPECT_NE(take_output().find("1 of 4 events left out"), std::string::npos);

    // A serializer that claims more than its buffer is held to the buffer.
    herald_event liar{serialize_liar, nullptr, 0};
    post_(herald, &liar, 1);
    requests = take_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_LE(requests[0].body.size(), 8192u);
    destroy_(herald);
}

// ---- Store plug-in and tether ----------------------------------------------------------------

TEST_F(HeraldTest, TheStorePluginSignsInAndHandsTetherItsTicket) {
    const u8 ticket[] = {0x01, 0x02, 0xFE};
    standin_galaxy_set_ticket(STANDIN_GALAXY_SUCCESS, ticket, sizeof ticket);
    standin_galaxy_set_language("german");
    herald_config_gog gog{{HERALD_ENDPOINT_GOG, nullptr}, nullptr, "client-id", "client-secret"};
    herald_config_core core{{HERALD_CONFIG_CORE, &gog.header}, tether_, "Orefall"};
    herald_handle* herald = create_(&core.header);
    ASSERT_NE(herald, nullptr);
    EXPECT_EQ(kinds_of(live_, herald), (std::vector<i32>{HERALD_ENDPOINT_GOG}));
    // Create alone must initialise the SDK once, with the config's client id, secret and "." as
    // the config path, and start one sign-in.
    EXPECT_EQ(standin_galaxy_init_count(), 1u);
    EXPECT_STREQ(standin_galaxy_last_client_id(), "client-id");
    EXPECT_STREQ(standin_galaxy_last_client_secret(), "client-secret");
    EXPECT_STREQ(standin_galaxy_last_config_path(), ".");
    EXPECT_EQ(standin_galaxy_sign_in_count(), 1u);
    EXPECT_EQ(login_(herald), 1);
    EXPECT_STREQ(language_(herald), "de-DE");
    // Update must pump the SDK at least once more.
    const u32 pumped = standin_galaxy_process_count();
    update_(herald);
    EXPECT_GT(standin_galaxy_process_count(), pumped);

    EXPECT_EQ(tether_->eos->local_user, nullptr);
    eos_login_(herald);
    EXPECT_EQ(standin_eos_last_login_type(), EOS_ECT_GOG_SESSION_TICKET);
    EXPECT_STREQ(standin_eos_last_login_token(), "0102FE");
    EXPECT_NE(tether_->eos->local_user, nullptr);
    EXPECT_EQ(tether_->eos->local_user, standin_eos_find_user(EOS_ECT_GOG_SESSION_TICKET, "0102FE"));

    destroy_(herald);
    // Destroy must shut the SDK down once and leave no auth or app-ticket listener registered.
    EXPECT_EQ(standin_galaxy_shutdown_count(), 1u);
    EXPECT_EQ(standin_galaxy_registered(galaxy::api::LISTENER_TYPE_AUTH), 0u);
    EXPECT_EQ(standin_galaxy_registered(galaxy::api::LISTENER_TYPE_ENCRYPTED_APP_TICKET), 0u);
}

} // namespace
