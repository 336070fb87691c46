// The attachment system against a hand-built family array, local matrices, bone matrices and model
// joints, with the render, debug line and entity calls recorded. Expected translations are worked
// out by hand (a point goes through L first, then the bone, then the parent); full matrices are
// checked against mat4_multiply products.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "api/hashed_name.h"
#include "api/outside_api.h"
#include "km_sys/hash.h"
#include "media/media_math.h"
#include "orfl/media/entity_render/anim2d.h"
#include "orfl/media/entity_render/attach.h"
#include "standin/debug_menu/debug_menu.h"
#include "core/tests/support/testkit.h"

namespace {

// Entity ids run from 0 to 63; this size sets the family array, the local matrices and the
// transform buffer (64 * 64 bytes).
constexpr u16 CAPACITY = 64;

world_matrix identity() {
    world_matrix m{};
    // Translation sits in elements 12 to 14, so the axes are the first three groups of four.
    m.m[0] = m.m[5] = m.m[10] = m.m[15] = 1;
    return m;
}

world_matrix translate(f32 x, f32 y, f32 z) {
    world_matrix m = identity();
    m.m[12] = x, m.m[13] = y, m.m[14] = z;
    return m;
}

// A quarter turn about z (x goes to y), then a move.
world_matrix turn_then_move(f32 x, f32 y, f32 z) {
    world_matrix m = translate(x, y, z);
    // The first axis becomes (0, 1, 0) and the second (-1, 0, 0): x goes to y and y to -x, and the
    // move is applied after the turn.
    m.m[0] = 0, m.m[1] = 1, m.m[4] = -1, m.m[5] = 0;
    return m;
}

// What the neighbours of ATTACH hold and what it called.
struct environment {
    // Indexed by entity id; a parent or first child of 0 means none, which is how link tells an
    // empty ring.
    family_info family[CAPACITY] = {};
    std::vector<world_matrix> local = std::vector<world_matrix>(CAPACITY, identity());
    std::vector<u16> changed;
    // Bone matrices by slot; the slot test grows this list to 32768 so that slot 32767 can be
    // read.
    std::vector<world_matrix> bones = std::vector<world_matrix>(128, identity());
    // First bone slot for each entity, used when bones are drawn.
    std::vector<u16> slot_of = std::vector<u16>(CAPACITY, 0);
    // Lookups that miss return -1.
    std::map<std::pair<u16, u64>, i64> bone_index; // (parent, hash) -> slot
    std::vector<anim2d_skeleton> skeletons;
    std::vector<u8> has_model = std::vector<u8>(CAPACITY, 0);
    std::map<std::pair<u16, u64>, u64> joints;  // (parent, hash) -> joint index
    std::map<u64, world_matrix> joint_matrices; // joint index -> matrix
    family_relation_changed_fn relation_cb = nullptr;
    void* relation_user = nullptr;
    // Keeps the data pointer rather than a copy, so tests can check that an upload points straight
    // into the world array.
    struct write {
        u64 buffer, size, offset;
        const void* data;
    };
    std::vector<write> writes;
    std::vector<std::string> created_buffers;
    std::vector<u64> destroyed_buffers;
    u64 resets = 0;
    // Set by init_lines; tests compare it with the attach context's debug flag.
    const u8* line_flag = nullptr;
    std::vector<std::vector<debug_line>> line_calls;
    // Only the addresses of these ints are used: each serves as one system's context, and the
    // doubles check that they receive the right one.
    int anim_ctx = 1, transform_ctx = 2, family_ctx = 3, debugline_ctx = 4, model_ctx = 5;
};
environment* g_env = nullptr;

// Answers the four listed names by hash and refuses every other name; MODEL_SYSTEM is handed over
// separately in SetUp.
bool get_system(entity_manager*, const hashed_name* name, entity_component_system* out) {
    const std::pair<const char*, int*> known[] = {{"ANIM2D_SYSTEM", &g_env->anim_ctx},
                                                  {"TRANSFORM_SYSTEM", &g_env->transform_ctx},
                                                  {"FAMILY_SYSTEM", &g_env->family_ctx},
                                                  {"DEBUGLINE_SYSTEM", &g_env->debugline_ctx}};
    for (const auto& k : known)
        if (name->hash == km_hash(k.first, std::strlen(k.first))) {
            // Zeroes the record first, so any function pointer this double does not set is null.
            std::memset((void*)out, 0, sizeof(*out));
            hashed_name_init(&out->name, k.first);
            out->context = k.second;
            return true;
        }
    return false;
}

int* ctx(const void* record) {
    return (int*)((const entity_component_system*)record)->context;
}

// Ignores both u64 arguments and returns the whole array.
const family_info* get_family(family_component_system* system, u64, u64) {
    EXPECT_EQ(ctx(system), &g_env->family_ctx);
    return g_env->family;
}

void register_cb(family_component_system*, family_relation_changed_fn cb, void* user) {
    g_env->relation_cb = cb;
    g_env->relation_user = user;
}

u64 create_buffer(render_thread*, const render_buffer_desc* d) {
    g_env->created_buffers.push_back(
        "kind=" + std::to_string(d->kind) + " memory=" + std::to_string(d->memory) +
        " size=" + std::to_string(d->size) + " usage=" + std::to_string(d->usage) +
        " pieces=" + std::to_string(d->piece_count));
    // Every created buffer gets this same handle, so upload and destroy checks compare against
    // 0xB0F.
    return 0xB0F;
}
void write_buffer(render_thread*, u64 buffer, const void* data, u64 size, u64 offset) {
    g_env->writes.push_back({buffer, size, offset, data});
}
void destroy_buffer(render_thread*, u64 buffer) {
    g_env->destroyed_buffers.push_back(buffer);
}
void init_lines(debugline_component_system* system, const char* set, const u8* flag) {
    EXPECT_EQ(ctx(system), &g_env->debugline_ctx);
    EXPECT_STREQ(set, "Media/Attach/Debug bones and joints");
    g_env->line_flag = flag;
}
void reset_lines(debugline_component_system*, const char*) {
    g_env->resets++;
}
void add_lines(debugline_component_system*, const char*, const void* lines, u64 count) {
    // Copies the lines, because the array passed in need not outlive the call.
    const debug_line* l = (const debug_line*)lines;
    g_env->line_calls.emplace_back(l, l + count);
}

// EXPECT_FLOAT_EQ allows a difference of a few ULPs in each of the 16 elements.
void expect_matrix(const world_matrix& got, const f32* expected) {
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(got.m[i], expected[i]) << "element " << i;
}

void expect_translation(const world_matrix& m, f32 x, f32 y, f32 z) {
    EXPECT_FLOAT_EQ(m.m[12], x);
    EXPECT_FLOAT_EQ(m.m[13], y);
    EXPECT_FLOAT_EQ(m.m[14], z);
}

class Attach : public ::testing::Test {
  protected:
    environment env;
    // Both API tables are copied at construction and restored in TearDown, so the doubles
    // installed in SetUp do not carry over into other tests.
    entity_api saved_entity = g_entity_api;
    render_api saved_render = g_render_api;
    entity_component_system record{};
    entity_component_system model_record{};
    debug_menu_context* menu = nullptr;
    // Only its address is passed, as both the entity manager and the render thread; the doubles
    // ignore both pointers.
    int thread_dummy = 0;

