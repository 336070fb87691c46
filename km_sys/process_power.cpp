// Power state from sysfs and the profiler scopes.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <initializer_list>

#include "km_sys/chrono.h"
#include "km_sys/process.h"

namespace {

// Tests point this at a fake tree; everyone else reads the real one.
const char* sysfs_root() {
    const char* root = getenv("KM_SYS_SYSFS_ROOT");
    return root && *root ? root : "/sys";
}

// The paths are put together in fixed buffers, not std::strings: nothing here can throw out of the
// exported calls. A path too long for the buffer is a value that cannot be read.
bool read_value(const char* path, char* out, size_t capacity) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t n = read(fd, out, capacity - 1);
    close(fd);
    if (n < 0) return false;
    out[n] = 0;
    while (n > 0 && (out[n - 1] == '\n' || out[n - 1] == ' '))
        out[--n] = 0;
    return true;
}

// The parts one after the other into `out` (PATH_MAX bytes); false when they do not fit.
template <class... Parts> bool join(char (&out)[PATH_MAX], const Parts*... parts) {
    u64 at = 0;
    for (const char* part : {parts...}) {
        const u64 n = strlen(part);
        if (n >= sizeof out - at) return false;
        memcpy(out + at, part, n);
        at += n;
    }
    out[at] = 0;
    return true;
}

struct power_status {
    bool available = false;
    bool battery = false; // a system battery is present
    bool charging = false;
    bool discharging = false;
    int mains = -1;    // -1 unknown, 0 offline, 1 online
    int capacity = -1; // charge of the first system battery
};

power_status read_power_status() {
    power_status s;
    char base[PATH_MAX];
    if (!join(base, sysfs_root(), "/class/power_supply")) return s;
    DIR* d = opendir(base);
    if (!d) return s;
    s.available = true;
    char value[64];
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        char path[PATH_MAX];
        const auto read_entry = [&](const char* name) {
            return join(path, base, "/", e->d_name, "/", name) && read_value(path, value, sizeof value);
        };
        if (!read_entry("type")) continue;
        if (strcmp(value, "Mains") == 0) {
            if (read_entry("online")) s.mains = (s.mains == 1 || atoi(value) != 0) ? 1 : 0;
            continue;
        }
        if (strcmp(value, "Battery") != 0) continue;
        // Batteries of attached devices (mice, pads) do not power the system.
        if (read_entry("scope") && strcmp(value, "Device") == 0) continue;
        s.battery = true;
        if (read_entry("status")) {
            if (strcmp(value, "Charging") == 0) s.charging = true;
            if (strcmp(value, "Discharging") == 0) s.discharging = true;
        }
        if (s.capacity < 0 && read_entry("capacity")) {
            int c = atoi(value);
            s.capacity = c < 0 ? 0 : c > 100 ? 100 : c;
        }
    }
    closedir(d);
    // Without a mains supply entry a discharging battery still says the mains are off.
    if (s.mains < 0 && s.discharging) s.mains = 0;
    return s;
}

bool battery_saver_on() {
    char path[PATH_MAX], value[64];
    return join(path, sysfs_root(), "/firmware/acpi/platform_profile") &&
           read_value(path, value, sizeof value) && strcmp(value, "low-power") == 0;
}

// Profiler: each thread keeps a stack of open named samples.
struct scope_sample {
    const char* name;
    i64 start;
};
constexpr int kScopeDepth = 64;
struct scope_stack {
    scope_sample samples[kScopeDepth];
    int depth; // may exceed kScopeDepth: deeper samples are counted, not kept
};
thread_local scope_stack t_scopes;

} // namespace

i32 power_get_current_power_type(void) {
    power_status s = read_power_status();
    if (!s.available || !s.battery) return POWER_TYPE_UNKNOWN;
    if (s.charging) return POWER_TYPE_MAINS;
    if (s.mains < 0) return POWER_TYPE_UNKNOWN;
    if (s.mains == 1) return POWER_TYPE_MAINS;
    return battery_saver_on() ? POWER_TYPE_BATTERY_SAVER : POWER_TYPE_BATTERY;
}

u8 power_get_remaining_battery_percentage(void) {
    power_status s = read_power_status();
    return (u8)(s.battery && s.capacity >= 0 ? s.capacity : 100);
}

bool power_conserve(void) {
    return power_get_current_power_type() == POWER_TYPE_BATTERY_SAVER;
}

// The per-thread stacks need no process-wide instance: nothing to create or destroy.
i32 scope_static_init(void) {
    return 0;
}

void scope_static_destroy(void) {}

void scope_begin(const char* name) {
    scope_stack& s = t_scopes;
    if (s.depth < kScopeDepth) s.samples[s.depth] = {name ? name : "", chrono_now()};
    ++s.depth;
}

void scope_end(void) {
    scope_stack& s = t_scopes;
    if (s.depth > 0) --s.depth;
}
