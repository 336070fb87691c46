// The store plug-in's endpoint against the store SDK stand-in, with a recording tether login (and
// once with a real tether).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "herald/gog/gog.h"
#include "km_sys/print.h"
#include "tether/tether_internal.h"
#include "core/tests/support/testkit.h"

namespace {

struct login_call {
    tether_handle* tether;
    i32 type;
    std::vector<u8> credential;
};
std::mutex g_logins_mutex;
std::vector<login_call> g_logins;

void record_login(tether_handle* tether, i32 type, const u8* credential, u32 size) {
    std::lock_guard<std::mutex> lock(g_logins_mutex);
    g_logins.push_back({tether, type, std::vector<u8>(credential, credential + size)});
}
testkit::print_capture& output() {
    static testkit::print_capture capture;
    return capture;
}

class HeraldGogTest : public testing::Test {
  protected:
    void SetUp() override {
        output();
        standin_galaxy_reset();
        g_logins.clear();
        saved_ = g_gog_limits;
        g_gog_tether_api = {};
        g_gog_tether_api.tether_tether_set_eos_product_user_id = record_login;
        std::memset(&herald_, 0, sizeof herald_);
        herald_.tether = reinterpret_cast<tether_handle*>(&fake_tether_);
    }
    void TearDown() override {
        g_gog_limits = saved_;
        g_gog_tether_api = {};
    }
    std::string take_output() { return output().take(); }
    // Creates the endpoint from a chain holding a store record.
    gog_endpoint_state* make(herald_endpoint* out) {
        herald_config_gog gog{{HERALD_ENDPOINT_GOG, nullptr}, nullptr, "cid", "csecret"};
        herald_config_core core{{HERALD_CONFIG_CORE, &gog.header}, herald_.tether, "Orefall"};
        create_endpoint(&herald_, &core.header, out);
        return static_cast<gog_endpoint_state*>(out->user);
    }

    gog_limits saved_{};
    herald_handle herald_;
    int fake_tether_ = 0;
};

TEST_F(HeraldGogTest, WithoutItsRecordNoEndpointAndNoSdk) {
    herald_config_core core{{HERALD_CONFIG_CORE, nullptr}, nullptr, "x"};
    herald_endpoint out;
    std::memset(&out, 0x5A, sizeof out);
    create_endpoint(&herald_, &core.header, &out);
    herald_endpoint zero{};
    EXPECT_EQ(std::memcmp(&out, &zero, sizeof out), 0);
    EXPECT_EQ(standin_galaxy_init_count(), 0u);
    gog_endpoint_destroy(nullptr);
}

TEST_F(HeraldGogTest, CreationInitialisesRegistersAndSignsIn) {
    herald_endpoint out{};
    gog_endpoint_state* state = make(&out);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(out.kind, HERALD_ENDPOINT_GOG);
    EXPECT_EQ(out.post_event, nullptr);
    EXPECT_NE(out.login, nullptr);
    EXPECT_NE(out.update, nullptr);
    EXPECT_NE(out.current_language, nullptr);
    EXPECT_NE(out.eos_login, nullptr);
    EXPECT_EQ(state->herald, &herald_);
    EXPECT_EQ(state->auth_finished, 1);
    EXPECT_EQ(standin_galaxy_init_count(), 1u);
    EXPECT_STREQ(standin_galaxy_last_client_id(), "cid");
    EXPECT_STREQ(standin_galaxy_last_client_secret(), "csecret");
    EXPECT_STREQ(standin_galaxy_last_config_path(), ".");
    EXPECT_EQ(standin_galaxy_last_init_rest_zero(), 1);
    EXPECT_EQ(standin_galaxy_registered(galaxy::api::LISTENER_TYPE_AUTH), 1u);
    EXPECT_EQ(standin_galaxy_registered(galaxy::api::LISTENER_TYPE_ENCRYPTED_APP_TICKET), 1u);
    EXPECT_EQ(standin_galaxy_sign_in_count(), 1u);
    out.destroy(out.user);
    EXPECT_EQ(standin_galaxy_shutdown_count(), 1u);
    EXPECT_EQ(standin_galaxy_registered(galaxy::api::LISTENER_TYPE_AUTH), 0u);
    EXPECT_EQ(standin_galaxy_registered(galaxy::api::LISTENER_TYPE_ENCRYPTED_APP_TICKET), 0u);
}

TEST_F(HeraldGogTest, AnySignInOutcomeEndsTheWaitAndLoginReportsSuccess) {
    for (i32 outcome : {STANDIN_GALAXY_SUCCESS, STANDIN_GALAXY_FAILURE, STANDIN_GALAXY_LOST}) {
        standin_galaxy_set_sign_in(outcome);
        herald_endpoint out{};
        gog_endpoint_state* state = make(&out);
        ASSERT_NE(state, nullptr);
        EXPECT_EQ(state->auth_finished, 1) << outcome;
        EXPECT_EQ(out.login(out.user), 1);
        out.destroy(out.user);
    }
}

TEST_F(HeraldGogTest, AStoreClientThatNeverAnswersIsWaitedForBoundedly) {
    g_gog_limits.sign_in_ms = 60;
    standin_galaxy_set_sign_in(STANDIN_GALAXY_NEVER);
    const auto start = std::chrono::steady_clock::now();
    herald_endpoint out{};
    gog_endpoint_state* state = make(&out);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->auth_finished, 0);
    EXPECT_NE(take_output().find("no sign-in answer"), std::string::npos);
    out.destroy(out.user);
}