    void SetUp() override {
        g_env = &env;
        g_entity_api.entity_entity_manager_get_system = get_system;
        g_entity_api.family_component_system_get_family_info = get_family;
        g_entity_api.family_component_system_register_relation_changed_cb = register_cb;
        g_entity_api.debugline_component_system_init_lines = init_lines;
        g_entity_api.debugline_component_system_reset_lines = reset_lines;
        g_entity_api.debugline_component_system_add_lines = add_lines;
        g_render_api.render_render_thread_create_buffer = create_buffer;
        g_render_api.render_render_thread_write_buffer = write_buffer;
        g_render_api.render_render_thread_destroy_buffer = destroy_buffer;
        menu = debug_menu_create();
        attach_component_system_create_info info{};
        info.manager = (entity_manager*)&thread_dummy;
        info.capacity = CAPACITY;
        info.thread = (render_thread*)&thread_dummy;
        info.debug_menu = menu;
        // Creation already calls the doubles: it creates the buffer, registers the relation
        // callback and sets up the debug lines, so g_env must be set before this.
        attach_component_system_create(&info, &record);
        hashed_name_init(&model_record.name, "MODEL_SYSTEM");
        model_record.context = &env.model_ctx;
        // The model system gets its own context so that the model doubles can check they were
        // called through it.
        attach_component_system_set_model_system((attach_component_system*)&record, &model_record);
    }
    void TearDown() override {
        attach_component_system_destroy(&record);
        debug_menu_destroy(menu);
        g_entity_api = saved_entity;
        g_render_api = saved_render;
        g_env = nullptr;
    }
    // The attach system's internal state, reached through the record's context pointer.
    attach_context* context() { return (attach_context*)record.context; }
    world_matrix* world() {
        return attach_component_system_get_world_matrices((attach_component_system*)&record);
    }
    // Parent p gets child c at the end of its ring.
    void link(u16 child, u16 parent) {
        family_info* f = env.family;
        f[child].parent = parent;
        // An only child links to itself; for example, link(2, 1) followed by link(3, 1) gives the
        // ring 2 → 3 → 2.
        if (f[parent].first_child == 0) {
            f[parent].first_child = child;
            f[child].next = child;
            return;
        }
        u16 last = f[parent].first_child;
        // Walks to the child whose next is the first child, then splices the new child in before
        // the ring closes; this needs an intact ring.
        while (f[last].next != f[parent].first_child)
            last = f[last].next;
        f[last].next = child;
        f[child].next = f[parent].first_child;
    }
    // Sets the list that the transform double reports as changed, then runs one attach update.
    void update(std::vector<u16> changed) {
        env.changed = changed;
        attach_update(&record, 0.016);
    }
    void attach(u16 entity, const char* bone, u16 mode) {
        attach_component_system_update_entity((attach_component_system*)&record, entity,
                                              km_hash(bone, std::strlen(bone)), mode);
    }
};

using testkit::hash_of;

} // namespace

