/*
 * Loads animated model sets from model blobs, either one blob given at creation or every model
 * file the archive lists, checks them, and keeps them sorted by hash for lookup. Binding an entity
 * to a set gives it a range of bone matrix slots from a range allocator and a record in a dense
 * vector, found through record_of. Each update advances the enabled, started records, in parallel
 * when the task API is present; it samples tracks into model and skin matrices, queues clip
 * events, sends them, then uploads the written skin range and the changed slot offsets to render
 * buffers. Game-driven records follow the time and tick fraction the game sets and have their root
 * motion taken out of the pose. The system must be created before any other call; destroy comes
 * last and clears the context, so later calls do nothing.
 */
#include "orfl/media/entity_render/anim2d.h"
#include "orfl/media/entity_render/render_buffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "api/hashed_name.h"
#include "api/outside_api.h"
#include "core/array.h"
#include "core/reactor.h"
#include "core/task.h"
#include "km_sys/hash.h"
#include "km_sys/print.h"
#include "media/media_math.h"
#include "orfl/media/entity_render/model_files.h"

namespace {

// The file kind asked of the archive index in fill_tables; load_sets reads each file it lists as a
// model blob.
constexpr u32 MODEL_FILE_KIND = 9;
// The record_of value of an entity id that has no binding.
constexpr u32 NO_RECORD = ~0u;
// Attribute kinds: 10 to 12 are the animated kinds that clip_usable checks and track_cursor takes;
// the others are read only from a model's own per-bone attributes.
constexpr u8 KIND_TRANSLATION = 10;
constexpr u8 KIND_SCALE = 11;
constexpr u8 KIND_ROTATION = 12;
constexpr u8 KIND_UNREADABLE = 13;
constexpr u8 KIND_INVERSE_BIND = 14;
constexpr u8 KIND_PARENT = 16;
// Byte offsets inside a clip record, which are MODELBLOB_CLIP_SIZE apart; the value at CLIP_TRACKS
// is an offset from the blob base, and the value at CLIP_TRACK_COUNT is the number of attribute
// records found there.
constexpr u64 CLIP_HASH = 128;
constexpr u64 CLIP_DURATION = 136;
constexpr u64 CLIP_FRAMES = 140;
constexpr u64 CLIP_FLAGS = 142;
constexpr u64 CLIP_TRACKS = 144;
constexpr u64 CLIP_TRACK_COUNT = 148;
// Byte offsets inside a clip event record; the values at EVENT_START and EVENT_END are frame
// numbers of the clip.
constexpr u64 EVENT_CLIP_HASH = 56;
constexpr u64 EVENT_BONE_HASH = 184;
constexpr u64 EVENT_START = 192;
constexpr u64 EVENT_END = 194;
// Offset of a bone's name hash inside its bone record, compared against event bone hashes and
// against queries.
constexpr u64 BONE_HASH = 128;

// The one component key this system reports, returned with a count of 1.
const u16 k_component_types[] = {ANIM2D_KEY};

template <class T> T rd(const u8* p, u64 offset = 0) {
    return modelblob_read<T>(p, offset);
}

// memcpy lets blob data be read at any alignment; read4 does the same for a quaternion's four
// floats.
void read3(const u8* p, f32 out[3]) {
    std::memcpy(out, p, 12);
}

void read4(const u8* p, f32 out[4]) {
    std::memcpy(out, p, 16);
}

// A null record gives a null context, so every entry point below returns early.
anim2d_context* context_of(const void* record) {
    return record != nullptr ? (anim2d_context*)((const entity_component_system*)record)->context : nullptr;
}

// Hashed once, on the first call; the result becomes the event_hash of an event's first frame (k
// == 0 in evaluate_pose), and stop_hash that of its second frame.
u64 start_hash() {
    static const u64 h = km_hash("anim_event_start", 16);
    return h;
}

u64 stop_hash() {
    static const u64 h = km_hash("anim_event_stop", 15);
    return h;
}

// A track or rest table: element stride of `stride` bytes holding at least `need_bytes`, f32s.
struct table_ref {
    const u8* data = nullptr;
    u32 stride = 0;
    u32 count = 0;
};

// ---- loading -------------------------------------------------------------------------------

struct set_builder {
    // Only bundles what refuse logs. The caller counts the refusal and skips the model.
    const u8* base;
    const char* path;
    u64 model_hash;