TEST_F(HeraldGogTest, LanguageNamesMapToLocaleCodes) {
    herald_endpoint out{};
    make(&out);
    struct {
        const char* name;
        const char* locale;
    } cases[] = {{"french", "fr-FR"},   {"italian", "it-IT"},  {"spanish", "es-ES"}, {"german", "de-DE"},
                 {"japanese", "ja-JP"}, {"schinese", "zh-CN"}, {"russian", "ru-RU"}, {"brazilian", "pt-BR"},
                 {"polish", "pl-PL"},   {"English", "en-US"},  {"polish2", "en-US"}, {"", "en-US"},
                 {"germa", "en-US"},    {nullptr, "en-US"}};
    for (auto& c : cases) {
        standin_galaxy_set_language(c.name);
        EXPECT_STREQ(out.current_language(out.user), c.locale) << (c.name ? c.name : "(none)");
    }
    out.destroy(out.user);
}

TEST_F(HeraldGogTest, EachAccountLoginWaitsForItsOwnTicket) {
    herald_endpoint out{};
    make(&out);
    standin_galaxy_set_ticket(STANDIN_GALAXY_FAILURE, nullptr, 0);
    out.eos_login(out.user);
    EXPECT_TRUE(g_logins.empty());
    auto* state = static_cast<gog_endpoint_state*>(out.user);
    EXPECT_EQ(state->ticket_listener.ticket_done, 0);
    EXPECT_EQ(state->ticket_listener.ticket_ok, 0);

    std::vector<u8> ticket(1500);
    for (size_t i = 0; i < ticket.size(); ++i)
        ticket[i] = (u8)i;
    standin_galaxy_set_ticket(STANDIN_GALAXY_SUCCESS, ticket.data(), (u32)ticket.size());
    out.eos_login(out.user);
    ASSERT_EQ(g_logins.size(), 1u);
    EXPECT_EQ(g_logins[0].tether, herald_.tether);
    EXPECT_EQ(g_logins[0].type, TETHER_CREDENTIAL_GOG_TICKET);
    // The ticket is copied into 1024 bytes.
    EXPECT_EQ(g_logins[0].credential, std::vector<u8>(ticket.begin(), ticket.begin() + 1024));
    EXPECT_EQ(standin_galaxy_ticket_request_count(), 2u);
    out.destroy(out.user);
}