// ---- doubles of the transform, animation and model systems ----

world_matrix* transform_component_system_get_matrices(transform_component_system* system) {
    // The transform doubles check that they receive the transform context.
    EXPECT_EQ(ctx(system), &g_env->transform_ctx);
    return g_env->local.data();
}

const u16* transform_component_system_get_changed(transform_component_system*, u64* out_count) {
    *out_count = g_env->changed.size();
    return g_env->changed.data();
}

void anim2d_component_system_get_matrix_arrays(anim2d_component_system* system, u16** out_slots,
                                               world_matrix** out_model, world_matrix** out_skin) {
    EXPECT_EQ(ctx(system), &g_env->anim_ctx);
    // Each output is filled only when requested; skin is always null here.
    if (out_slots != nullptr) *out_slots = g_env->slot_of.data();
    if (out_model != nullptr) *out_model = g_env->bones.data();
    if (out_skin != nullptr) *out_skin = nullptr;
}

i64 anim2d_component_system_get_bone_index(anim2d_component_system*, u16 entity, u64 bone_hash) {
    auto it = g_env->bone_index.find({entity, bone_hash});
    return it == g_env->bone_index.end() ? -1 : it->second;
}

u64 anim2d_component_system_get_skeletons(anim2d_component_system*, anim2d_skeleton* out, u64 max) {
    for (u64 i = 0; i < g_env->skeletons.size() && i < max; ++i)
        out[i] = g_env->skeletons[i];
    // Copies at most max skeletons but returns the total count, so a caller can see it got only
    // part of them.
    return g_env->skeletons.size();
}

void* model_component_system_get_model_object(model_component_system* system, u16 entity, u64* out_blob) {
    EXPECT_EQ(ctx(system), &g_env->model_ctx);
    // The model object is a pointer into has_model, non-null only for entities flagged as having a
    // model; the blob is always 0.
    if (out_blob != nullptr) *out_blob = 0;
    return g_env->has_model[entity] ? (void*)&g_env->has_model[entity] : nullptr;
}

u64 model_component_system_find_bone(model_component_system*, u16 entity, u64 bone_hash) {
    EXPECT_TRUE(g_env->has_model[entity]) << "joint looked up on a parent without a model";
    auto it = g_env->joints.find({entity, bone_hash});
    // ~0ull stands for a joint the parent's model does not have.
    return it == g_env->joints.end() ? ~0ull : it->second;
}

void model_component_system_get_bone_matrix(model_component_system*, u16 entity, u64 bone, f32 out[16]) {
    EXPECT_TRUE(g_env->has_model[entity]) << "joint matrix read on a parent without a model";
    auto it = g_env->joint_matrices.find(bone);
    // An ASSERT inside a void function returns early, leaving out unwritten.
    ASSERT_NE(it, g_env->joint_matrices.end()) << "joint " << bone << " read past the model's matrices";
    std::memcpy(out, it->second.m, 64);
}

// Collects resource requests; a test clears it before asking.
std::vector<std::pair<std::string, u64>> g_requests;
void render_resource_requests_add_buffer(render_resource_requests*, const char* name, u64 handle) {
    g_requests.emplace_back(name, handle);
}

