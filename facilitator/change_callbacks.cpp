// The facilitator's change-callback list. The presentation's threads register listeners while the
// host's thread walks the list, so every access goes through the list's lock.
#include <atomic>

#include "facilitator/gamecore.h"
#include "km_sys/thread.h"

namespace {

// The lock is a word in the object, because the host and the presentation each link their own copy
// of this library and share only the object.
class callbacks_lock {
  public:
    explicit callbacks_lock(facilitator_gamecore* f) : word_(f->change_callbacks_lock) {
        while (word_.exchange(1, std::memory_order_acquire) != 0)
            threadlocal_yield();
    }
    ~callbacks_lock() { word_.store(0, std::memory_order_release); }
    callbacks_lock(const callbacks_lock&) = delete;
    callbacks_lock& operator=(const callbacks_lock&) = delete;

  private:
    std::atomic_ref<u64> word_;
};

} // namespace

void facilitator_add_change_callback(void* facilitator, facilitator_change_callback_fn fn, void* user) {
    facilitator_gamecore* f = (facilitator_gamecore*)facilitator;
    if (f == nullptr || fn == nullptr) return;
    const callbacks_lock lock(f);
    for (u32 i = 0; i < f->change_callbacks.count; ++i) {
        const facilitator_change_callback& c = f->change_callbacks.data[i];
        if (c.user == user && c.fn == fn) return;
    }
    core_array_push(&f->change_callbacks, facilitator_change_callback{user, fn});
}

bool facilitator_change_callback_at(facilitator_gamecore* f, u32 i, facilitator_change_callback* out) {
    const callbacks_lock lock(f);
    if (i >= f->change_callbacks.count) return false;
    *out = f->change_callbacks.data[i];
    return true;
}

void facilitator_free_change_callbacks(facilitator_gamecore* f) {
    const callbacks_lock lock(f);
    array_free(&f->change_callbacks);
}
