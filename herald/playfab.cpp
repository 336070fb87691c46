// The built-in PlayFab endpoint: a custom-id login and batches of telemetry events, both as
// blocking POSTs through tether's HTTP client. Texts put into request bodies are JSON-escaped;
// answers are outside input and are checked before anything of them is kept.
#include <cstring>

#include "herald/herald_internal.h"
#include "km_sys/chrono.h"
#include "km_sys/format.h"
#include "km_sys/memory.h"
#include "km_sys/print.h"
#include "km_sys/process.h"

namespace {

#define PLAYFAB_LOGIN_BODY_BYTES 2048
#define PLAYFAB_RESPONSE_BYTES 4096
#define PLAYFAB_TOKENS_INLINE 2048
#define PLAYFAB_EVENT_BODY_BYTES 8192
#define PLAYFAB_PAYLOAD_BYTES 4096
#define PLAYFAB_TOKEN_HEADER "X-EntityToken: "

// Appends into a fixed buffer; once something does not fit, nothing more is written.
struct json_writer {
    char* data;
    u64 capacity;
    u64 length;
    bool overflow;

    void put(const char* text, u64 n) {
        if (overflow || n > capacity - length) {
            overflow = true;
            return;
        }
        std::memcpy(data + length, text, n);
        length += n;
    }
    void put(const char* text) { put(text, std::strlen(text)); }
    // A text as the inside of a JSON string.
    void put_escaped(const char* text) {
        static const char hex[] = "0123456789abcdef";
        for (const char* c = text ? text : ""; *c; ++c) {
            const u8 b = (u8)*c;
            if (b == '"' || b == '\\') {
                const char pair[2] = {'\\', (char)b};
                put(pair, 2);
            } else if (b < 0x20) {
                const char code[6] = {'\\', 'u', '0', '0', hex[b >> 4], hex[b & 15]};
                put(code, 6);
            } else {
                put(c, 1);
            }
        }
    }
};

// Whether a value's text can go into a header or inside a body's string as it stands: a string
// (escapes stay as they are written, so the text stays a valid JSON string inside) or a number or
// word, as the service may send an id or token unquoted; no object or array, whose quotes would
// end the string in the event batch, and no control characters.
bool playfab_plain_text(const json_token* token, const char* text) {
    if (!token) return false;
    const u32 kind = json_token_kind(token);
    if (kind == JSON_OBJECT || kind == JSON_ARRAY || kind == JSON_KEY) return false;
    for (u32 i = 0; i < token->length; ++i) {
        const u8 b = (u8)text[token->offset + i];
        if (b < 0x20 || b == 0x7F) return false;
    }
    return true;
}

// s = prefix followed by the token's text (nothing when that text is not plain).
void playfab_assign(small_string* s, const char* prefix, const json_token* token, const char* text) {
    char value[sizeof(PLAYFAB_TOKEN_HEADER) + PLAYFAB_RESPONSE_BYTES];
    u64 length = std::strlen(prefix);
    std::memcpy(value, prefix, length);
    if (playfab_plain_text(token, text) && token->length < sizeof value - length) {
        std::memcpy(value + length, text + token->offset, token->length);
        length += token->length;
    }
    value[length] = 0;
    small_string_assign_range(s, value, (u32)length + 1);
}

} // namespace

json_cursor* json_cursor_child(const json_cursor* from, json_cursor* out, const char* name) {
    const json_token* key =
        from->token ? json_token_get(name, from->token, from->count, from->text) : nullptr;
    if (!key) {
        *out = json_cursor{nullptr, 0, nullptr};
        return out;
    }
    *out = json_cursor{key, from->count - (u64)(key - from->token), from->text};
    return out;
}

json_cursor* json_cursor_enter(const json_cursor* from, json_cursor* out) {
    // The next token must exist: a cursor on the last token has nothing to enter.
    if (!from->token || from->count < 2 ||
        (json_token_kind(from->token) != JSON_KEY && json_token_kind(from->token) != JSON_OBJECT)) {
        *out = json_cursor{nullptr, 0, nullptr};
        return out;
    }
    *out = json_cursor{from->token + 1, from->count - 1, from->text};
    return out;
}