namespace {

TEST_F(Attach, CreationFillsTheRecordBufferMenuAndCallback) {
    EXPECT_STREQ(record.name.name, "ATTACH_SYSTEM");
    EXPECT_EQ(record.name.hash, hash_of("ATTACH_SYSTEM"));
    u64 n = 0;
    const u16* types = record.get_component_types(&record, &n);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(types[0], 43503);
    EXPECT_NE(record.update, nullptr);
    EXPECT_EQ(record.post_create, nullptr);
    EXPECT_EQ(record.set_enabled, nullptr);
    // transform_ssbo: a storage buffer of one matrix per entity.
    EXPECT_EQ(env.created_buffers,
              std::vector<std::string>{"kind=5 memory=2 size=" + std::to_string(CAPACITY * 64) +
                                       " usage=0 pieces=0"});
    // The relation callback was registered with the attach context as its user pointer.
    EXPECT_EQ(env.relation_user, record.context);
    debug_menu_item_view item{};
    const i32 index = standin_debug_menu_find(menu, "Media/Attach/Debug bones and joints");
    ASSERT_GE(index, 0);
    ASSERT_TRUE(standin_debug_menu_item(menu, (u32)index, &item));
    // The menu item writes straight into the context's debug flag.
    EXPECT_EQ(item.variable, &context()->debug_flag);
    for (u16 e = 0; e < CAPACITY; ++e)
        expect_matrix(world()[e], identity().m);
    g_requests.clear();
    attach_component_system_request_required_resources(&record, nullptr);
    EXPECT_EQ(g_requests, (std::vector<std::pair<std::string, u64>>{{"transform_ssbo", 0xB0F}}));
    attach_component_system_destroy(&record);
    EXPECT_EQ(env.destroyed_buffers, std::vector<u64>{0xB0F});
}

TEST_F(Attach, RootsTakeTheirLocalAndChildrenTheParentProduct) {
    link(2, 1);
    link(3, 2);
    env.local[1] = turn_then_move(10, 0, 0);
    env.local[2] = translate(1, 0, 0);
    env.local[3] = translate(0, 0, 5);
    // Only root 1 is reported; 2 and 3 are refreshed because they are its descendants.
    update({1});
    expect_matrix(world()[1], env.local[1].m);
    // (1, 0, 0) turned to (0, 1, 0), moved by 10 in x.
    expect_translation(world()[2], 10, 1, 0);
    f32 expected[16];
    mat4_multiply(expected, world()[1].m, env.local[2].m);
    expect_matrix(world()[2], expected);
    expect_translation(world()[3], 10, 1, 5);
    // Only 1..3 were refreshed: one upload of that range.
    ASSERT_EQ(env.writes.size(), 1u);
    EXPECT_EQ(env.writes[0].buffer, 0xB0Fu);
    // The offset is id 1 * 64 bytes, and the size covers ids 1 to 3.
    EXPECT_EQ(env.writes[0].offset, 64u);
    EXPECT_EQ(env.writes[0].size, 3u * 64);
    // The upload points into the world array itself rather than at a copy.
    EXPECT_EQ(env.writes[0].data, &world()[1]);

    // A refresh with nothing changed uploads nothing and leaves the matrices.
    env.local[2] = translate(7, 7, 7);
    update({});
    EXPECT_EQ(env.writes.size(), 1u);
    expect_translation(world()[2], 10, 1, 0);
}

TEST_F(Attach, ChildFollowsItsParentsChangeInTheSameUpdate) {
    link(5, 4);
    link(6, 4);
    link(9, 5);
    env.local[5] = translate(1, 0, 0);
    env.local[6] = translate(0, 1, 0);
    env.local[9] = translate(0, 0, 1);
    update({4, 5, 6, 9});
    env.local[4] = translate(100, 0, 0);
    update({4});
    // 5 = 4's (100, 0, 0) + its own (1, 0, 0); 6 and 9 follow the same way.
    expect_translation(world()[5], 101, 0, 0);
    expect_translation(world()[6], 100, 1, 0);
    expect_translation(world()[9], 101, 0, 1);
    ASSERT_EQ(env.writes.size(), 2u);
    // The range 4 to 9 includes 7 and 8, which lie between walked ids without being in the tree.
    EXPECT_EQ(env.writes[1].offset, 4u * 64);
    EXPECT_EQ(env.writes[1].size, 6u * 64); // ids 4 to 9
    // A changed child brings its ancestors up to date first, and with them their subtrees.
    env.local[9] = translate(0, 0, 2);
    update({9});
    // 100 from 4, 1 from 5 and its own new 2 in z.
    expect_translation(world()[9], 101, 0, 2);
    EXPECT_EQ(env.writes[2].offset, 4u * 64);
    EXPECT_EQ(env.writes[2].size, 6u * 64);
}

TEST_F(Attach, BoneModesAgainstHandProducts) {
    link(2, 1);
    env.local[1] = turn_then_move(10, 0, 0);
    env.local[2] = translate(1, 0, 0);
    struct bone_case {
        const char* what;
        world_matrix bone;
        u16 mode;
        f32 x, y, z;
        bool keeps_orientation;
    } cases[] = {
        // Identity bone: the plain parent product.
        {"identity bone, full", identity(), 0, 10, 1, 0, false},
        // (1, 0, 0) + (0, 2, 0) = (1, 2, 0), turned to (-2, 1, 0), moved to (8, 1, 0).
        {"moved bone, full", translate(0, 2, 0), 0, 8, 1, 0, false},
        // (1, 0, 0) turned by the bone to (0, 1, 0), moved to (0, 3, 0), turned to (-3, 0, 0), moved to (7,
        // 0, 0).
        {"turned bone, full", turn_then_move(0, 2, 0), 0, 7, 0, 0, false},
        // The bone's origin (0, 2, 0) lands at (8, 0, 0); the entity adds its own (1, 0, 0) unturned.
        {"turned bone, position only", turn_then_move(0, 2, 0), 1, 9, 0, 0, true},
    };
    // All cases use slot 12 under parent 1; each attach call replaces the previous entry for
    // entity 2.
    env.bone_index[{1, hash_of("hand")}] = 12;
    for (const bone_case& c : cases) {
        SCOPED_TRACE(c.what);
        env.bones[12] = c.bone;
        attach(2, "hand", c.mode);
        // No transform changed, yet 2 is recomputed, because bone followers refresh every update.
        update({});
        expect_translation(world()[2], c.x, c.y, c.z);
        if (c.keeps_orientation) {
            // Position-only mode leaves a pure translation, with no turn from the parent or the
            // bone.
            world_matrix expected = translate(c.x, c.y, c.z);
            expect_matrix(world()[2], expected.m);
        } else {
            f32 lb[16], expected[16];
            // Full mode multiplies as parent * (bone * local).
            mat4_multiply(lb, c.bone.m, env.local[2].m);
            mat4_multiply(expected, world()[1].m, lb);
            expect_matrix(world()[2], expected);
        }
    }
}

TEST_F(Attach, BoneFollowersAreRefreshedEveryUpdate) {
    link(2, 1);
    env.bone_index[{1, hash_of("hand")}] = 3;
    attach(2, "hand", 0);
    update({1});
    // Slot 3 still holds the identity, and the child's local is the identity too, so it sits at
    // the origin.
    expect_translation(world()[2], 0, 0, 0);
    env.bones[3] = translate(0, 0, 4);
    update({});
    expect_translation(world()[2], 0, 0, 4);
    // The follower's parent is brought up to date with it.
    ASSERT_EQ(env.writes.size(), 2u);
    // The upload covers the follower 2 and its parent 1.
    EXPECT_EQ(env.writes[1].offset, 1u * 64);
    EXPECT_EQ(env.writes[1].size, 2u * 64);
}

TEST_F(Attach, OtherModesKeepTheMatrixWhileChildrenFollow) {
    link(2, 1);
    link(3, 2);
    env.local[2] = translate(1, 0, 0);
    env.local[3] = translate(0, 1, 0);
    update({1, 2, 3});
    expect_translation(world()[2], 1, 0, 0);
    env.bone_index[{1, hash_of("hand")}] = 3;
    attach(2, "hand", 7);
    env.local[2] = translate(50, 0, 0);
    env.local[3] = translate(0, 2, 0);
    update({2, 3});
    // In mode 7, 2 keeps its earlier (1, 0, 0) instead of the new local (50, 0, 0).
    expect_translation(world()[2], 1, 0, 0);
    // 3 builds on 2's kept world matrix: (1, 0, 0) + (0, 2, 0).
    expect_translation(world()[3], 1, 2, 0);
}

TEST_F(Attach, JointsOfTheParentsModel) {
    link(2, 1);
    link(3, 1);
    link(4, 6); // 6 has no model
    env.local[1] = translate(10, 0, 0);
    env.local[2] = translate(1, 0, 0);
    env.local[3] = translate(1, 0, 0);
    env.local[4] = translate(1, 0, 0);
    env.has_model[1] = 1;
    env.joints[{1, hash_of("muzzle")}] = 3;
    env.joint_matrices[3] = translate(0, 0, 2);
    attach(2, "muzzle", 0);
    attach(3, "nothing", 0); // unknown joint: the plain parent product, no matrix read
    attach(4, "muzzle", 0);  // parent without a model: the same
    // 6 is reported as a changed root so that its child 4 is walked too.
    update({1, 6});
    // 10 from parent 1, 1 from its own local and 2 in z from joint 3.
    expect_translation(world()[2], 11, 0, 2);
    expect_translation(world()[3], 11, 0, 0);
    // Parent 6 has an identity local, so 4 ends at its own (1, 0, 0).
    expect_translation(world()[4], 1, 0, 0);
    // All three attachments are kept as entries, including the two that did not resolve to a
    // joint.
    EXPECT_EQ(context()->entries.size(), 3u);
    // Joints of static models are not followed every update.
    env.joint_matrices[3] = translate(0, 0, 9);
    update({});
    expect_translation(world()[2], 11, 0, 2);
}

TEST_F(Attach, AnAttachmentTakesEffectAtTheNextUpdate) {
    link(2, 1);
    env.has_model[1] = 1;
    env.joints[{1, hash_of("muzzle")}] = 0;
    env.joint_matrices[0] = translate(0, 3, 0);
    update({1, 2});
    const u64 writes = env.writes.size();
    attach(2, "muzzle", 0);
    // Attaching alone neither recomputes nor uploads.
    expect_translation(world()[2], 0, 0, 0);
    EXPECT_EQ(env.writes.size(), writes);
    update({});
    expect_translation(world()[2], 0, 3, 0);
    // Replacing and removing: one entry at most, then none.
    attach(2, "muzzle", 1);
    EXPECT_EQ(context()->entries.size(), 1u);
    EXPECT_EQ(context()->entries[0].mode, 1);
    // ATTACH_DETACH in place of a bone hash removes the entity's entry.
    attach_component_system_update_entity((attach_component_system*)&record, 2, ATTACH_DETACH, 0);
    EXPECT_TRUE(context()->entries.empty());
    update({});
    expect_translation(world()[2], 0, 0, 0);
    // A detach of an entity without an attachment changes nothing.
    attach_component_system_update_entity((attach_component_system*)&record, 5, ATTACH_DETACH, 0);
    EXPECT_TRUE(context()->entries.empty());
}

TEST_F(Attach, SlotsPastFifteenBitsAreRefused) {
    link(2, 1);
    env.local[1] = translate(5, 0, 0);
    env.bone_index[{1, hash_of("far")}] = 40000;
    env.bone_index[{1, hash_of("edge")}] = 32767;
    // Grows the bone list so that slot 32767 exists.
    env.bones.resize(32768, identity());
    attach(2, "far", 0);
    EXPECT_TRUE(context()->entries.empty());
    // The refusal is counted and no entry is stored.
    EXPECT_EQ(context()->refused, 1u);
    update({1});
    // With the refusal, 2 gets the plain parent product, (5, 0, 0).
    expect_translation(world()[2], 5, 0, 0);
    attach(2, "edge", 0);
    ASSERT_EQ(context()->entries.size(), 1u);
    EXPECT_EQ(context()->entries[0].target, 32767);
    // Bone followers are also kept in a separate list.
    EXPECT_EQ(context()->bone_entries.size(), 1u);
    // Refusing a later attachment drops the earlier one rather than leaving it stale.
    attach(2, "far", 0);
    EXPECT_TRUE(context()->entries.empty());
    EXPECT_TRUE(context()->bone_entries.empty());
}

TEST_F(Attach, RelationChangesQueueTheEntityOnce) {
    link(2, 1);
    env.local[2] = translate(0, 1, 0);
    ASSERT_NE(env.relation_cb, nullptr);
    // Kind 3 queues nothing, so the update below refreshes and uploads nothing.
    env.relation_cb(2, 1, 3, env.relation_user); // other kinds are ignored
    update({});
    EXPECT_TRUE(env.writes.empty());
    env.relation_cb(2, 1, 1, env.relation_user);
    env.relation_cb(2, 1, 2, env.relation_user);
    // Kinds 1 and 2 both queue entity 2, and it is queued only once.
    EXPECT_EQ(context()->relation_queue.size(), 1u);
    update({});
    expect_translation(world()[2], 0, 1, 0);
    EXPECT_TRUE(context()->relation_queue.empty());
    ASSERT_EQ(env.writes.size(), 1u);
    // Ids past the capacity are not queued.
    env.relation_cb(CAPACITY + 3, 0, 1, env.relation_user);
    EXPECT_TRUE(context()->relation_queue.empty());
}

TEST_F(Attach, DestroyingRemovesAttachmentsOfAndToTheEntity) {
    link(2, 1);
    link(3, 1);
    link(4, 2);
    link(5, 8);
    env.bone_index[{1, hash_of("a")}] = 1;
    env.bone_index[{2, hash_of("a")}] = 2;
    env.bone_index[{8, hash_of("a")}] = 3;
    attach(2, "a", 0);
    attach(3, "a", 0);
    attach(4, "a", 0);
    attach(5, "a", 0);
    env.local[5] = translate(0, 0, 6);
    update({5});
    const u16 destroyed[] = {1, 4};
    // Destroying 1 removes the attachments of 2 and 3 to its bones, and 4's own; only 5, attached
    // under 8, remains.
    record.destroy_components(&record, destroyed, 2);
    ASSERT_EQ(context()->entries.size(), 1u);
    EXPECT_EQ(context()->entries[0].entity, 5);
    EXPECT_EQ(context()->bone_entries.size(), 1u);
    // World matrices stay as they were.
    expect_translation(world()[5], 0, 0, 6);
}

TEST_F(Attach, ComponentsSetAttachmentsAndShortOnesAreIgnored) {
    link(7, 1);
    env.bone_index[{1, hash_of("hand")}] = 9;
    env.bones[9] = translate(2, 0, 0);
    attach_component data{};
    data.mode = 0;
    hashed_name_init(&data.bone, "hand");
    // The two entries differ only in their second field; the first record (entity 6) is ignored
    // and the second is accepted.
    component_entry entries[2] = {{ATTACH_COMPONENT_KEY, 71, 0, &data}, {ATTACH_COMPONENT_KEY, 72, 0, &data}};
    component_create_record records[2] = {};
    records[0].entity_id = 6;
    records[0].entries = &entries[0];
    records[0].entry_count = 1;
    records[1].entity_id = 7;
    records[1].entries = &entries[1];
    records[1].entry_count = 1;
    record.create_components(&record, records, 2);
    ASSERT_EQ(context()->entries.size(), 1u);
    EXPECT_EQ(context()->entries[0].entity, 7);
    // The target is the bone slot that bone_index gives for (1, "hand").
    EXPECT_EQ(context()->entries[0].target, 9);
    update({});
    // Slot 9 moves 2 in x, with the parent and local both the identity.
    expect_translation(world()[7], 2, 0, 0);
}

// A tree wider and deeper than the walk looks ahead: every level moves one more unit in x, and
// one update from the root's change reaches all of it, uploaded as one range.
TEST_F(Attach, WholeTreeFromOneChangedRoot) {
    // 1 has children 2..4; each of those three has three children (5..13); each of those three more
    // (14..40).
    u16 next = 2;
    // Three levels of three children per node: 3 + 9 + 27 = 39 children, ids 2 to 40, so next ends
    // at 41.
    std::vector<u16> level{1};
    std::map<u16, int> depth{{1, 0}};
    for (int d = 1; d <= 3; ++d) {
        std::vector<u16> below;
        for (u16 p : level)
            for (int k = 0; k < 3; ++k) {
                link(next, p);
                depth[next] = d;
                below.push_back(next++);
            }
        level = below;
    }
    ASSERT_EQ(next, 41);
    for (u16 e = 1; e <= 40; ++e)
        env.local[e] = translate(1, 0, (f32)e);
    update({1});
    for (u16 e = 1; e <= 40; ++e) {
        SCOPED_TRACE(e);
        // x counts the levels down to e; z is e's own offset, the parents' z added.
        f32 z = 0;
        // Sums the ids up the parent chain until the root's parent 0; for example e = 14 has the
        // chain 14, 5, 2, 1, so z = 22, and at depth 3 its x = 4.
        for (u16 a = e; a != 0; a = env.family[a].parent)
            z += (f32)a;
        expect_translation(world()[e], (f32)depth[e] + 1, 0, z);
    }
    ASSERT_EQ(env.writes.size(), 1u);
    // One upload of ids 1 to 40.
    EXPECT_EQ(env.writes[0].offset, 64u);
    EXPECT_EQ(env.writes[0].size, 40u * 64);
}

TEST_F(Attach, DamagedRingsAndParentLoopsEndTheWalk) {
    // 2's ring never comes back to its first child; 10 and 11 are each other's parent.
    env.family[1].first_child = 2;
    // The next links of both 2 and 3 lead to 3, so the ring never returns to 2.
    env.family[2] = {1, 0, 0, 3, 0};
    env.family[3] = {1, 0, 0, 3, 0};
    env.family[10] = {11, 11, 0, 11, 0};
    env.family[11] = {10, 10, 0, 10, 0};
    env.local[3] = translate(0, 3, 0);
    env.local[10] = translate(1, 0, 0);
    update({1, 10});
    // 3 still gets parent 1's identity times its own (0, 3, 0).
    expect_translation(world()[3], 0, 3, 0);
    // The damaged ring and the parent loop still end in a single upload.
    EXPECT_EQ(env.writes.size(), 1u);
}

// Rings that end in 0 or in an id past the capacity stop there; the upload spans the lowest to the
// highest id walked, whatever order the rings list them in.
TEST_F(Attach, OpenRingsStopAndTheRangeSpansTheWalkedIds) {
    struct ring {
        u16 parent;
        std::vector<u16> children;
        u16 end; // where the last child's ring pointer leads
    };
    const ring rings[] = {
        {20, {30, 5, 27, 9, 12, 25, 8, 26, 11, 29}, 0},
        {12, {40, 3, 45}, CAPACITY + 3},
    };
    for (const ring& r : rings) {
        env.family[r.parent].first_child = r.children[0];
        for (size_t i = 0; i < r.children.size(); ++i) {
            env.family[r.children[i]].parent = r.parent;
            env.family[r.children[i]].next = i + 1 < r.children.size() ? r.children[i + 1] : r.end;
            env.local[r.children[i]] = translate(0, 0, (f32)r.children[i]);
        }
    }
    env.local[20] = translate(1, 0, 0);
    update({20});
    for (const ring& r : rings)
        for (u16 e : r.children) {
            SCOPED_TRACE(e);
            // Children of 12 add 12's z of 12; every child gets root 20's 1 in x.
            const f32 above = r.parent == 12 ? 12.0f : 0.0f;
            expect_translation(world()[e], 1, 0, (f32)e + above);
        }
    ASSERT_EQ(env.writes.size(), 1u);
    // The lowest walked id is 3 and the highest is 45, so 43 matrices are uploaded; 20 falls
    // inside the range.
    EXPECT_EQ(env.writes[0].offset, 3u * 64);
    EXPECT_EQ(env.writes[0].size, (45u - 3 + 1) * 64);
}

TEST_F(Attach, BonesAreDrawnWhenTheItemIsOn) {
    // Bone parents by index; bone 0 is the root.
    const u8 parents[5] = {0, 0, 1, 2, 1};
    env.skeletons.push_back({1, {}, parents, 5, {}});
    // Entity 1's bones start at slot 20, so bone b sits at x = b.
    env.slot_of[1] = 20;
    for (int b = 0; b < 5; ++b)
        env.bones[20 + b] = translate((f32)b, 0, 0);
    env.local[1] = translate(0, 10, 0);
    update({1});
    EXPECT_EQ(env.line_flag, &context()->debug_flag);
    // Lines are reset on each update even with the item off, but none are added.
    EXPECT_EQ(env.resets, 1u);
    EXPECT_TRUE(env.line_calls.empty());

    ASSERT_TRUE(standin_debug_menu_choose(menu, "Media/Attach/Debug bones and joints", 1));
    update({});
    EXPECT_EQ(env.resets, 2u);
    ASSERT_EQ(env.line_calls.size(), 1u);
    const std::vector<debug_line>& lines = env.line_calls[0];
    // 4 lines from bones to their parents plus 3 axis lines for each of the 5 bones gives 19; bone
    // lines come first, at index bone - 1, so the axes start at index 4.
    ASSERT_EQ(lines.size(), 19u);
    // Bone 3 (at x 3) to its parent 2 (at x 2), both moved by the entity's (0, 10, 0).
    const debug_line& bone3 = lines[2];
    EXPECT_FLOAT_EQ(bone3.start.x, 3);
    EXPECT_FLOAT_EQ(bone3.start.y, 10);
    EXPECT_FLOAT_EQ(bone3.end.x, 2);
    EXPECT_EQ(bone3.start_color, 0xFFFFFF00u);
    EXPECT_EQ(bone3.end_color, 0xFFFF0000u);
    // Bone 0's axes: 0.2 along x, y, z from its origin (0, 10, 0).
    const debug_line* axes = &lines[4];
    const u32 colors[3] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u};
    for (int a = 0; a < 3; ++a) {
        EXPECT_FLOAT_EQ(axes[a].start.y, 10);
        // 0.2 is added to the axis's own coordinate of the origin (0, 10, 0).
        const f32 tip[3] = {0.2f, 10.2f, 0.2f};
        // Reads end.x, end.y and end.z as three consecutive floats.
        EXPECT_FLOAT_EQ((&axes[a].end.x)[a], tip[a]);
        EXPECT_EQ(axes[a].start_color, colors[a]);
        EXPECT_EQ(axes[a].end_color, colors[a]);
    }
}

