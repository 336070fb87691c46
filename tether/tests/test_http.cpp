// HTTP POST against real servers on 127.0.0.1: a cpp-httplib server for answers and statuses,
// and a raw socket server that records the request bytes or closes early.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tether/tests/tether_fixture.h"

// The test server library is built without ThreadSanitizer: its own threads hand requests over
// in code the sanitizer cannot see, so races reported inside it are not ours.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
    // ThreadSanitizer calls this hook once at startup and reads the returned text as suppression
    // rules, one per line. This single rule hides every race report whose stack passes through the
    // named shared library.
    return "race:libcpp-httplib.so\n";
}

namespace {

using namespace std::chrono_literals;

// A port that nothing listens on.
u16 closed_port() {
    // Binds with port zero, since the zeroed address leaves sin_port at 0, so the kernel picks a
    // free loopback port. getsockname reads that port back, and the socket is closed without ever
    // listening, so a connect to that port is refused.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, (sockaddr*)&address, sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, (sockaddr*)&address, &length);
    close(fd);
    return ntohs(address.sin_port);
}

// Accepts connections until stopped; records each request's bytes, then answers or just closes.
class raw_server {
  public:
    // Everything up to listen happens before the thread starts. So port() is valid as soon as
    // construction returns, and a client that connects before run first polls waits in the backlog
    // of 8.
    explicit raw_server(bool answer) : answer_(answer) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, (sockaddr*)&address, sizeof address);
        listen(fd_, 8);
        socklen_t length = sizeof address;
        getsockname(fd_, (sockaddr*)&address, &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    // stop_ is checked between 20 ms polls, so the join returns soon after it is set. A connection
    // still being read can delay it by up to 100 turns. The listening socket is closed only once
    // the thread no longer uses it.
    ~raw_server() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    u16 port() const { return port_; }
    // Returns a copy taken under the mutex because run writes request_ from its own thread. Each
    // accepted connection replaces it, so it holds only the latest request.
    std::string request() {
        std::lock_guard<std::mutex> lock(mutex_);
        return request_;
    }
    // Atomic so the test thread can read it while run counts. It counts accepted connections,
    // whether answered or not.
    int connections() const { return connections_; }

  private:
    void run() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The 20 ms timeout keeps the loop returning to stop_; a timeout or a poll error
            // simply goes round again.
            if (poll(&p, 1, 20) <= 0) continue;
            int client = accept(fd_, nullptr, nullptr);
            if (client < 0) continue;
            ++connections_;
            std::string text;
            char chunk[4096];
            // Read the headers and as much body as Content-Length says, bounded in time.
            for (int turns = 0; turns < 100; ++turns) {
                pollfd c{client, POLLIN, 0};
                // A quiet turn ends reading only if the request is already whole. Otherwise the
                // turn is spent, so an idle client holds the server for at most 100 turns.
                if (poll(&c, 1, 20) <= 0) {
                    if (complete(text)) break;
                    continue;
                }
                ssize_t n = read(client, chunk, sizeof chunk);
                // Zero is the client closing and a negative value is an error. Either way, the
                // bytes gathered so far are still recorded below.
                if (n <= 0) break;
                text.append(chunk, (size_t)n);
                if (complete(text)) break;
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                request_ = text;
            }
            // A server built with answer false reads the request and closes without a reply. That
            // is how the early-close test gets a request that reached the server but got no
            // answer.
            if (answer_) {
                // The Content-Length matches the two-byte body "ok", and sizeof reply - 1 leaves
                // out the string's terminating NUL.
                const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
                (void)!write(client, reply, sizeof reply - 1);
            }
            close(client);
        }
    }
    // A request is whole once the blank line after the headers is present and at least
    // Content-Length bytes follow it; with no such header the body counts as empty. Example:
    // headers ending at index 100 with "Content-Length: 17" need 100 + 4 + 17 = 121 bytes.
    static bool complete(const std::string& text) {
        size_t end = text.find("\r\n\r\n");
        if (end == std::string::npos) return false;
        size_t at = text.find("Content-Length: ");
        // 16 is the length of "Content-Length: ", so the substring starts at the digits and stoul
        // stops at the carriage return after them.
        size_t body = at == std::string::npos ? 0 : std::stoul(text.substr(at + 16));
        return text.size() >= end + 4 + body;
    }

    bool answer_;
    int fd_ = -1;
    u16 port_ = 0;
    // Written by the destructor on the test thread and read by run on the server thread, hence
    // atomic.
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    std::string request_;
    std::thread thread_;
};