void playfab_endpoint_create(herald_handle* herald, const herald_config* chain, herald_endpoint* out) {
    auto* config =
        reinterpret_cast<const herald_config_playfab*>(herald_config_find(chain, HERALD_ENDPOINT_PLAYFAB));
    std::memset(out, 0, sizeof *out);
    if (!config) return;
    out->kind = HERALD_ENDPOINT_PLAYFAB;
    out->destroy = playfab_endpoint_destroy;
    out->login = playfab_endpoint_login;
    out->post_event = playfab_endpoint_post_event;
    auto* state = static_cast<playfab_endpoint_state*>(sys_malloc(sizeof(playfab_endpoint_state)));
    if (!state) return;
    std::memset(state, 0, sizeof *state);
    state->herald = herald;
    small_string_init_cstr(&state->title_id, config->title_id ? config->title_id : "");
    small_string_init_cstr(&state->base_url, config->base_url ? config->base_url : "");
    small_string_init(&state->entity_id);
    small_string_init(&state->entity_token_header);
    if (g_tether_api.tether_http_create && herald->tether) {
        tether_http_config http{herald->tether, small_string_cstr(&state->base_url), 0};
        state->http = g_tether_api.tether_http_create(&http);
    }
    out->user = state;
}

void playfab_endpoint_destroy(void* user) {
    auto* state = static_cast<playfab_endpoint_state*>(user);
    if (!state) return;
    if (state->http) g_tether_api.tether_http_destroy(state->http);
    small_string_destroy(&state->entity_token_header);
    small_string_destroy(&state->entity_id);
    small_string_destroy(&state->base_url);
    small_string_destroy(&state->title_id);
    sys_free(state);
}

u8 playfab_endpoint_login(void* user) {
    auto* state = static_cast<playfab_endpoint_state*>(user);
    const char* guid = state->herald->machine_guid;
    if (!*guid || std::strcmp(guid, SYS_MACHINE_GUID_FALLBACK) == 0) {
        // Every machine without a readable id would share one account.
        KM_LOG("HERALD", "HERALD", "PlayFab login refused: this machine's id could not be read\n");
        return 0;
    }
    if (!state->http) return 0;

    char body[PLAYFAB_LOGIN_BODY_BYTES];
    json_writer w{body, sizeof body, 0, false};
    w.put("{\"CustomId\":\"");
    w.put_escaped(guid);
    w.put("\",\"CreateAccount\":true,\"TitleId\":\"");
    w.put_escaped(small_string_cstr(&state->title_id));
    w.put("\"}");
    if (w.overflow) {
        KM_LOG("HERALD", "HERALD", "PlayFab login not sent: the request does not fit %u bytes\n",
               (u32)PLAYFAB_LOGIN_BODY_BYTES);
        return 0;
    }
    const char* headers[] = {"Content-Type: application/json"};
    u8 response[PLAYFAB_RESPONSE_BYTES];
    tether_http_response result{};
    tether_http_request request{"Client/LoginWithCustomID",
                                headers,
                                1,
                                reinterpret_cast<const u8*>(body),
                                w.length,
                                response,
                                sizeof response,
                                &result};
    g_tether_api.tether_http_post(state->http, &request);
    if (result.http_status != 200) return 0;

    small_vector<json_token, PLAYFAB_TOKENS_INLINE> tokens;
    small_vector_init(&tokens);
    small_vector_resize(&tokens, PLAYFAB_TOKENS_INLINE);
    const char* text = reinterpret_cast<const char*>(response);
    u64 count = 0;
    i32 tokenized = JSON_SUCCESS;
    while (result.received_length != 0) {
        tokenized = json_tokenize(text, result.received_length, small_vector_data(&tokens),
                                  small_vector_size(&tokens), &count);
        if (tokenized != JSON_FULL) break;
        small_vector_resize(&tokens, small_vector_size(&tokens) * 8);
    }
    if (tokenized != JSON_SUCCESS) {
        // Whatever answered is not the service (a portal, a proxy page): the login fails, the
        // state and the process stay as they were.
        KM_LOG("HERALD", "HERALD", "PlayFab login failed: the answer of %lu bytes is not JSON\n",
               result.received_length);
        small_vector_destroy(&tokens);
        return 0;
    }

    const json_cursor root{count ? small_vector_data(&tokens) : nullptr, count, text};
    json_cursor data, entity_token, entity, id;
    json_cursor_child(&root, &data, "data");
    json_cursor_child(&data, &entity_token, "EntityToken");
    json_cursor_child(&entity_token, &entity, "Entity");
    json_cursor_child(&entity, &id, "Id");
    playfab_assign(&state->entity_id, "", id.token && id.count > 1 ? id.token + 1 : nullptr, text);

    json_cursor token_key, token_value;
    json_cursor_child(&entity_token, &token_key, "EntityToken");
    json_cursor_enter(&token_key, &token_value);
    playfab_assign(&state->entity_token_header, PLAYFAB_TOKEN_HEADER, token_value.token, text);
    small_vector_destroy(&tokens);
    return 1;
}