    void refuse(const char* why) const {
        KM_LOG("MEDIA", "MEDIA", "anim2d: %s: animated model %016llx refused (%s)\n", path,
               (unsigned long long)model_hash, why);
    }
};

// A clip is usable when it has frames and a duration and every track it names can be read for
// each of its frames.
bool clip_usable(const u8* base, const u8* clip, u32 bone_count) {
    // !(duration > 0) also rejects NaN, and isfinite rejects infinity, so a usable clip always has
    // at least one frame and a finite positive duration. Tracks of kinds other than 10 to 12 are
    // skipped. Example: a rotation track needs 4 components of 4 bytes each, at least `frames`
    // elements and a bone index below bone_count.
    const f32 duration = rd<f32>(clip, CLIP_DURATION);
    const u16 frames = rd<u16>(clip, CLIP_FRAMES);
    if (frames == 0 || !(duration > 0.0f) || !std::isfinite(duration)) return false;
    const u32 tracks = rd<u32>(clip, CLIP_TRACKS);
    const u32 track_count = rd<u32>(clip, CLIP_TRACK_COUNT);
    for (u32 t = 0; t < track_count; ++t) {
        const modelblob_attribute a =
            modelblob_attribute_at(base + tracks + (u64)t * MODELBLOB_ATTRIBUTE_SIZE);
        const u8 need = a.kind == KIND_ROTATION ? 4 : 3;
        if (a.kind < KIND_TRANSLATION || a.kind > KIND_ROTATION) continue; // not read
        if (a.components != need || a.component_bytes != 4 || a.count < frames || a.index >= bone_count)
            return false;
    }
    return true;
}

// Rest tables and the like: one element per bone, each at least `need` bytes, f32 components.
bool bone_table(const modelblob_attribute& a, u32 bone_count, u32 need, bool floats, table_ref* out) {
    // Example strides: 3 four-byte components give 12 bytes, enough for a rest translation. 16
    // give 64 bytes, an inverse bind matrix. A parent table passes floats false and need 1, so any
    // component size is taken; only the first byte of each element is read.
    const u32 stride = (u32)a.components * a.component_bytes;
    if (stride < need || a.count < bone_count || (floats && a.component_bytes != 4)) return false;
    out->stride = stride;
    out->count = a.count;
    return true;
}

// Walks every model of every geometry. A model with no clips, or whose hash an earlier model or
// file already gave, is skipped, so the first one loaded wins. Refused models are counted in
// refused_sets and add no set. Sets keep pointers into the blob, so the blob memory must stay
// valid for as long as the context uses them.
void load_sets(anim2d_context* c, const u8* base, u64 size, const char* path) {
    const char* why = nullptr;
    if (!model_file_check(base, size, &why)) {
        KM_LOG("MEDIA", "MEDIA", "anim2d: %s skipped (%s)\n", path, why);
        return;
    }
    // The blob header holds the geometry count at byte 0 and the offset of the geometry records at
    // byte 8.
    const u64 geometry_count = rd<u64>(base, 0);
    const u64 geometries = rd<u64>(base, 8);
    for (u64 g = 0; g < geometry_count; ++g) {
        const u8* geometry = base + geometries + g * MODELBLOB_GEOMETRY_SIZE;
        const u64 models = rd<u64>(geometry, 0);
        const u64 model_count = rd<u64>(geometry, 8);
        for (u64 m = 0; m < model_count; ++m) {
            const u8* model = base + models + m * MODELBLOB_MODEL_SIZE;
            // The clip count is stored as a u32 and kept as a u16.
            const u16 clip_count = (u16)rd<u32>(model, MODELBLOB_MODEL_CLIP_COUNT);
            if (clip_count == 0) continue;
            const u64 hash = rd<u64>(model, MODELBLOB_MODEL_NAME_HASH);
            bool known = false;
            // A linear scan, because sets are sorted only after every file is loaded
            // (fill_tables); find_set cannot be used yet.
            for (const anim2d_animation_set& s : c->sets)
                known = known || s.hash == hash;
            if (known) continue;
            const set_builder b{base, path, hash};

            anim2d_animation_set s{};
            s.hash = hash;
            s.model = model;
            s.blob = base;
            s.bones = base + rd<u32>(model, MODELBLOB_MODEL_BONES);
            s.bone_count = rd<u32>(model, MODELBLOB_MODEL_BONE_COUNT);
            s.clips = base + rd<u32>(model, MODELBLOB_MODEL_CLIPS);
            s.clip_count = clip_count;
            const u32 events = rd<u32>(model, MODELBLOB_MODEL_EVENTS);
            // An events offset of 0 means the model has none, and then the count is not read.
            s.events = events != 0 ? base + events : nullptr;
            s.event_count = events != 0 ? rd<u16>(model, MODELBLOB_MODEL_EVENT_COUNT) : 0;
            // Bone counts above ANIM2D_NO_SLOT are refused; bind_set puts the same bound on slot
            // indices.
            if (s.bone_count > ANIM2D_NO_SLOT) {
                b.refuse("more bones than matrix slots");
                c->refused_sets++;
                continue;
            }

            // The model's own attributes: a later entry of a kind replaces an earlier one.
            const u32 attributes = rd<u32>(model, MODELBLOB_MODEL_ATTRIBUTES);
            const u32 attribute_count = rd<u32>(model, MODELBLOB_MODEL_ATTRIBUTE_COUNT);
            const char* bad = nullptr;
            for (u32 i = 0; i < attribute_count; ++i) {
                const modelblob_attribute a =
                    modelblob_attribute_at(base + attributes + (u64)i * MODELBLOB_ATTRIBUTE_SIZE);
                const u8* data = base + a.data_offset;
                table_ref t;
                switch (a.kind) {
                case KIND_TRANSLATION:
                case KIND_SCALE:
                    // Only three-component tables become rest poses. Two components refuse the
                    // set, and any other count leaves that rest pose unset, so bones fall back to
                    // zero translation or unit scale.
                    if (a.components == 2) bad = "two-component rest pose";
                    if (a.components != 3) break;
                    if (!bone_table(a, s.bone_count, 12, true, &t)) {
                        bad = "rest pose shorter than the bones";
                        break;
                    }
                    (a.kind == KIND_TRANSLATION ? s.rest_translation : s.rest_scale) = data;
                    (a.kind == KIND_TRANSLATION ? s.translation_stride : s.scale_stride) = t.stride;
                    break;
                case KIND_ROTATION:
                    // Only four-component rest rotations are taken. One component refuses the set,
                    // and other counts leave the identity rotation.
                    if (a.components == 1) bad = "one-component rest rotation";
                    if (a.components != 4) break;
                    if (!bone_table(a, s.bone_count, 16, true, &t)) {
                        bad = "rest pose shorter than the bones";
                        break;
                    }
                    s.rest_rotation = data;
                    s.rotation_stride = t.stride;
                    break;
                case KIND_UNREADABLE:
                    bad = "bone data of an unreadable kind";
                    break;
                case KIND_INVERSE_BIND:
                    // 64 bytes per bone: one 4x4 matrix of f32.
                    if (!bone_table(a, s.bone_count, 64, true, &t)) {
                        bad = "inverse bind matrices shorter than the bones";
                        break;
                    }
                    s.inverse_bind = data;
                    s.inverse_bind_stride = t.stride;
                    break;
                case KIND_PARENT:
                    // The parent table needs at least one byte per bone and each bone's first byte
                    // is its parent index; a bone that is its own parent is a root.
                    if (!bone_table(a, s.bone_count, 1, false, &t)) {
                        bad = "parent table shorter than the bones";
                        break;
                    }
                    s.parents = data;
                    s.parent_stride = t.stride;
                    break;
                default:
                    break;
                }
            }
            // Parents come before their children, so each bone's parent matrix is ready.
            for (u32 bone = 0; bad == nullptr && s.parents != nullptr && bone < s.bone_count; ++bone)
                if (s.parents[(u64)bone * s.parent_stride] > bone) bad = "a bone before its parent";
            // Any attribute problem, or the parent order check above, refuses the whole model.
            // Example: parents[3] == 5 names a later bone and sets `bad`.
            if (bad != nullptr) {
                b.refuse(bad);
                c->refused_sets++;
                continue;
            }
            // One flag per clip. An unusable clip stays in the table so the binary search in
            // find_clip still works, but find_clip never returns it.
            s.clip_usable.resize(clip_count);
            for (u16 k = 0; k < clip_count; ++k) {
                s.clip_usable[k] = clip_usable(base, s.clips + (u64)k * MODELBLOB_CLIP_SIZE, s.bone_count);
                if (!s.clip_usable[k])
                    KM_LOG("MEDIA", "MEDIA", "anim2d: %s: clip %u of model %016llx refused\n", path, (u32)k,
                           (unsigned long long)hash);
            }
            c->sets.push_back(std::move(s));
        }
    }
}

// ---- lookups -------------------------------------------------------------------------------

const anim2d_animation_set* find_set(const anim2d_context* c, u64 hash) {
    // A binary search that relies on the stable_sort in fill_tables. Hashes are unique because
    // load_sets skips known ones.
    auto it = std::lower_bound(c->sets.begin(), c->sets.end(), hash,
                               [](const anim2d_animation_set& s, u64 h) { return s.hash < h; });
    return it != c->sets.end() && it->hash == hash ? &*it : nullptr;
}

// Index of the usable clip of that hash, or -1.
i32 find_clip(const anim2d_animation_set* s, u64 hash) {
    u32 lo = 0, hi = s->clip_count;
    while (lo < hi) {
        const u32 mid = (lo + hi) / 2;
        if (rd<u64>(s->clips + (u64)mid * MODELBLOB_CLIP_SIZE, CLIP_HASH) < hash)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo >= s->clip_count || rd<u64>(s->clips + (u64)lo * MODELBLOB_CLIP_SIZE, CLIP_HASH) != hash)
        return -1;
    return s->clip_usable[lo] ? (i32)lo : -1;
}

u64 event_clip(const anim2d_animation_set* s, u32 i) {
    return rd<u64>(s->events + (u64)i * MODELBLOB_CLIP_EVENT_SIZE, EVENT_CLIP_HASH);
}

// Gives the half-open range [first, end) of events whose clip hash matches, relying on events
// being grouped in ascending clip hash order. Example: clip hashes 3, 7, 7, 9 with clip_hash 7
// give first 1 and end 3. Without events, or with no match, first equals end.
void find_events(const anim2d_animation_set* s, u64 clip_hash, u32* first, u32* end) {
    *first = *end = 0;
    if (s->events == nullptr || s->event_count == 0) return;
    u32 lo = 0, hi = s->event_count;
    while (lo < hi) {
        const u32 mid = (lo + hi) / 2;
        if (event_clip(s, mid) < clip_hash)
            lo = mid + 1;
        else
            hi = mid;
    }
    u32 e = lo;
    while (e < s->event_count && event_clip(s, e) == clip_hash)
        ++e;
    *first = lo;
    *end = e;
}

const u8* clip_of(const anim2d_entity& r) {
    return r.set->clips + (u64)r.clip * MODELBLOB_CLIP_SIZE;
}

// Null for ids at or beyond capacity and for ids with no binding.
anim2d_entity* record_for(anim2d_context* c, u16 entity) {
    if (entity >= c->capacity) return nullptr;
    const u32 i = c->record_of[entity];
    return i != NO_RECORD ? &c->records[i] : nullptr;
}

// Widens the inclusive range of entity ids whose slot entry must be uploaded to the offsets
// buffer. It is empty while low (0xFFFF) is above high (0).
void widen_changed(anim2d_context* c, u16 entity) {
    c->changed_low = std::min(c->changed_low, entity);
    c->changed_high = std::max(c->changed_high, entity);
}

// Sets an empty range: low is above high, so the first widen_dirty sets both ends, and update
// uploads only when low < high.
void reset_dirty(anim2d_context* c) {
    c->dirty_low = 0x7FFFFFFF;
    c->dirty_high = (i32)0x80000000;
}

// ---- evaluation ----------------------------------------------------------------------------

void lerp3(const f32 a[3], const f32 b[3], f32 t, f32 out[3]) {
    for (int i = 0; i < 3; ++i)
        out[i] = a[i] + (b[i] - a[i]) * t;
}

// A squared length, used only to compare how far a track's first and last root positions are from
// the origin.
f32 length2(const f32 v[3]) {
    return v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
}

// Frame f0 for t <= 0, f1 for t >= 1, else the straight blend.
void sample3(const u8* data, u32 stride, u16 f0, u16 f1, f32 t, f32 out[3]) {
    f32 a[3], b[3];
    if (t <= 0.0f) return read3(data + (u64)f0 * stride, out);
    if (t >= 1.0f) return read3(data + (u64)f1 * stride, out);
    read3(data + (u64)f0 * stride, a);
    read3(data + (u64)f1 * stride, b);
    lerp3(a, b, t, out);
}

// Along the shorter arc; nearly equal rotations blend straight (not normalised).
void slerp(const f32 q0[4], const f32 q1_in[4], f32 t, f32 out[4]) {
    // A copy, so negating it leaves the caller's quaternion untouched.
    f32 q1[4] = {q1_in[0], q1_in[1], q1_in[2], q1_in[3]};
    f32 c = q0[0] * q1[0] + q0[1] * q1[1] + q0[2] * q1[2] + q0[3] * q1[3];
    // q and -q are the same rotation; flipping q1 when the dot product is negative takes the
    // shorter arc.
    if (c < 0.0f) {
        for (f32& v : q1)
            v = -v;
        c = -c;
    }
    // Near 1 the angle is tiny and sin(theta) nears zero, so the divisions below would blow up; a
    // straight blend is used instead.
    if (c > 0.995f) {
        for (int i = 0; i < 4; ++i)
            out[i] = q0[i] + (q1[i] - q0[i]) * t;
        return;
    }
    // Example: c = 0 gives theta = pi/2 and sin(theta) = 1; at t = 0.5 both weights are sin(pi/4),
    // about 0.707.
    const f32 theta = std::acos(c);
    const f32 s = std::sin(theta);
    const f32 w0 = std::sin((1.0f - t) * theta) / s;
    const f32 w1 = std::sin(t * theta) / s;
    for (int i = 0; i < 4; ++i)
        out[i] = q0[i] * w0 + q1[i] * w1;
}

// Builds a rotation from a unit quaternion, scales it per axis and puts the translation in
// m[12..14]. Each group of four elements is one axis scaled by its own s component. Example: q =
// (0,0,0,1) with s = (2,1,1) gives m[0] = 2, m[5] = 1 and m[10] = 1.
void local_matrix(const f32 q[4], const f32 s[3], const f32 t[3], f32 m[16]) {
    const f32 x = q[0], y = q[1], z = q[2], w = q[3];
    m[0] = (1 - 2 * (y * y + z * z)) * s[0];
    m[1] = 2 * (x * y + w * z) * s[0];
    m[2] = 2 * (x * z - w * y) * s[0];
    m[3] = 0;
    m[4] = 2 * (x * y - w * z) * s[1];
    m[5] = (1 - 2 * (x * x + z * z)) * s[1];
    m[6] = 2 * (y * z + w * x) * s[1];
    m[7] = 0;
    m[8] = 2 * (x * z + w * y) * s[2];
    m[9] = 2 * (y * z - w * x) * s[2];
    m[10] = (1 - 2 * (x * x + y * y)) * s[2];
    m[11] = 0;
    m[12] = t[0];
    m[13] = t[1];
    m[14] = t[2];
    m[15] = 1;
}

// Walks a clip's tracks in stored order without searching. Tracks must be ordered by bone and,
// within a bone, by translation, scale and rotation; a track that does not match the asked kind
// and bone is not taken and the cursor stays where it is.
struct track_cursor {
    const u8* base;
    const u8* table;
    u32 count;
    u32 at = 0;

