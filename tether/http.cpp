// Blocking HTTP POST over libcurl's easy interface. Each handle counts in its tether object, which
// is not destroyed while any handle lives. Every transfer is bounded in time, an answer longer
// than the caller's buffer fails the post instead of being cut silently, and a request that may
// have reached the server is never sent again.
#include <curl/curl.h>

#include <cstring>

#include "km_sys/format.h"
#include "km_sys/memory.h"
#include "km_sys/print.h"
#include "km_sys/text.h"
#include "km_sys/thread.h"
#include "tether/tether_internal.h"

namespace {

#define TETHER_HTTP_URL_BYTES 1024
#define TETHER_HTTP_ATTEMPTS 3

struct tether_http_write_state {
    const tether_http_request* request;
    bool overflow;
};

size_t tether_http_on_write(char* bytes, size_t size, size_t count, void* user) {
    auto* state = static_cast<tether_http_write_state*>(user);
    const tether_http_request* request = state->request;
    tether_http_response* result = request->result;
    const u64 n = (u64)size * count;
    const u64 room = request->response_capacity - result->received_length;
    if (n > room) {
        // The answer does not fit: keep what does and end the transfer as failed.
        if (room) std::memcpy(request->response + result->received_length, bytes, room);
        result->received_length += room;
        state->overflow = true;
        return 0;
    }
    if (n) std::memcpy(request->response + result->received_length, bytes, n);
    result->received_length += n;
    return n;
}

} // namespace

tether_http* tether_http_create(const tether_http_config* config) {
    auto* http = static_cast<tether_http*>(sys_malloc(sizeof(tether_http)));
    if (!http) return nullptr;
    std::memset(http, 0, sizeof *http);
    sys_strncpy(http->base_url, config->base_url ? config->base_url : "", sizeof http->base_url);
    http->port = config->port;
    http->tether = config->tether;
    http->easy = curl_easy_init();
    thread_atomic_increment(config->tether->live_http_handles);
    return http;
}

void tether_http_destroy(tether_http* http) {
    tether_handle* owner = http->tether;
    curl_easy_cleanup(static_cast<CURL*>(http->easy));
    sys_free(http);
    thread_atomic_decrement(owner->live_http_handles);
}

u8 tether_http_post(tether_http* http, const tether_http_request* request) {
    tether_http_response* result = request->result;
    result->received_length = 0;
    result->reserved = 0;
    result->http_status = 0;
    CURL* easy = static_cast<CURL*>(http->easy);
    if (!easy) return 0;

    char url[TETHER_HTTP_URL_BYTES];
    const u64 n = sys_snprintf(url, sizeof url, "%s%s", http->base_url, request->path ? request->path : "");
    url[n < sizeof url ? n : sizeof url - 1] = 0;

    char error[CURL_ERROR_SIZE > 256 ? CURL_ERROR_SIZE : 256];
    error[0] = 0;
    tether_http_write_state state{request, false};
    curl_slist* headers = nullptr;
    u8 ok = 0;
    do {
        if (curl_easy_setopt(easy, CURLOPT_URL, url) != CURLE_OK) break;
        if (http->port && curl_easy_setopt(easy, CURLOPT_PORT, (long)http->port) != CURLE_OK) break;
        bool listed = true;
        for (u64 i = 0; i < request->header_count && listed; ++i) {
            curl_slist* grown = curl_slist_append(headers, request->headers[i]);
            listed = grown != nullptr;
            if (grown) headers = grown;
        }
        curl_slist* grown = listed ? curl_slist_append(headers, "User-Agent: cURL") : nullptr;
        if (!grown) break;
        headers = grown;
        if (curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers) != CURLE_OK) break;
        if (curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request->body) != CURLE_OK) break;
        if (curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)request->body_length) != CURLE_OK)
            break;
        if (curl_easy_setopt(easy, CURLOPT_WRITEDATA, &state) != CURLE_OK) break;
        if (curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, tether_http_on_write) != CURLE_OK) break;
        if (curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error) != CURLE_OK) break;
        // A service that never answers must not hold the caller forever; no signals, since the
        // handle may be used on any thread.
        if (curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) != CURLE_OK) break;
        if (curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, (long)g_tether_limits.http_connect_ms) !=
            CURLE_OK)
            break;
        if (curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, (long)g_tether_limits.http_transfer_ms) != CURLE_OK)
            break;
        // Every post on a connection of its own, closed after it: on a kept-alive connection that the
        // server closes after reading the body, libcurl would send the whole request again by itself.
        if (curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L) != CURLE_OK) break;
        if (curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L) != CURLE_OK) break;

        bool performed = false;
        for (u32 attempt = 0; attempt < TETHER_HTTP_ATTEMPTS; ++attempt) {
            // Each attempt starts the answer afresh.
            result->received_length = 0;
            state.overflow = false;
            const CURLcode code = curl_easy_perform(easy);
            performed = code == CURLE_OK;
            if (performed) break;
            if (state.overflow) {
                KM_LOG("TETHER", "TETHER", "POST %s: the answer is longer than its buffer of %lu bytes\n",
                       url, request->response_capacity);
                break;
            }
            // A POST is repeated only when none of it went out: once the server may have it, a second
            // copy could be acted on twice (an event batch written twice).
            long sent = 0;
            if (curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &sent) != CURLE_OK || sent != 0) {
                KM_LOG("TETHER", "TETHER", "POST %s failed after the request went out (%s): not repeated\n",
                       url, curl_easy_strerror(code));
                break;
            }
            threadlocal_yield();
        }
        if (!performed) break;
        long status = 0;
        if (curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status == 0) break;
        result->http_status = status;
        ok = 1;
    } while (false);
    // Every path: the handle keeps no pointer to this call's header list, buffers or state.
    curl_easy_reset(easy);
    curl_slist_free_all(headers);
    return ok;
}