void playfab_endpoint_post_event(void* user, const herald_event* events, u64 count) {
    auto* state = static_cast<playfab_endpoint_state*>(user);
    if (!state->http || small_string_size(&state->entity_token_header) == 0 || count == 0) return;

    char body[PLAYFAB_EVENT_BODY_BYTES];
    // Room for the closing "]}" is kept aside: an entry that does not fit is left out whole, so the
    // body stays valid JSON.
    json_writer w{body, sizeof body - 2, 0, false};
    w.put("{\"Events\":[");
    char seconds[32];
    const u64 n = sys_snprintf(seconds, sizeof seconds, "%li",
                               (i64)(chrono_now_microsecond_diff_global_start_time() / 1000000));
    seconds[n < sizeof seconds ? n : sizeof seconds - 1] = 0;
    char payload[PLAYFAB_PAYLOAD_BYTES];
    u64 written = 0, dropped = 0;
    for (u64 i = 0; i < count; ++i) {
        const char* name = nullptr;
        const char* name_space = nullptr;
        u64 payload_length = events[i].serialize
                                 ? events[i].serialize(state->herald, 1, events[i].data, events[i].size,
                                                       payload, sizeof payload, &name, &name_space)
                                 : 0;
        if (payload_length > sizeof payload) payload_length = sizeof payload;
        const u64 start = w.length;
        if (written) w.put(",");
        w.put("{\"Entity\":{\"Id\":\"");
        w.put(small_string_cstr(&state->entity_id));
        w.put("\",\"Type\":\"title_player_account\",\"TypeString\":\"title_player_account\"},"
              "\"EventNamespace\":\"com.playfab.events.");
        w.put_escaped(name_space);
        w.put("\",\"Name\":\"");
        w.put_escaped(name);
        w.put("\",\"Payload\":{");
        w.put(payload, payload_length);
        w.put("\"seconds_since_boot\":\"");
        w.put(seconds);
        w.put("\"}}");
        if (w.overflow) {
            w.length = start;
            w.overflow = false;
            ++dropped;
            continue;
        }
        ++written;
    }
    if (dropped)
        KM_LOG("HERALD", "HERALD", "%lu of %lu events left out: a batch holds at most %u bytes\n", dropped,
               count, (u32)PLAYFAB_EVENT_BODY_BYTES);
    w.capacity = sizeof body;
    w.put("]}");

    const char* headers[] = {small_string_cstr(&state->entity_token_header),
                             "Content-Type: application/json"};
    u8 response[PLAYFAB_RESPONSE_BYTES];
    tether_http_response result{};
    tether_http_request request{
        "Event/WriteEvents", headers, 2, reinterpret_cast<const u8*>(body), w.length, response,
        sizeof response,     &result};
    g_tether_api.tether_http_post(state->http, &request);
}