    // The data of the next track when it is of this kind and bone; the cursor then moves on.
    const u8* take(u8 kind, u32 bone) {
        if (at >= count) return nullptr;
        const u8* rec = table + (u64)at * MODELBLOB_ATTRIBUTE_SIZE;
        // Byte 8 of an attribute record holds its kind, bytes 12 and 13 its bone, and bytes 0 to 3
        // its data offset from the blob base.
        if (rd<u8>(rec, 8) != kind || rd<u16>(rec, 12) != bone) return nullptr;
        ++at;
        return base + rd<u32>(rec, 0);
    }
};

// Bones are taken in index order, so a parent's model matrix is always written before its
// children's; load_sets refuses sets that break that order. Model matrices go to the entity's
// slots; skin matrices then multiply in the inverse bind. Last, the events of the frames passed
// since the previous call are queued.
void evaluate_pose(anim2d_context* c, anim2d_entity& r, anim2d_frame_pair fp) {
    const anim2d_animation_set* s = r.set;
    const u8* clip = clip_of(r);
    // The entity's first slot: bone b of this entity lives at model[slot + b] and skin[slot + b].
    const u16 slot = c->slots[r.entity];
    world_matrix* model = c->model.data() + slot;
    world_matrix* skin = c->skin.data() + slot;
    track_cursor cursor{s->blob, s->blob + rd<u32>(clip, CLIP_TRACKS), rd<u32>(clip, CLIP_TRACK_COUNT)};
    const f32 t = fp.blend;
    const u16 frames = rd<u16>(clip, CLIP_FRAMES);

    for (u32 b = 0; b < s->bone_count; ++b) {
        // Identity defaults, used when there is neither a track nor a rest pose for the bone.
        f32 T[3] = {0, 0, 0}, S[3] = {1, 1, 1}, q[4] = {0, 0, 0, 1};
        if (const u8* track = cursor.take(KIND_TRANSLATION, b)) {
            sample3(track, 12, fp.f0, fp.f1, t, T);
            if (b == 0 && !r.local) {
                // The game moves the entity by the root's own motion: take it out of the pose.
                f32 first[3], last[3];
                // first and last are the root positions at the clip's first and last frames.
                read3(track, first);
                read3(track + (u64)(frames - 1) * 12, last);
                // f0 > f1 only when a loop wraps from its last frame to frame 0; the root then
                // holds the last frame instead of blending across the wrap.
                if (fp.f0 > fp.f1) std::memcpy(T, last, 12);
                // A window whose start is past its end means set_time's tick wrapped past the
                // clip's end. Until the clip time passes the wrap, the pose gets the same offset
                // that set_time gave root_to, so the pose and the root window agree.
                if (r.window_start > r.window_end && r.clip_time < r.window_start) {
                    if (length2(first) >= length2(last))
                        for (int i = 0; i < 3; ++i)
                            T[i] -= first[i];
                    else
                        for (int i = 0; i < 3; ++i)
                            T[i] += last[i];
                }
                f32 moved[3];
                // Example: a fraction of 0.5 between root_from (0,0,0) and root_to (2,0,0)
                // subtracts (1,0,0).
                const f32 k = r.local ? 0.0f : std::clamp(c->tick_fraction, 0.0f, 1.0f);
                lerp3(r.root_from, r.root_to, k, moved);
                for (int i = 0; i < 3; ++i)
                    T[i] -= moved[i];
            }
        } else if (!(b == 0 && !r.local) && s->rest_translation != nullptr) {
            read3(s->rest_translation + (u64)b * s->translation_stride, T);
        }
        if (const u8* track = cursor.take(KIND_SCALE, b))
            sample3(track, 12, fp.f0, fp.f1, t, S);
        else if (s->rest_scale != nullptr)
            read3(s->rest_scale + (u64)b * s->scale_stride, S);
        if (const u8* track = cursor.take(KIND_ROTATION, b)) {
            if (t <= 0.0f) {
                read4(track + (u64)fp.f0 * 16, q);
            } else if (t >= 1.0f) {
                read4(track + (u64)fp.f1 * 16, q);
            } else {
                f32 q0[4], q1[4];
                read4(track + (u64)fp.f0 * 16, q0);
                read4(track + (u64)fp.f1 * 16, q1);
                slerp(q0, q1, t, q);
            }
        } else if (s->rest_rotation != nullptr) {
            read4(s->rest_rotation + (u64)b * s->rotation_stride, q);
        }
        f32 local[16];
        local_matrix(q, S, T, local);
        // Without a parent table every bone is its own parent, so each is placed as a root.
        const u32 parent = s->parents != nullptr ? s->parents[(u64)b * s->parent_stride] : b;
        if (parent == b)
            std::memcpy(model[b].m, local, sizeof(local));
        else
            mat4_multiply(model[b].m, model[parent].m, local);
    }
    // Without inverse bind matrices the skin matrices are copied from the model matrices.
    for (u32 b = 0; b < s->bone_count; ++b) {
        if (s->inverse_bind == nullptr) {
            skin[b] = model[b];
            continue;
        }
        f32 inverse[16];
        std::memcpy(inverse, s->inverse_bind + (u64)b * s->inverse_bind_stride, sizeof(inverse));
        mat4_multiply(skin[b].m, model[b].m, inverse);
    }

    // Clip events of the frames passed since the previous evaluation.
    const bool forward = r.direction >= 0;
    // Playing forward the frame reached is f0; playing backward it is f1.
    const u16 reached = forward ? fp.f0 : fp.f1;
    // No events on the first evaluation after a start (last_frame is ANIM2D_NO_FRAME), and none
    // without an event system.
    if (r.last_frame != ANIM2D_NO_FRAME && c->event_system.name.hash != 0 && r.first_event < r.end_event) {
        for (u32 e = r.first_event; e < r.end_event; ++e) {
            const u8* ev = s->events + (u64)e * MODELBLOB_CLIP_EVENT_SIZE;
            u16 pair[2] = {rd<u16>(ev, EVENT_START), rd<u16>(ev, EVENT_END)};
            // An event whose start and end frame are the same gives a single start entry.
            const u32 n = pair[0] == pair[1] ? 1 : 2;
            // Played backward, the end frame comes first and sends the start hash.
            if (!forward) std::swap(pair[0], pair[1]);
            for (u32 k = 0; k < n; ++k) {
                const u16 fr = pair[k];
                // Frames passed since the last evaluation, in the direction of play.
                const bool passed =
                    forward ? (r.last_frame < fr && fr <= reached) : (reached <= fr && fr < r.last_frame);
                // Example, forward play with last_frame 3 and reached 6: an event at frames 5 and
                // 8 fires only its start, since 3 < 5 <= 6. On a wrap (f0 > f1) only frame-0
                // entries fire, and only when the last frame reached was not 0.
                const bool fires = fp.f0 <= fp.f1 ? passed : (r.last_frame != 0 && fr == 0);
                if (!fires) continue;
                const u64 bone_hash = rd<u64>(ev, EVENT_BONE_HASH);
                const world_matrix* bone = nullptr;
                // Found by a linear scan of the bones; the bone stays null when its hash is 0 or
                // no bone matches.
                for (u32 b = 0; bone_hash != 0 && b < s->bone_count; ++b)
                    if (rd<u64>(s->bones + (u64)b * MODELBLOB_BONE_SIZE, BONE_HASH) == bone_hash) {
                        bone = &model[b];
                        break;
                    }
                // fetch_add because update_task may run records in parallel. The counter keeps
                // rising past capacity; those events are dropped, and flush_events clamps its
                // count.
                const u32 at = c->event_count.fetch_add(1, std::memory_order_relaxed);
                if (at >= ANIM2D_EVENT_CAPACITY) continue;
                anim_event_record& out = c->events[at];
                out = anim_event_record{};
                out.manager = c->manager;
                out.clip = clip;
                out.event = ev;
                out.entity = r.entity;
                out.bone = bone;
                out.event_hash = k == 0 ? start_hash() : stop_hash();
            }
        }
    }
    // Updated even when no event fires or no event system exists, so later evaluations count
    // frames from here.
    r.last_frame = reached;
}

void advance(anim2d_context* c, anim2d_entity& r, f64 dt) {
    if (!r.local && r.target_time >= 0.0)
        r.running_time =
            std::max(r.target_time - ANIM2D_TICK_SECONDS, 0.0) +
            std::min(std::max((f64)c->tick_fraction * ANIM2D_TICK_SECONDS, 0.0), ANIM2D_TICK_SECONDS);
    else
        r.running_time += dt;
    const u8* clip = clip_of(r);
    const f32 duration = rd<f32>(clip, CLIP_DURATION);
    r.clip_time = anim2d_apply_play_mode(r.mode, duration, (f32)r.running_time, r.speed, &r.direction);
    evaluate_pose(c, r,
                  anim2d_frame_pair_of(r.clip_time, duration, rd<u16>(clip, CLIP_FRAMES),
                                       rd<u8>(clip, CLIP_FLAGS), r.mode, r.direction));
}

// Widens the half-open slot range [low, high) of skin matrices to upload.
void widen_dirty(anim2d_context* c, i32 low, i32 high) {
    c->dirty_low = std::min(c->dirty_low, low);
    c->dirty_high = std::max(c->dirty_high, high);
}

// visible is a bitset with one bit per entity id, or null when there is no visibility data.
struct update_data {
    anim2d_context* context;
    f32 dt;
    const u8* visible;
};

// evaluated is cleared first, so a skipped record adds no upload range. Records that are disabled,
// not started or still (speed 0, posed once in start_play) are skipped, and local records are
// skipped while their entity's visible bit is clear.
void update_task(void* data, u64, u64 index) {
    update_data* d = (update_data*)data;
    anim2d_context* c = d->context;
    anim2d_entity& r = c->records[index];
    r.evaluated = 0;
    if (!r.enabled || r.speed == 0.0f || !r.started) return;
    if (r.local && d->visible != nullptr && (d->visible[r.entity >> 3] & (1u << (r.entity & 7))) == 0) return;
    advance(c, r, d->dt);
    r.evaluated = 1;
}

// Sends each queued event to the event system's trigger, passing the record's address as the
// payload. The counter is reset even when there is no trigger or event system, so events never
// build up.
void flush_events(anim2d_context* c) {
    const u32 n = std::min<u32>(c->event_count.load(std::memory_order_relaxed), ANIM2D_EVENT_CAPACITY);
    auto trigger = g_entity_api.event_component_system_trigger_event_hash;
    for (u32 k = 0; k < n && trigger != nullptr && c->event_system.name.hash != 0; ++k) {
        property_value arg{};
        arg.type = 10;
        arg.count = 1;
        arg.type_hash = 0x98E612C4u;
        arg.payload = (u64)(uintptr_t)&c->events[k];
        trigger((event_component_system*)&c->event_system, c->events[k].event_hash, &arg, 1);
    }
    c->event_count.store(0, std::memory_order_relaxed);
}

// Starts the requested clip on a bound entity; false (entity unchanged) when the clip is unknown.
bool start_play(anim2d_context* c, anim2d_entity& r, const anim2d_play_request& q) {
    // r is left unchanged until a usable clip is found, as the comment above promises.
    const i32 clip = find_clip(r.set, q.clip.hash);
    if (clip < 0) return false;
    r.clip = (u16)clip;
    const u8* cp = clip_of(r);
    const f32 duration = rd<f32>(cp, CLIP_DURATION);
    // Requests come from the game's stream: a speed that is not a number stands still.
    r.speed = std::isfinite(q.speed) ? q.speed : 0.0f;
    r.clip_time = std::isfinite(q.start_time) ? q.start_time : 0.0f;
    r.mode = q.mode;
    r.running_time = 0.0;
    // A nonzero lock makes the record local: it runs on its own time, set_time ignores it, and its
    // root motion stays in the pose.
    r.local = q.lock != 0 ? 1 : 0;
    // The first evaluation after a start queues no events.
    r.last_frame = ANIM2D_NO_FRAME;
    // Below zero, so advance adds frame time until set_time gives a target.
    r.target_time = -1.0;
    r.direction = r.speed < 0.0f ? -1 : 1;
    std::memset(r.root_from, 0, sizeof(r.root_from));
    std::memset(r.root_to, 0, sizeof(r.root_to));
    r.window_start = r.window_end = 0.0f;
    find_events(r.set, q.clip.hash, &r.first_event, &r.end_event);
    r.started = 1;
    // A random start sets both clip time and running time; advance later multiplies the running
    // time by the speed.
    if (q.random_start != 0) {
        const f32 t = pcg32_random_range(&c->random, 0.0f, duration);
        r.clip_time = t;
        r.running_time = t;
    }
    // Still records are never advanced by update_task, so the pose is written once here and its
    // slots marked for the next upload.
    if (r.speed == 0.0f) {
        const u16 frames = rd<u16>(cp, CLIP_FRAMES);
        if (q.still_frame != 0) {
            // The still frame comes from outside: kept within the clip.
            const u16 f = std::min<u16>(q.still_frame, (u16)(frames - 1));
            evaluate_pose(c, r, anim2d_frame_pair{f, std::min<u16>((u16)(f + 1), (u16)(frames - 1)), 0.0f});
        } else {
            // Otherwise advance poses the clip with no elapsed time.
            advance(c, r, 0.0);
        }
        const i32 slot = c->slots[r.entity];
        widen_dirty(c, slot, slot + (i32)r.set->bone_count);
    }
    return true;
}

// Frees the entity's bone range and clears its slot, then removes its record by moving the last
// record into its place. Example: with 5 records, removing index 2 moves record 4 to index 2 and
// updates record_of for that entity. References to records are invalid afterwards.
void unbind(anim2d_context* c, u16 entity) {
    if (entity >= c->capacity || c->slots[entity] == ANIM2D_NO_SLOT) return;
    const u32 i = c->record_of[entity];
    if (i == NO_RECORD) return;
    // 64 bytes per bone matrix, the same unit as the offsets handed to the allocator.
    const u64 bytes = (u64)c->records[i].set->bone_count * 64;
    gpu_range_allocator_free(&c->ranges, (u64)c->slots[entity] * 64, bytes);
    c->slots[entity] = ANIM2D_NO_SLOT;
    widen_changed(c, entity);
    c->record_of[entity] = NO_RECORD;
    if (i + 1 != c->records.size()) {
        c->records[i] = c->records.back();
        c->record_of[c->records[i].entity] = i;
    }
    c->records.pop_back();
}

// Binds (or binds anew) the entity to the set and starts the clip.
void bind_set(anim2d_context* c, u16 entity, u64 set_hash, const anim2d_play_request& q) {
    if (entity >= c->capacity) {
        c->refused_bindings++;
        return;
    }
    const anim2d_animation_set* s = find_set(c, set_hash);
    if (s == nullptr) {
        KM_LOG("MEDIA", "MEDIA", "anim2d: entity %u: no animation set %016llx\n", (u32)entity,
               (unsigned long long)set_hash);
        c->refused_bindings++;
        return;
    }
    unbind(c, entity); // a second binding replaces the first
    // The range may not reach past the matrix arrays, nor past ANIM2D_NO_SLOT matrices, since
    // slots are stored as u16.
    const u64 limit = std::min<u64>(c->model.size(), ANIM2D_NO_SLOT) * 64;
    const u64 bytes = (u64)s->bone_count * 64;
    const u64 offset = gpu_range_allocator_alloc(&c->ranges, bytes, limit);
    // A range whose start slot would reach ANIM2D_NO_SLOT is given back, so no stored slot ever
    // equals that marker.
    if (offset == GPU_RANGE_NONE || offset / 64 >= ANIM2D_NO_SLOT) {
        if (offset != GPU_RANGE_NONE) gpu_range_allocator_free(&c->ranges, offset, bytes);
        KM_LOG("MEDIA", "MEDIA", "anim2d: entity %u: no room for %u bone matrices\n", (u32)entity,
               s->bone_count);
        c->refused_bindings++;
        return;
    }
    // Example: an offset of 1280 bytes is slot 20.
    c->slots[entity] = (u16)(offset / 64);
    widen_changed(c, entity);
    anim2d_entity r{};
    r.set = s;
    r.entity = entity;
    r.enabled = 1;
    r.last_frame = ANIM2D_NO_FRAME;
    r.target_time = -1.0;
    r.direction = 1;
    // The index is taken before push_back, so it is the new record's position.
    c->record_of[entity] = (u32)c->records.size();
    c->records.push_back(r);
    // An unknown clip leaves the entity bound but not started; update_task skips it until a later
    // start succeeds.
    start_play(c, c->records.back(), q);
}

} // namespace