// Two herald objects, each with its endpoint, share the process's one store SDK.
TEST_F(HeraldGogTest, DestroyingOneEndpointKeepsTheSdkForTheOther) {
    g_gog_limits.ticket_ms = 2000; // a ticket that never comes fails the test quickly
    herald_endpoint first{}, second{};
    auto* a = make(&first);
    auto* b = make(&second);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(standin_galaxy_init_count(), 1u);
    EXPECT_EQ(standin_galaxy_sign_in_count(), 2u);
    EXPECT_EQ(b->auth_finished, 1);

    // b's ticket notice reaches a's listener too; a's next request still waits for its own answer.
    second.eos_login(second.user);
    ASSERT_EQ(g_logins.size(), 1u);
    standin_galaxy_set_ticket(STANDIN_GALAXY_FAILURE, nullptr, 0);
    first.eos_login(first.user);
    EXPECT_EQ(g_logins.size(), 1u);
    standin_galaxy_set_ticket(STANDIN_GALAXY_SUCCESS, "T2", 2);

    first.destroy(first.user);
    EXPECT_EQ(standin_galaxy_shutdown_count(), 0u);
    EXPECT_EQ(standin_galaxy_registered(galaxy::api::LISTENER_TYPE_AUTH), 1u);
    EXPECT_EQ(standin_galaxy_registered(galaxy::api::LISTENER_TYPE_ENCRYPTED_APP_TICKET), 1u);
    second.eos_login(second.user);
    ASSERT_EQ(g_logins.size(), 2u);
    EXPECT_EQ(g_logins[1].credential, (std::vector<u8>{'T', '2'}));
    second.destroy(second.user);
    EXPECT_EQ(standin_galaxy_shutdown_count(), 1u);
    EXPECT_EQ(standin_galaxy_registered(galaxy::api::LISTENER_TYPE_AUTH), 0u);

    // A later endpoint sets the SDK up again.
    herald_endpoint third{};
    ASSERT_NE(make(&third), nullptr);
    EXPECT_EQ(standin_galaxy_init_count(), 2u);
    third.destroy(third.user);
}