// Answers the first request it is sent on a kept-alive connection; every later request it reads
// whole and then closes its connection without a word. Records every request's body.
class answer_once_server {
  public:
    // Same loopback setup as raw_server: port 0 lets the kernel choose, and the chosen port is
    // read back before the thread starts.
    answer_once_server() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, (sockaddr*)&address, sizeof address);
        listen(fd_, 8);
        socklen_t length = sizeof address;
        getsockname(fd_, (sockaddr*)&address, &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    // As in raw_server, the accept loop sees stop_ within one 20 ms poll. A connection being read
    // keeps the thread busy until read_request returns.
    ~answer_once_server() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    u16 port() const { return port_; }
    std::vector<std::string> bodies() {
        std::lock_guard<std::mutex> lock(mutex_);
        return bodies_;
    }

  private:
    // One pending buffer per connection carries bytes read past one request into the next call. So
    // two requests that arrive in a single read are both parsed.
    void run() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            int client = accept(fd_, nullptr, nullptr);
            if (client < 0) continue;
            std::string pending;
            for (;;) {
                std::string body;
                // read_request fails when the client closed or the time ran out; the connection is
                // then closed without recording anything.
                if (!read_request(client, pending, body)) break;
                bool first;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    bodies_.push_back(body);
                    // first is decided against the count over all connections, not per connection.
                    // Only the very first request this server ever receives is answered.
                    first = bodies_.size() == 1;
                }
                // The body was already stored above, so a later request is recorded before the
                // connection closes. bodies() therefore shows it once the client has seen the
                // close.
                if (!first) break;
                // There is no Connection: close header, so under HTTP/1.1 the client may keep this
                // connection open and send its next request on it.
                const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
                (void)!write(client, reply, sizeof reply - 1);
            }
            close(client);
        }
    }
    // One whole request from the connection (bounded in time); false when the client closed first.
    static bool read_request(int client, std::string& pending, std::string& body) {
        char chunk[4096];
        for (int turns = 0; turns < 100; ++turns) {
            // A whole request already in pending is taken before any read, so leftover bytes are
            // consumed without waiting on the socket.
            const size_t end = pending.find("\r\n\r\n");
            if (end != std::string::npos) {
                const size_t at = pending.find("Content-Length: ");
                // A Content-Length found only past the header end is body text and is ignored.
                // Example: "...Content-Length: 5\r\n\r\nbatch" gives size 5 and body "batch".
                // Erasing end + 4 + 5 bytes then leaves any following request in pending.
                const size_t size =
                    at == std::string::npos || at > end ? 0 : std::stoul(pending.substr(at + 16));
                if (pending.size() >= end + 4 + size) {
                    body = pending.substr(end + 4, size);
                    pending.erase(0, end + 4 + size);
                    return true;
                }
            }
            pollfd c{client, POLLIN, 0};
            // A quiet poll spends one of the 100 turns of about 20 ms, which bounds the wait on an
            // idle client to roughly two seconds.
            if (poll(&c, 1, 20) <= 0) continue;
            const ssize_t n = read(client, chunk, sizeof chunk);
            // Zero means the client closed its side; run then stops reading this connection and
            // closes it.
            if (n <= 0) return false;
            pending.append(chunk, (size_t)n);
        }
        return false;
    }

    int fd_ = -1;
    u16 port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> bodies_;
    std::thread thread_;
};

// Each test gets a fresh cpp-httplib server on a kernel-chosen loopback port, with the routes
// below, plus one tether handle from create().
class TetherHttpTest : public TetherTest {
  protected:
    // gtest runs these once around the whole suite, not around each test.
    static void SetUpTestSuite() { km_init(0, 0, nullptr); }
    static void TearDownTestSuite() { km_fini(0); }