// ---- time ----------------------------------------------------------------------------------

f32 anim2d_apply_play_mode(u32 mode, f32 d, f32 running, f32 speed, i8* direction) {
    const f32 x = running * speed;
    *direction = speed < 0.0f ? -1 : 1;
    switch (mode) {
    case ANIM2D_LOOP: {
        if (x >= 0.0f && x < d) return x;
        f32 r = std::fmod(x, d);
        if (r < 0.0f) r += d;
        return r;
    }
    case ANIM2D_ONCE:
        return x < 0.0f ? 0.0f : std::min(x, d);
    case ANIM2D_PING_PONG: {
        // Back and forth over every period of twice the duration, not just the first reflection.
        if (x >= 0.0f && x <= d) return x;
        f32 r = std::fmod(x, 2.0f * d);
        if (r < 0.0f) r += 2.0f * d;
        if (r <= d) return r;
        *direction = (i8) - *direction;
        return 2.0f * d - r;
    }
    default:
        return x;
    }
}

// With flag bit 1 (spread) the duration covers n frames; otherwise n - 1 frames span it. Example
// without spread, n = 5, d = 2, c = 1.3: p = 2.6, f0 = 2, f1 = 3 for once, blend 0.6. Spread, n =
// 4, d = 2, c = 1.9: p = 3.8, f0 = 3, and a loop's f1 wraps to 0, the wrap that evaluate_pose
// treats as f0 > f1.
anim2d_frame_pair anim2d_frame_pair_of(f32 c, f32 d, u16 n, u8 flags, u32 mode, i8 direction) {
    anim2d_frame_pair out{0, 0, 0.0f};
    if (n == 0) return out;
    const bool spread = (flags & 1) != 0;
    const u32 last = spread ? n - 1u : (n >= 2 ? n - 2u : 0u);
    const f32 p = spread ? c / d * (f32)n : (f32)(n - 1) * c / d;
    // Times outside the clip (modes that run unbounded) hold the nearest end.
    const u32 f0 = !(p > 0.0f) ? 0u : (p >= (f32)last ? last : (u32)p);
    out.f0 = (u16)f0;
    switch (mode) {
    case ANIM2D_LOOP:
        out.f1 = (u16)((f0 + 1) % n);
        break;
    case ANIM2D_ONCE:
        out.f1 = (u16)std::min<u32>(f0 + 1, n - 1u);
        break;
    case ANIM2D_PING_PONG:
        out.f1 = direction > 0 ? (u16)std::min<u32>(f0 + 1, n - 1u) : (u16)(f0 == 0 ? 0 : f0 - 1);
        break;
    default:
        // Unknown modes pair every frame with frame 0.
        out.f1 = 0;
        break;
    }
    f32 blend = std::isfinite(p) ? p - (f32)f0 : 0.0f;
    // Blends under 0.001 snap to the first frame. Past the last frame (p = 7 with last 3 gives 4)
    // the blend is clamped to 1.
    if (blend < 0.001f) blend = 0.0f;
    if (blend > 1.0f) blend = 1.0f;
    out.blend = blend;
    return out;
}

