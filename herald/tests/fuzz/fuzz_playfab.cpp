// The PlayFab login answer and the event batch built after it, with tether's HTTP client
// replaced by a stand-in that answers the login with the input and keeps the batch. The batch
// must stay one JSON object (checked by a strict reader of the JSON grammar, escapes included)
// and no header line may hold CR or LF. First byte: the login's HTTP status (200 unless the low
// bits say otherwise) and the number of events; the rest: the answer.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "herald/herald_internal.h"
#include "km_sys/tests/fuzz/fuzz_check.h"

namespace {

// ---- A strict JSON reader (RFC 8259 grammar; bytes from 0x80 up are taken as they are) ------

struct strict_json {
    // p moves forward past each accepted piece, end is one past the last byte, and depth counts
    // the containers open at the moment.
    const char* p;
    const char* end;
    int depth = 0;

    void space() {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
            ++p;
    }
    // p moves only on a full match; whatever comes after the word is judged by the caller, so
    // "truex" fails at the next separator check.
    bool literal(const char* word) {
        const size_t n = std::strlen(word);
        if (size_t(end - p) < n || std::memcmp(p, word, n) != 0) return false;
        p += n;
        return true;
    }
    static bool hex(char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    }
    // Raw bytes below 0x20 end the string as invalid; after a backslash, only the eight
    // one-character escapes or u with four hex digits are allowed.
    bool string() {
        if (p >= end || *p != '"') return false;
        for (++p; p < end; ++p) {
            const u8 c = u8(*p);
            if (c == '"') {
                ++p;
                return true;
            }
            if (c < 0x20) return false;
            if (c != '\\') continue;
            if (++p >= end) return false;
            if (*p == 'u') {
                for (int k = 0; k < 4; ++k)
                    if (++p >= end || !hex(*p)) return false;
            } else if (!std::strchr("\"\\/bfnrt", *p) || *p == 0) {
                return false;
            }
        }
        return false;
    }
    bool digits() {
        const char* start = p;
        while (p < end && *p >= '0' && *p <= '9')
            ++p;
        return p > start;
    }
    // Either a single 0 or a run of digits, so in "01" the reader stops at '1' and the caller
    // rejects it; a fraction or an exponent must each hold at least one digit, as in "-0.5e+3".
    bool number() {
        if (p < end && *p == '-') ++p;
        if (p < end && *p == '0')
            ++p;
        else if (!digits())
            return false;
        // The comma operator first consumes the point and then demands digits, so "1." fails.
        if (p < end && *p == '.' && (++p, !digits())) return false;
        if (p < end && (*p == 'e' || *p == 'E')) {
            ++p;
            if (p < end && (*p == '+' || *p == '-')) ++p;
            if (!digits()) return false;
        }
        return true;
    }
    // Nesting beyond 256 levels fails instead of exhausting the stack. In an object, each member
    // is a string key, a colon and a value. After a comma the loop demands another member, so
    // trailing commas such as "[1,]" fail.
    bool value() {
        space();
        if (p >= end) return false;
        bool ok;
        if (*p == '{' || *p == '[') {
            if (++depth > 256) return false;
            const char close = *p == '{' ? '}' : ']';
            const bool object = *p == '{';
            ++p;
            space();
            if (p < end && *p == close) {
                ++p;
                ok = true;
            } else {
                for (;;) {
                    if (object) {
                        space();
                        if (!string()) return false;
                        space();
                        if (p >= end || *p != ':') return false;
                        ++p;
                    }
                    if (!value()) return false;
                    space();
                    if (p < end && *p == ',') {
                        ++p;
                        continue;
                    }
                    if (p < end && *p == close) {
                        ++p;
                        break;
                    }
                    return false;
                }
                ok = true;
            }
            // Only successful containers reach this; every failure returns at once and the reader
            // is thrown away.
            --depth;
        } else if (*p == '"') {
            ok = string();
        } else if (*p == 't') {
            ok = literal("true");
        } else if (*p == 'f') {
            ok = literal("false");
        } else if (*p == 'n') {
            ok = literal("null");
        } else {
            ok = number();
        }
        return ok;
    }
};

// One JSON object and nothing but white space around it.
bool is_one_object(const std::string& text) {
    strict_json reader{text.data(), text.data() + text.size()};
    reader.space();
    // A top-level array, string or number fails here, since the batch must be an object.
    if (reader.p >= reader.end || *reader.p != '{') return false;
    if (!reader.value()) return false;
    reader.space();
    return reader.p == reader.end;
}

// ---- tether's HTTP client, replaced --------------------------------------------------------

struct exchange {
    // answer is what the login gets back. bodies, headers and paths hold one entry per POST, in
    // order and index-aligned.
    std::string answer;
    i64 login_status = 200;
    std::vector<std::string> bodies;
    std::vector<std::vector<std::string>> headers;
    std::vector<std::string> paths;
};
exchange* g_exchange = nullptr;
// Only the address matters: it stands for both the HTTP client and the tether handle.
int g_http_token;

tether_http* fake_create(const tether_http_config*) {
    return reinterpret_cast<tether_http*>(&g_http_token);
}

void fake_destroy(tether_http* http) {
    FUZZ_CHECK(http == reinterpret_cast<tether_http*>(&g_http_token), "another client destroyed");
}

u8 fake_post(tether_http*, const tether_http_request* request) {
    exchange& e = *g_exchange;
    e.paths.push_back(request->path);
    e.bodies.emplace_back(reinterpret_cast<const char*>(request->body), request->body_length);
    std::vector<std::string> lines;
    for (u64 i = 0; i < request->header_count; ++i)
        lines.push_back(request->headers[i]);
    e.headers.push_back(lines);
    // Only the login gets the fuzz input, cut to the response buffer's capacity just as a
    // fixed-size receive would be; the event POST gets an empty 200.
    if (std::strcmp(request->path, "Client/LoginWithCustomID") == 0) {
        const u64 n =
            e.answer.size() < request->response_capacity ? e.answer.size() : request->response_capacity;
        std::memcpy(request->response, e.answer.data(), n);
        request->result->received_length = n;
        request->result->http_status = e.login_status;
    } else {
        request->result->received_length = 0;
        request->result->http_status = 200;
    }
    return 1;
}

// The name holds a quote, the control byte 0x01 and a backslash, so each escaping branch of
// put_escaped runs. The payload ends with a comma because post_event writes seconds_since_boot
// right after it.
u64 serialize(herald_handle*, u32, const void*, u64, char* out, u64 capacity, const char** name,
              const char** name_space) {
    static const char payload[] = "\"level\":3,\"score\":\"12\",";
    *name = "round \"end\"\x01\\";
    *name_space = "custom.fuzz";
    const u64 n = sizeof payload - 1 < capacity ? sizeof payload - 1 : capacity;
    std::memcpy(out, payload, n);
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Without the first byte there is neither a status nor an event count.
    if (size < 1) return 0;
    exchange e;
    e.answer.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    // The low two bits pick the status: 0 to 2 give 200 and 3 gives 401. The remaining bits give 1
    // to 3 events; 0x0B gives 401 and 1 + 2 % 3 = 3 events.
    const i64 statuses[4] = {200, 200, 200, 401};
    e.login_status = statuses[data[0] & 3];
    const u64 event_count = 1 + (data[0] >> 2) % 3;
    g_exchange = &e;

    // These must be set before playfab_endpoint_create, which creates its client only when
    // tether_http_create is set and herald.tether is not null.
    g_tether_api.tether_http_create = fake_create;
    g_tether_api.tether_http_destroy = fake_destroy;
    g_tether_api.tether_http_post = fake_post;

    herald_handle herald;
    std::memset((void*)&herald, 0, sizeof herald);
    // The login refuses an empty id, so a fixed one is set to make it build and send its request.
    std::strcpy(herald.machine_guid, "fuzz-machine-7f3a");
    herald.tether = reinterpret_cast<tether_handle*>(&g_http_token);
    herald_config_playfab config{{HERALD_ENDPOINT_PLAYFAB, nullptr}, "F00D", "http://127.0.0.1:9/"};
    herald_endpoint endpoint;
    playfab_endpoint_create(&herald, &config.header, &endpoint);
    FUZZ_CHECK(endpoint.user != nullptr, "no PlayFab endpoint");

    // The result is ignored: post_event sends nothing unless the answer left a token header, so on
    // a 401 or an answer without a token only the login body is recorded.
    endpoint.login(endpoint.user);
    herald_event events[3];
    for (herald_event& event : events)
        event = herald_event{serialize, nullptr, 0};
    endpoint.post_event(endpoint.user, events, event_count);
    endpoint.destroy(endpoint.user);
    g_exchange = nullptr;

    // The login body is checked as well as the batch, along with every header line of both
    // requests.
    for (size_t i = 0; i < e.bodies.size(); ++i) {
        FUZZ_CHECK(is_one_object(e.bodies[i]), "the %s body is not one JSON object: %s", e.paths[i].c_str(),
                   e.bodies[i].c_str());
        for (const std::string& line : e.headers[i])
            FUZZ_CHECK(line.find_first_of("\r\n") == std::string::npos, "header line '%s' holds CR or LF",
                       line.c_str());
    }
    return 0;
}