// One object's pump is running the listeners of another object when that one is destroyed on its
// own thread: the destruction waits for the pump, so no listener runs after its memory is gone.
TEST_F(HeraldGogTest, DestroyingAnEndpointWaitsForAPumpOnAnotherThread) {
    herald_endpoint pumping{}, doomed{};
    gog_endpoint_state* pumping_state = make(&pumping);
    ASSERT_NE(pumping_state, nullptr);
    ASSERT_NE(make(&doomed), nullptr);
    struct handoff {
        herald_endpoint* doomed;
        std::thread destroyer;
        std::atomic<bool> destroyed{false};
        bool destroyed_during_pump = false;
    } h;
    h.doomed = &doomed;
    standin_galaxy_set_delivery_hook(
        [](void* user) {
            auto* h = static_cast<handoff*>(user);
            if (h->destroyer.joinable()) return;
            h->destroyer = std::thread([h] {
                h->doomed->destroy(h->doomed->user);
                h->destroyed = true;
            });
            // Time enough to finish destroying, were the other thread let through.
            for (int i = 0; i < 100 && !h->destroyed; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            h->destroyed_during_pump = h->destroyed;
        },
        &h);
    // A notice for every ticket listener, the doomed one's included.
    galaxy::api::User()->RequestEncryptedAppTicket(nullptr, 0, nullptr);
    pumping.update(pumping.user);
    ASSERT_TRUE(h.destroyer.joinable());
    h.destroyer.join();
    standin_galaxy_set_delivery_hook(nullptr, nullptr);
    EXPECT_FALSE(h.destroyed_during_pump);
    EXPECT_TRUE(h.destroyed);
    EXPECT_EQ(pumping_state->ticket_listener.ticket_done, 1);
    EXPECT_EQ(standin_galaxy_registered(galaxy::api::LISTENER_TYPE_ENCRYPTED_APP_TICKET), 1u);
    pumping.destroy(pumping.user);
    EXPECT_EQ(standin_galaxy_shutdown_count(), 1u);
}

// Two herald objects on two threads share the store SDK: one pumps, logs in and asks for the
// language over and over while the other is created, used and destroyed again and again. Either
// one's pump may run the other's listeners; none may run a destroyed one's.
TEST_F(HeraldGogTest, TwoEndpointsOnTwoThreadsShareTheSdk) {
    g_gog_limits.sign_in_ms = 5000;
    g_gog_limits.ticket_ms = 5000;
    herald_endpoint steady{};
    ASSERT_NE(make(&steady), nullptr);
    const int churn_rounds = 20;
    std::atomic<bool> churned{false};
    int steady_rounds = 0;
    std::thread first([&] {
        while (!churned || steady_rounds < 20) {
            steady.update(steady.user);
            steady.eos_login(steady.user);
            EXPECT_STREQ(steady.current_language(steady.user), "en-US");
            ++steady_rounds;
        }
    });
    std::thread second([&] {
        for (int i = 0; i < churn_rounds; ++i) {
            herald_endpoint out{};
            gog_endpoint_state* state = make(&out);
            ASSERT_NE(state, nullptr);
            EXPECT_EQ(state->auth_finished, 1);
            out.eos_login(out.user);
            out.update(out.user);
            out.destroy(out.user);
        }
        churned = true;
    });
    second.join();
    first.join();
    steady.destroy(steady.user);

    // Every login got its ticket, and the SDK was set up and shut down once.
    EXPECT_EQ(g_logins.size(), (size_t)(steady_rounds + churn_rounds));
    for (const login_call& call : g_logins)
        EXPECT_EQ(call.credential, (std::vector<u8>{'T', 'I', 'C', 'K', 'E', 'T'}));
    EXPECT_EQ(standin_galaxy_init_count(), 1u);
    EXPECT_EQ(standin_galaxy_shutdown_count(), 1u);
    EXPECT_EQ(standin_galaxy_registered(galaxy::api::LISTENER_TYPE_AUTH), 0u);
}

// Two herald objects on two threads share one real tether: each hands it its store ticket over
// and over. The logins rewrite the tether's login state, so they go one at a time; at the end the
// tether is logged in as the ticket's user, with no new login asked for.
TEST_F(HeraldGogTest, TwoEndpointsOnTwoThreadsLogInThroughOneTether) {
    standin_eos_reset();
    tether_config config{"Game", "1.2.0", "product", "sandbox", "deployment", "client", "secret"};
    tether_handle* tether = tether_tether_create(&config);
    ASSERT_NE(tether, nullptr);
    ASSERT_NE(tether->eos, nullptr);
    herald_.tether = tether;
    g_gog_tether_api.tether_tether_set_eos_product_user_id = tether_tether_set_eos_product_user_id;
    herald_endpoint first{}, second{};
    ASSERT_NE(make(&first), nullptr);
    ASSERT_NE(make(&second), nullptr);
    auto log_in = [](herald_endpoint* endpoint) {
        for (int i = 0; i < 40; ++i)
            endpoint->eos_login(endpoint->user);
    };
    std::thread one(log_in, &first);
    std::thread two(log_in, &second);
    one.join();
    two.join();
    // The stand-in ticket is the six bytes "TICKET", handed on as hexadecimal text.
    EXPECT_EQ(standin_eos_last_login_type(), EOS_ECT_GOG_SESSION_TICKET);
    EXPECT_STREQ(standin_eos_last_login_token(), "5449434B4554");
    const EOS_ProductUserId user = standin_eos_find_user(EOS_ECT_GOG_SESSION_TICKET, "5449434B4554");
    EXPECT_NE(user, nullptr);
    EXPECT_EQ(tether->eos->local_user, user);
    EXPECT_EQ(tether_tether_eos_product_user_id_needs_reauth(tether), 0);
    first.destroy(first.user);
    second.destroy(second.user);
    tether_tether_destroy(tether);
    standin_eos_reset();
}

TEST_F(HeraldGogTest, ATicketThatNeverComesIsWaitedForBoundedly) {
    herald_endpoint out{};
    make(&out);
    g_gog_limits.ticket_ms = 60;
    standin_galaxy_set_ticket(STANDIN_GALAXY_NEVER, nullptr, 0);
    out.eos_login(out.user);
    EXPECT_TRUE(g_logins.empty());
    EXPECT_NE(take_output().find("no application ticket"), std::string::npos);
    out.destroy(out.user);
}

} // namespace