    void SetUp() override {
        TetherTest::SetUp();
        // Both bounds start at 2000 ms in every test.
        // ALateAnswerFailsWithinTheBoundAndIsNotRepeated lowers the transfer bound after SetUp.
        g_tether_limits.http_connect_ms = 2000;
        g_tether_limits.http_transfer_ms = 2000;
        // Handlers run on the server's threads while tests read last_body_ and last_path_ on
        // theirs, so both are written under mutex_.
        server_.Post("/echo", [this](const httplib::Request& request, httplib::Response& response) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                last_body_ = request.body;
                last_path_ = request.path;
            }
            response.set_content("ok:" + request.body, "text/plain");
        });
        // The captured digits become the response status. The body is the same for every status,
        // so a test can check that an error answer's body still comes back.
        server_.Post(R"(/status/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
            response.status = std::stoi(request.matches[1]);
            response.set_content("status body", "text/plain");
        });
        // The 700 ms sleep is longer than the 150 ms transfer bound the late-answer test sets, and
        // shorter than the 2000 ms default. The counter records how often the request reached the
        // server.
        server_.Post("/slow", [this](const httplib::Request&, httplib::Response& response) {
            ++slow_requests_;
            std::this_thread::sleep_for(700ms);
            response.set_content("late", "text/plain");
        });
        // Answers with exactly N bytes of 'x', N taken from the path, to test answers that fit or
        // overflow the caller's buffer.
        server_.Post(R"(/size/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
            response.set_content(std::string(std::stoul(request.matches[1]), 'x'), "text/plain");
        });
        // Matches any path made only of 'a' characters, as LongUrlsAreCut sends, and records the
        // path that arrived after the URL was cut.
        server_.Post(R"(/(a+))", [this](const httplib::Request& request, httplib::Response&) {
            std::lock_guard<std::mutex> lock(mutex_);
            last_path_ = request.path;
        });
        // Binding before listening yields the port at once, so base() is usable before the
        // listener thread runs.
        port_ = (u16)server_.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        listener_ = std::thread([this] { server_.listen_after_bind(); });
        // Waits up to 500 × 2 ms = 1 s for the server to report running, ending as soon as it
        // does. This way the first post does not race the listener thread.
        for (int i = 0; i < 500 && !server_.is_running(); ++i)
            std::this_thread::sleep_for(2ms);
        tether_ = create();
    }
    // server_.stop makes listen_after_bind return, which the join below waits for.
    void TearDown() override {
        tether_tether_destroy(tether_);
        server_.stop();
        listener_.join();
        TetherTest::TearDown();
    }

    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

    // A port of 0 leaves the port in base_url in force. A nonzero port replaces it, as
    // APortGivenOverridesTheUrls shows.
    tether_http* make(const std::string& base_url, u16 port = 0) {
        tether_http_config config{tether_, base_url.c_str(), port};
        return tether_http_create(&config);
    }

    // Posts body to path; the answer lands in answer_ (4096 bytes, guarded behind).
    u8 post(tether_http* http, const char* path, const std::string& body,
            const char* const* headers = nullptr, u64 header_count = 0, u64 capacity = 4096) {
        // Filling every byte with 0xEE, including the 64 guard bytes past 4096, lets a test see
        // any byte written beyond the capacity it passed.
        std::memset(answer_, 0xEE, sizeof answer_);
        tether_http_request request{path,        headers, header_count, (const u8*)body.data(),
                                    body.size(), answer_, capacity,     &result_};
        // The tests read 1 as a finished exchange, whatever the HTTP status, and 0 as a failed
        // post.
        return tether_http_post(http, &request);
    }
    // Only received_length bytes are taken, so the 0xEE filler past the answer is never part of
    // the string.
    std::string answer() const { return std::string((const char*)answer_, result_.received_length); }

    httplib::Server server_;
    std::thread listener_;
    u16 port_ = 0;
    tether_handle* tether_ = nullptr;
    std::mutex mutex_;
    std::string last_body_, last_path_;
    std::atomic<int> slow_requests_{0};
    // 64 guard bytes past the largest capacity used, checked by AnAnswerLongerThanTheBufferFails.
    u8 answer_[4096 + 64];
    // Filled by each post through the pointer placed in the request.
    tether_http_response result_{};
};