// ---- lifecycle -----------------------------------------------------------------------------

namespace {

// Names, animation sets and the per-entity tables; throws when memory runs out.
void fill_tables(anim2d_context* c, const anim2d_create_info* info) {
    // The terminator is copied as well, and a null name becomes an empty string.
    auto copy_name = [](std::vector<char>& to, const char* name) {
        const char* n = name != nullptr ? name : "";
        to.assign(n, n + std::strlen(n) + 1);
    };
    copy_name(c->bones_buffer_name, info->bones_buffer_name);
    copy_name(c->offsets_buffer_name, info->offsets_buffer_name);

    // Without an archive only the blob from the create info is read. With one, the index is asked
    // twice: once for the count, then to fill the list, and the list is cut to what the second
    // call reports.
    if (c->archive == nullptr) {
        if (info->blob != nullptr) load_sets(c, (const u8*)info->blob, info->blob_size, "animation blob");
    } else if (auto index = g_ozk_api.ozk_archive_index_directory_with_dupes) {
        std::vector<archive_index_entry> files(index(c->archive, "", MODEL_FILE_KIND, nullptr, 0));
        if (!files.empty())
            files.resize(std::min<u64>(files.size(),
                                       index(c->archive, "", MODEL_FILE_KIND, files.data(), files.size())));
        for (const archive_index_entry& e : files)
            load_sets(c, (const u8*)e.data, e.size, e.path != nullptr ? e.path : "?");
    }
    // Sorted by hash for the binary search in find_set; load_sets has already dropped duplicate
    // hashes.
    std::stable_sort(
        c->sets.begin(), c->sets.end(),
        [](const anim2d_animation_set& a, const anim2d_animation_set& b) { return a.hash < b.hash; });

    // Every entity id may hold matrices_per_entity matrices; the model and skin arrays are sized
    // for all of them.
    const u64 matrices = (u64)info->capacity * info->matrices_per_entity;
    c->slots.assign(info->capacity, ANIM2D_NO_SLOT);
    c->record_of.assign(info->capacity, NO_RECORD);
    // One record at most per entity id: binding one later allocates nothing.
    c->records.reserve(info->capacity);
    // All zero without being written: slots never bound keep the kernel's zero pages.
    c->model.resize(matrices);
    c->skin.resize(matrices);
}

} // namespace

