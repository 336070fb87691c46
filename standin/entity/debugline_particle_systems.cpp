// The debug line and particle systems of the entity stand-in: lines kept per set since its last
// reset, and counts of the particle passes.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "api/outside_types.h"
#include "standin/entity/entity_internal.h"
#include "standin/entity/standin_entity.h"

using namespace entity_standin;

// State of one debug line system, kept per set name: enable_flags holds the pointer each
// init_lines call passed, added counts lines since the set's last reset, and lines holds copies of
// them. The state is made with new debugline_state(), which value-initializes it, so resets and
// renders start at zero.
struct debugline_state {
    std::map<std::string, const u8*> enable_flags;
    std::map<std::string, u64> added;
    std::map<std::string, std::vector<standin_debug_line>> lines; // since the set's last reset
    u64 resets, renders;
};

// The configuration pointer is never read; create_record receives a factory that builds the empty
// state.
KM_EXPORT void debugline_component_system_create(const void*, entity_component_system* out) {
    create_record(out, "DEBUGLINE_SYSTEM", [] { return new debugline_state(); });
}

KM_EXPORT void debugline_component_system_destroy(entity_component_system* record) {
    delete context_of<debugline_state>(record);
    record->context = nullptr;
}

KM_EXPORT void debugline_component_system_init_lines(debugline_component_system* record, const char* set,
                                                     const u8* enabled) {
    debugline_state* system = state_of<debugline_state>(record);
    // Only the pointer is kept, not the byte it points to, and the test hook hands back that same
    // pointer; a second call for one set replaces the first.
    system->enable_flags[set] = enabled;
}

KM_EXPORT void debugline_component_system_add_lines(debugline_component_system* record, const char* set,
                                                    const void* lines, u64 n) {
    debugline_state* system = state_of<debugline_state>(record);
    // A null set, or a null array with a nonzero count, is refused and counted under
    // debuglines_refused; a count of 0 with a null array passes and adds nothing.
    if (set == nullptr || (lines == nullptr && n != 0)) {
        count("debuglines_refused");
        return;
    }
    // operator[] makes an empty list the first time a set name is seen.
    std::vector<standin_debug_line>& kept = system->lines[set];
    const standin_debug_line* given = (const standin_debug_line*)lines;
    // The array is read as n whole standin_debug_line records, copied in after the set's earlier
    // lines.
    kept.insert(kept.end(), given, given + n);
    system->added[set] += n;
    count("debuglines", n);
}

// The same lines from separate arrays, each walked with its own byte stride (0 repeats the first).
KM_EXPORT void debugline_component_system_add_lines2(debugline_component_system* record, const char* set,
                                                     const void* starts, u64 start_stride, const void* ends,
                                                     u64 end_stride, const u32* start_colours,
                                                     u64 start_colour_stride, const u32* end_colours,
                                                     u64 end_colour_stride, u32 n) {
    debugline_state* system = state_of<debugline_state>(record);
    // Starts and ends are required whenever there are lines; either colour array may be null,
    // leaving that colour zero from the value-initialized line.
    if (set == nullptr || (n != 0 && (starts == nullptr || ends == nullptr))) {
        count("debuglines_refused");
        return;
    }
    std::vector<standin_debug_line>& kept = system->lines[set];
    for (u32 i = 0; i < n; ++i) {
        standin_debug_line line{};
        std::memcpy(line.start, (const u8*)starts + i * start_stride, 12);
        std::memcpy(line.end, (const u8*)ends + i * end_stride, 12);
        if (start_colours != nullptr)
            std::memcpy(&line.start_colour, (const u8*)start_colours + i * start_colour_stride, 4);
        if (end_colours != nullptr)
            std::memcpy(&line.end_colour, (const u8*)end_colours + i * end_colour_stride, 4);
        kept.push_back(line);
    }
    system->added[set] += n;
    count("debuglines", n);
}

KM_EXPORT void debugline_component_system_reset_lines(debugline_component_system* record, const char* set) {
    debugline_state* system = state_of<debugline_state>(record);
    // Only this set is cleared, and operator[] creates an entry even for a set never used; resets
    // counts calls over all sets.
    system->added[set] = 0;
    system->lines[set].clear();
    system->resets++;
}

KM_EXPORT void debugline_component_system_render(debugline_component_system* record) {
    debugline_state* system = state_of<debugline_state>(record);
    // Rendering draws nothing; it only counts calls.
    system->renders++;
}

struct particle_state {
    // Call counters only; the particle functions keep no other state.
    u64 computes, renders;
};

KM_EXPORT void particle_component_system_create(const void*, entity_component_system* out) {
    create_record(out, "PARTICLE_SYSTEM", [] { return new particle_state(); });
}

KM_EXPORT void particle_component_system_destroy(entity_component_system* record) {
    delete context_of<particle_state>(record);
    record->context = nullptr;
}

KM_EXPORT void particle_component_system_compute(particle_component_system* record) {
    particle_state* system = state_of<particle_state>(record);
    system->computes++;
}

KM_EXPORT void particle_component_system_render(particle_component_system* record, u32) {
    particle_state* system = state_of<particle_state>(record);
    // The u32 argument is ignored.
    system->renders++;
}

// ---- hooks for tests ----

KM_EXPORT u64 standin_entity_debuglines_added(debugline_component_system* record, const char* set) {
    debugline_state* system = state_of<debugline_state>(record);
    // operator[] inserts a zero count for a set never seen, so an unknown set reports 0.
    return system->added[set];
}
KM_EXPORT const u8* standin_entity_debuglines_flag(debugline_component_system* record, const char* set) {
    debugline_state* system = state_of<debugline_state>(record);
    // An unknown set reports a null pointer, the value-initialized entry operator[] inserts.
    return system->enable_flags[set];
}
// Copies up to `capacity` lines of the set (as added since its last reset); returns how many it holds.
KM_EXPORT u64 standin_entity_debuglines(debugline_component_system* record, const char* set,
                                        standin_debug_line* out, u64 capacity) {
    debugline_state* system = state_of<debugline_state>(record);
    const std::vector<standin_debug_line>& kept = system->lines[set];
    for (u64 i = 0; i < kept.size() && i < capacity; ++i)
        out[i] = kept[i];
    // The full count is returned even when it exceeds capacity, so a caller can see that its copy
    // was cut short.
    return kept.size();
}