TEST_F(TetherHttpTest, HeadersAndBodyArriveAsSent) {
    // The raw server records the exact request bytes, so the test can check the request line,
    // header order and body as they went out.
    raw_server raw(true);
    tether_http* http = make("http://127.0.0.1:" + std::to_string(raw.port()) + "/api/");
    const char* headers[] = {"X-First: one", "Content-Type: application/json"};
    const std::string body = "{\"a\":1,\"b\":\"two\"}";
    ASSERT_EQ(post(http, "Client/Login", body, headers, 2), 1);
    EXPECT_EQ(result_.http_status, 200);
    EXPECT_EQ(answer(), "ok");
    const std::string request = raw.request();
    // rfind at position 0 checks that the request begins with this line: the base path /api/ and
    // the relative path are joined with no extra slash.
    EXPECT_EQ(request.rfind("POST /api/Client/Login HTTP/1.1\r\n", 0), 0u) << request;
    const size_t first = request.find("\r\nX-First: one\r\n");
    const size_t second = request.find("\r\nContent-Type: application/json\r\n");
    // The caller's headers keep their given order and come before the User-Agent line; the two
    // EXPECT_LT below check both.
    const size_t agent = request.find("\r\nUser-Agent: cURL\r\n");
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(second, std::string::npos);
    ASSERT_NE(agent, std::string::npos);
    EXPECT_LT(first, second);
    EXPECT_LT(second, agent);
    // complete() stops reading at the end of the stated body, so the body is the last bytes
    // recorded.
    EXPECT_EQ(request.substr(request.size() - body.size()), body);
    tether_http_destroy(http);
}

TEST_F(TetherHttpTest, AnswerAndStatusComeBack) {
    tether_http* http = make(base());
    ASSERT_EQ(post(http, "echo", "hello"), 1);
    EXPECT_EQ(result_.http_status, 200);
    EXPECT_EQ(answer(), "ok:hello");
    // An error status is no failure of the post: the caller reads it. The handle is reused.
    for (int status : {404, 500}) {
        ASSERT_EQ(post(http, ("status/" + std::to_string(status)).c_str(), "x"), 1);
        EXPECT_EQ(result_.http_status, status);
        EXPECT_EQ(answer(), "status body");
        EXPECT_EQ(result_.reserved, 0u);
    }
    tether_http_destroy(http);
}

TEST_F(TetherHttpTest, APortGivenOverridesTheUrls) {
    // The URL names a port nobody listens on, so the post can succeed only if port_ is used in its
    // place.
    tether_http* http = make("http://127.0.0.1:" + std::to_string(closed_port()) + "/", port_);
    ASSERT_EQ(post(http, "echo", "via port"), 1);
    EXPECT_EQ(answer(), "ok:via port");
    tether_http_destroy(http);
}

TEST_F(TetherHttpTest, ARefusedConnectionFailsAfterThreeAttempts) {
    // closed_port gives a refused connection, so no byte of the request leaves.
    tether_http* http = make("http://127.0.0.1:" + std::to_string(closed_port()) + "/");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(post(http, "echo", "nobody"), 0);
    // All attempts, including any pause between them, must finish within 3 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_EQ(result_.http_status, 0);
    EXPECT_EQ(result_.received_length, 0u);
    // Nothing went out, so trying again was safe.
    EXPECT_EQ(take_output().find("not repeated"), std::string::npos);
    tether_http_destroy(http);
}