// out is zeroed first, so every early return leaves the caller a record with a null context, which
// every other entry point treats as absent.
void anim2d_component_system_create(const anim2d_create_info* info, entity_component_system* out) {
    std::memset((void*)out, 0, sizeof(*out));
    if (info == nullptr) return;
    // Plain new: the context's atomics are aligned to cache lines.
    anim2d_context* c = new (std::nothrow) anim2d_context{};
    if (c == nullptr) return;
    c->archive = info->archive;
    c->manager = info->manager;
    c->thread = info->thread;
    c->capacity = info->capacity;
    c->visible = info->visible;
    // A fixed state, so random starts follow the same sequence on each run.
    c->random = pcg32{0x853C49E6748FEA9Bull, 0xDA3E39CB94B95BDBull};
    c->event_count.store(0);
    gpu_range_allocator_init(&c->ranges, ANIM2D_BONE_RANGE_UNIT);
    // Releases the context if filling the tables fails; the return that follows leaves out zeroed.
    const auto undo = [&] {
        gpu_range_allocator_destroy(&c->ranges);
        delete c;
    };
    if (!component_system_try_fill(
            "ANIM2D_SYSTEM", [&] { fill_tables(c, info); }, undo))
        return;
    reset_dirty(c);
    // An empty changed range; the offsets buffer starts with all slots written below.
    c->changed_low = 0xFFFF;
    c->changed_high = 0;

    if (c->thread != nullptr && g_render_api.render_render_thread_create_buffer != nullptr) {
        // The bones buffer holds every skin matrix at 64 bytes each, and the offsets buffer holds
        // one u16 slot per entity id, uploaded once here while every slot is still ANIM2D_NO_SLOT.
        c->bones_buffer = render_buffer_create(c->thread, 5, 4, (u64)c->model.size() * 64, 0);
        c->offsets_buffer = render_buffer_create(c->thread, 6, 2, (u64)info->capacity * 2, 0);
        if (c->offsets_buffer != 0 && !c->slots.empty() && g_render_api.render_render_thread_write_buffer)
            g_render_api.render_render_thread_write_buffer(c->thread, c->offsets_buffer, c->slots.data(),
                                                           c->slots.size() * 2, 0);
    }
    // Without an event system its name hash stays 0, and evaluate_pose and flush_events then skip
    // all events.
    if (c->manager != nullptr && g_entity_api.entity_entity_manager_try_get_system != nullptr) {
        hashed_name name{};
        std::strncpy(name.name, "EVENT_SYSTEM", sizeof(name.name) - 1);
        name.hash = km_hash("EVENT_SYSTEM", 12);
        entity_component_system found{};
        if (g_entity_api.entity_entity_manager_try_get_system(c->manager, &name, &found))
            c->event_system = found;
    }

    std::strncpy(out->name.name, "ANIM2D_SYSTEM", sizeof(out->name.name) - 1);
    out->name.hash = km_hash("ANIM2D_SYSTEM", 13);
    out->context = c;
    out->get_component_types = anim2d_component_system_get_component_types;
    out->update = anim2d_update;
    out->create_components = anim2d_component_system_create_components;
    out->destroy_components = anim2d_component_system_destroy_components;
    out->set_enabled = anim2d_component_system_set_enabled;
}

