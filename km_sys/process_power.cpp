// Power state from sysfs and the profiler scopes.
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "km_sys/chrono.h"
#include "km_sys/process.h"

namespace {

// Tests point this at a fake tree; everyone else reads the real one.
std::string sysfs_root() {
    const char* root = getenv("KM_SYS_SYSFS_ROOT");
    return root && *root ? root : "/sys";
}

bool read_value(const std::string& path, char* out, size_t capacity) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t n = read(fd, out, capacity - 1);
    close(fd);
    if (n < 0) return false;
    out[n] = 0;
    while (n > 0 && (out[n - 1] == '\n' || out[n - 1] == ' '))
        out[--n] = 0;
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
    std::string base = sysfs_root() + "/class/power_supply/";
    DIR* d = opendir(base.c_str());
    if (!d) return s;
    s.available = true;
    char value[64];
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::string dir = base + e->d_name + "/";
        if (!read_value(dir + "type", value, sizeof value)) continue;
        if (strcmp(value, "Mains") == 0) {
            if (read_value(dir + "online", value, sizeof value))
                s.mains = (s.mains == 1 || atoi(value) != 0) ? 1 : 0;
            continue;
        }
        if (strcmp(value, "Battery") != 0) continue;
        // Batteries of attached devices (mice, pads) do not power the system.
        if (read_value(dir + "scope", value, sizeof value) && strcmp(value, "Device") == 0) continue;
        s.battery = true;
        if (read_value(dir + "status", value, sizeof value)) {
            if (strcmp(value, "Charging") == 0) s.charging = true;
            if (strcmp(value, "Discharging") == 0) s.discharging = true;
        }
        if (s.capacity < 0 && read_value(dir + "capacity", value, sizeof value)) {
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
    char value[64];
    return read_value(sysfs_root() + "/firmware/acpi/platform_profile", value, sizeof value) &&
           strcmp(value, "low-power") == 0;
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