// The server may act on a request it answers too late or never: it is not sent a second time.
TEST_F(TetherHttpTest, ALateAnswerFailsWithinTheBoundAndIsNotRepeated) {
    // 150 ms is far below the 700 ms the /slow handler sleeps, so the answer always comes late.
    g_tether_limits.http_transfer_ms = 150;
    tether_http* http = make(base());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(post(http, "slow", "wait"), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(result_.http_status, 0);
    EXPECT_NE(take_output().find("not repeated"), std::string::npos);
    // The server's handler may start only after the client gave up.
    for (int i = 0; i < 1000 && slow_requests_ == 0; ++i)
        std::this_thread::sleep_for(2ms);
    // Exactly one handler run: the request was sent once and not again after the timeout.
    EXPECT_EQ(slow_requests_, 1);
    tether_http_destroy(http);
}

TEST_F(TetherHttpTest, AnAnswerLongerThanTheBufferFails) {
    tether_http* http = make(base());
    ASSERT_EQ(post(http, "size/4096", ""), 1); // exactly fits
    EXPECT_EQ(result_.received_length, 4096u);
    // The byte right after a full 4096-byte answer keeps its 0xEE filler.
    EXPECT_EQ(answer_[4096], 0xEE);
    // 20000 bytes exceed the 4096-byte capacity, so the post fails even though the server answered
    // with status 200.
    EXPECT_EQ(post(http, "size/20000", ""), 0);
    EXPECT_LE(result_.received_length, 4096u);
    EXPECT_EQ(result_.http_status, 0);
    // Every guard byte from 4096 to 4159 is checked, not only the first.
    for (u32 i = 4096; i < sizeof answer_; ++i)
        ASSERT_EQ(answer_[i], 0xEE) << i;
    EXPECT_NE(take_output().find("longer than its buffer"), std::string::npos);
    // A smaller buffer: nothing past it is written either.
    EXPECT_EQ(post(http, "size/100", "", nullptr, 0, 10), 0);
    // With a capacity of 10 and a 100-byte answer, exactly 10 bytes are taken, and the eleventh
    // byte keeps its filler.
    EXPECT_EQ(result_.received_length, 10u);
    EXPECT_EQ(answer_[10], 0xEE);
    tether_http_destroy(http);
}

TEST_F(TetherHttpTest, AConnectionClosedEarlyFailsWithoutRepeatingTheRequest) {
    // This server reads the whole request and closes without a reply.
    raw_server raw(false);
    tether_http* http = make("http://127.0.0.1:" + std::to_string(raw.port()) + "/");
    EXPECT_EQ(post(http, "anything", "body"), 0);
    EXPECT_EQ(result_.http_status, 0);
    // A single connection shows the request was not sent again on a new one.
    EXPECT_EQ(raw.connections(), 1);
    EXPECT_NE(raw.request().find("body"), std::string::npos);
    tether_http_destroy(http);
}

// The first post leaves a kept-alive connection behind; the server reads the second post whole
// and closes without answering. The batch must reach it once: the library may not send it again
// on a fresh connection, and tether does not either.
TEST_F(TetherHttpTest, APostReadAndLeftUnansweredReachesTheServerOnce) {
    answer_once_server server;
    tether_http* http = make("http://127.0.0.1:" + std::to_string(server.port()) + "/");
    ASSERT_EQ(post(http, "Client/Login", "login"), 1);
    EXPECT_EQ(answer(), "ok");
    // Discards the login's log lines so the check below sees only the second post's.
    take_output();
    EXPECT_EQ(post(http, "Event/WriteEvents", "batch"), 0);
    EXPECT_EQ(result_.http_status, 0);
    EXPECT_NE(take_output().find("not repeated"), std::string::npos);
    // The server records a body before it closes, so both are in by now.
    EXPECT_EQ(server.bodies(), (std::vector<std::string>{"login", "batch"}));
    tether_http_destroy(http);
}

TEST_F(TetherHttpTest, LongUrlsAreCut) {
    // 300 'a' characters make the base well over 255 characters long.
    const std::string long_base = "http://127.0.0.1:" + std::to_string(port_) + "/" + std::string(300, 'a');
    tether_http* cut = make(long_base);
    // The stored base keeps only its first 255 characters.
    EXPECT_EQ(std::string(cut->base_url), long_base.substr(0, 255));
    tether_http_destroy(cut);

    tether_http* http = make(base());
    const std::string path(2000, 'a');
    ASSERT_EQ(post(http, path.c_str(), "x"), 1);
    std::lock_guard<std::mutex> lock(mutex_);
    // last_path_ starts with "/" and base() ends with one, so the full URL length is their sum
    // minus 1. The 2000-character path is cut so that the whole URL is 1023 characters.
    EXPECT_EQ(last_path_.size() + base().size() - 1, 1023u);
    tether_http_destroy(http);
}

TEST_F(TetherHttpTest, DestroyingTheObjectWaitsForItsHttpHandles) {
    // A second handle owned by this test, separate from the fixture's tether_.
    tether_handle* owner = create();
    tether_http_config config{owner, "http://127.0.0.1/", 0};
    tether_http* first = tether_http_create(&config);
    tether_http* second = tether_http_create(&config);
    // Each http handle created counts on its owner.
    EXPECT_EQ(thread_atomic_get(owner->live_http_handles), 2);
    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        tether_tether_destroy(owner);
        destroyed = true;
    });
    tether_http_destroy(first);
    // 60 ms gives the destroyer time to finish if it did not wait; it must still be blocked on the
    // second handle.
    std::this_thread::sleep_for(60ms);
    EXPECT_FALSE(destroyed);
    tether_http_destroy(second);
    // Destroying the last handle lets the owner's destroy finish, so this join returns.
    destroyer.join();
    EXPECT_TRUE(destroyed);
}

} // namespace