// Render buffers are destroyed before the context is freed, and the context is cleared, so later
// calls on this record return early.
void anim2d_component_system_destroy(entity_component_system* record) {
    anim2d_context* c = context_of(record);
    if (c == nullptr) return;
    if (c->thread != nullptr && g_render_api.render_render_thread_destroy_buffer != nullptr) {
        if (c->bones_buffer != 0)
            g_render_api.render_render_thread_destroy_buffer(c->thread, c->bones_buffer);
        if (c->offsets_buffer != 0)
            g_render_api.render_render_thread_destroy_buffer(c->thread, c->offsets_buffer);
    }
    gpu_range_allocator_destroy(&c->ranges);
    delete c;
    record->context = nullptr;
}

// ---- entity module callbacks ---------------------------------------------------------------

const u16* anim2d_component_system_get_component_types(const entity_component_system*, u64* out_count) {
    *out_count = 1;
    return k_component_types;
}

// Runs in order: advance the records, gather their written slots, send events, then upload the
// dirty skin range and the changed slot offsets.
void anim2d_update(const entity_component_system* record, f64 frame_seconds) {
    anim2d_context* c = context_of(record);
    if (c == nullptr) return;
    // The dirty range is emptied after each upload rather than here: still poses computed at a
    // start since the last update are uploaded with this one.
    if (!c->records.empty()) {
        // The visibility bitset pointer is read once, so all tasks see the same one.
        update_data data{c, (f32)frame_seconds, c->visible != nullptr ? *c->visible : nullptr};
        void* manager = g_core != nullptr ? g_core->task_manager : nullptr;
        // Records run on the task graph when its functions are present, else one after another on
        // this thread.
        if (manager != nullptr && g_task_api.task_graph_execute_linear != nullptr &&
            g_task_api.task_graph_wait != nullptr) {
            task_linear_description graph{manager, update_task, &data, c->records.size(), 0};
            g_task_api.task_graph_wait(g_task_api.task_graph_execute_linear(&graph));
        } else {
            for (u64 i = 0; i < c->records.size(); ++i)
                update_task(&data, 0, i);
        }
        // The written slots are gathered here, after the tasks, so the tasks share no counter.
        for (const anim2d_entity& r : c->records)
            if (r.evaluated) widen_dirty(c, c->slots[r.entity], c->slots[r.entity] + (i32)r.set->bone_count);
        flush_events(c);
    }
    // Snapshot and reset: the range is cleared even when nothing can be uploaded. Example: low 20
    // and high 28 upload 8 matrices, 512 bytes at byte offset 1280.
    const i32 low = c->dirty_low;
    const i32 high = c->dirty_high;
    reset_dirty(c);
    if (c->thread == nullptr || g_render_api.render_render_thread_write_buffer == nullptr) return;
    if (low < high && c->bones_buffer != 0)
        g_render_api.render_render_thread_write_buffer(c->thread, c->bones_buffer, c->skin.data() + low,
                                                       (u64)(high - low) * 64, (u64)low * 64);
    // The changed range is inclusive, 2 bytes per id, and it is kept until an offsets upload can
    // be attempted.
    if (c->changed_low <= c->changed_high) {
        if (c->offsets_buffer != 0)
            g_render_api.render_render_thread_write_buffer(
                c->thread, c->offsets_buffer, c->slots.data() + c->changed_low,
                ((u64)c->changed_high - c->changed_low + 1) * 2, (u64)c->changed_low * 2);
        c->changed_low = 0xFFFF;
        c->changed_high = 0;
    }
}

// The first entry of each entity with the ANIM2D_KEY key is used: a u64 set hash at byte 0, then
// the play request from byte 8. A short or null entry is counted as refused and ends that entity's
// scan.
void anim2d_component_system_create_components(const entity_component_system* record,
                                               const component_create_record* records, u64 count) {
    anim2d_context* c = context_of(record);
    if (c == nullptr || records == nullptr) return;
    for (u64 i = 0; i < count; ++i) {
        const component_create_record& cr = records[i];
        for (u16 k = 0; cr.entries != nullptr && k < cr.entry_count; ++k) {
            const component_entry& e = cr.entries[k];
            if (e.component_key != ANIM2D_KEY) continue;
            if (e.size < ANIM2D_COMPONENT_SIZE || e.data == nullptr) {
                KM_LOG("MEDIA", "MEDIA", "anim2d: entity %u: component data of %u bytes ignored\n",
                       (u32)cr.entity_id, (u32)e.size);
                c->refused_bindings++;
                break;
            }
            anim2d_play_request q;
            std::memcpy(&q, (const u8*)e.data + 8, sizeof(q));
            bind_set(c, cr.entity_id, modelblob_read<u64>(e.data, 0), q);
            break;
        }
    }
    // Events queued so far are sent now instead of waiting for the next update.
    flush_events(c);
}