// The marks of refreshed ids change with every update and are cleared only when they run out: over
// many updates (past the point where they run out) a child changed every update follows every
// time, and the change list names each update's refreshed range.
TEST_F(Attach, EveryUpdateRefreshesAndReportsWhatChanged) {
    link(7, 3);
    env.local[7] = translate(0, 1, 0);
    for (u32 frame = 0; frame < 600; ++frame) {
        SCOPED_TRACE(frame);
        env.local[3] = translate((f32)frame, 0, 0);
        // Alternates between a change list with just 3 and one with 7 and 3; either way 7 must
        // follow 3.
        update(frame % 2 == 0 ? std::vector<u16>{3} : std::vector<u16>{7, 3});
        expect_translation(world()[7], (f32)frame, 1, 0);
        const id_change_log* changes = attach_component_system_get_changes((attach_component_system*)&record);
        ASSERT_NE(changes, nullptr);
        // The generation starts at 0 and goes up by one with each update.
        ASSERT_EQ(changes->generation, frame + 1);
        u16 low = 0xFFFF, high = 0;
        // Asks for the range changed since the previous generation; here that is ids 3 to 7.
        ASSERT_TRUE(changes->changed_since(frame, &low, &high));
        EXPECT_EQ(low, 3);
        EXPECT_EQ(high, 7);
        // Stops at the first failing frame instead of repeating the failure for up to 600 frames.
        if (HasFailure()) return;
    }
}

} // namespace