void anim2d_component_system_destroy_components(const entity_component_system* record, const u16* ids,
                                                u64 count) {
    anim2d_context* c = context_of(record);
    if (c == nullptr || ids == nullptr) return;
    for (u64 i = 0; i < count; ++i)
        unbind(c, ids[i]);
}

// The one flag byte applies to every id in the list; unbound ids are skipped.
void anim2d_component_system_set_enabled(const entity_component_system* record, const u16* ids, u64 count,
                                         u64, const u8* flag) {
    anim2d_context* c = context_of(record);
    if (c == nullptr || ids == nullptr || flag == nullptr) return;
    for (u64 i = 0; i < count; ++i)
        if (anim2d_entity* r = record_for(c, ids[i])) r->enabled = *flag != 0 ? 1 : 0;
}

// ---- operations ----------------------------------------------------------------------------

void anim2d_component_system_start_animations(anim2d_component_system* system, const u16* ids,
                                              const anim2d_play_request* requests, u64 count) {
    anim2d_context* c = context_of(system);
    if (c == nullptr || ids == nullptr || requests == nullptr) return;
    for (u64 i = 0; i < count; ++i)
        if (anim2d_entity* r = record_for(c, ids[i])) start_play(c, *r, requests[i]);
    flush_events(c);
}

// Binds or binds anew, as create_components does, and sends the events queued.
void anim2d_component_system_set_animation(anim2d_component_system* system, u16 entity, u64 set_hash,
                                           const anim2d_play_request* request) {
    anim2d_context* c = context_of(system);
    if (c == nullptr || request == nullptr) return;
    bind_set(c, entity, set_hash, *request);
    flush_events(c);
}

// Stores the game's target time and works out the root positions one tick before it and at it,
// which evaluate_pose blends between and takes out of the pose.
void anim2d_component_system_set_time(anim2d_component_system* system, u16 entity, f64 time) {
    anim2d_context* c = context_of(system);
    if (c == nullptr) return;
    anim2d_entity* r = record_for(c, entity);
    // A binding whose clip never started has no clip to take the time of.
    if (r == nullptr || c->slots[entity] == ANIM2D_NO_SLOT || r->local || !r->started) return;
    if (!std::isfinite(time)) return; // the game's stream: a time that is not a number is ignored
    r->target_time = time;
    const u8* clip = clip_of(*r);
    const u8* tracks = r->set->blob + rd<u32>(clip, CLIP_TRACKS);
    const u32 track_count = rd<u32>(clip, CLIP_TRACK_COUNT);
    // Root motion is read only when the clip's first track is the translation of bone 0; otherwise
    // the root window is zero and nothing is taken out.
    if (track_count == 0 || rd<u8>(tracks, 8) != KIND_TRANSLATION || rd<u16>(tracks, 12) != 0) {
        std::memset(r->root_from, 0, sizeof(r->root_from));
        std::memset(r->root_to, 0, sizeof(r->root_to));
        return;
    }
    const u8* track = r->set->blob + rd<u32>(tracks, 0);
    const f32 duration = rd<f32>(clip, CLIP_DURATION);
    const u16 frames = rd<u16>(clip, CLIP_FRAMES);
    const u8 flags = rd<u8>(clip, CLIP_FLAGS);
    // The time one tick before and the time now, both held at 0 or above.
    const f32 times[2] = {(f32)std::max(time - ANIM2D_TICK_SECONDS, 0.0), (f32)std::max(time, 0.0)};
    f32 clip_times[2], p[2][3];
    for (int i = 0; i < 2; ++i) {
        i8 direction;
        clip_times[i] = anim2d_apply_play_mode(r->mode, duration, times[i], r->speed, &direction);
        const anim2d_frame_pair fp =
            anim2d_frame_pair_of(clip_times[i], duration, frames, flags, r->mode, direction);
        // On a wrap the last frame is held, as evaluate_pose does.
        if (fp.f0 <= fp.f1)
            sample3(track, 12, fp.f0, fp.f1, fp.blend, p[i]);
        else
            read3(track + (u64)(frames - 1) * 12, p[i]);
    }
    r->window_start = clip_times[0];
    r->window_end = clip_times[1];
    // The window wrapped past the clip's end. Example: first (0,0,0) and last (5,0,0) compare 0 <
    // 25, so last is added to root_to.
    if (r->window_end < r->window_start) {
        f32 first[3], last[3];
        read3(track, first);
        read3(track + (u64)(frames - 1) * 12, last);
        for (int i = 0; i < 3; ++i)
            p[1][i] = length2(first) >= length2(last) ? p[1][i] - first[i] : p[1][i] + last[i];
    }
    std::memcpy(r->root_from, p[0], 12);
    std::memcpy(r->root_to, p[1], 12);
}

// Read by advance for game-driven time and by evaluate_pose for the root blend.
void anim2d_component_system_set_tick_fraction(anim2d_component_system* system, f32 fraction) {
    anim2d_context* c = context_of(system);
    if (c != nullptr) c->tick_fraction = fraction;
}

// Entries of unbound or unstarted ids are left as the caller set them.
void anim2d_component_system_get_states(anim2d_component_system* system, const u16* ids, u64 count,
                                        const u8** out_clips) {
    anim2d_context* c = context_of(system);
    if (c == nullptr || ids == nullptr || out_clips == nullptr) return;
    for (u64 i = 0; i < count; ++i)
        if (const anim2d_entity* r = record_for(c, ids[i]); r != nullptr && r->started)
            out_clips[i] = clip_of(*r);
}

// The arrays are sized once at creation and never resized, so the pointers stay valid until
// destroy.
void anim2d_component_system_get_matrix_arrays(anim2d_component_system* system, u16** out_slots,
                                               world_matrix** out_model, world_matrix** out_skin) {
    anim2d_context* c = context_of(system);
    if (c == nullptr) return;
    if (out_slots != nullptr) *out_slots = c->slots.data();
    if (out_model != nullptr) *out_model = c->model.data();
    if (out_skin != nullptr) *out_skin = c->skin.data();
}

// Gives the absolute matrix index, the entity's first slot plus the bone index, or -1 when unbound
// or when no bone has that hash.
i64 anim2d_component_system_get_bone_index(anim2d_component_system* system, u16 entity, u64 bone_hash) {
    anim2d_context* c = context_of(system);
    if (c == nullptr) return -1;
    const anim2d_entity* r = record_for(c, entity);
    if (r == nullptr || c->slots[entity] == ANIM2D_NO_SLOT) return -1;
    for (u32 b = 0; b < r->set->bone_count; ++b)
        if (rd<u64>(r->set->bones + (u64)b * MODELBLOB_BONE_SIZE, BONE_HASH) == bone_hash)
            return (u16)(c->slots[entity] + b);
    return -1;
}

// Fills at most max entries, in record order, and always returns the total record count, so a
// caller can spot a list that was cut short.
u64 anim2d_component_system_get_skeletons(anim2d_component_system* system, anim2d_skeleton* out, u64 max) {
    anim2d_context* c = context_of(system);
    if (c == nullptr) return 0;
    for (u64 i = 0; out != nullptr && i < c->records.size() && i < max; ++i) {
        out[i] = anim2d_skeleton{};
        out[i].entity = c->records[i].entity;
        out[i].parents = c->records[i].set->parents;
        out[i].bone_count = c->records[i].set->bone_count;
    }
    return c->records.size();
}
