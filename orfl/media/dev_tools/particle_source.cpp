// The particle type as a source file of the game's data build: one element of an array framed by
// the archive build macros. Written to a temporary file beside the target and renamed over it, so
// a failed save leaves the previous file as it was.
#include <cstdarg>
#include <cstring>
#include <string>

#include "api/outside_api.h"
#include "core/command_option.h"
#include "km_sys/filesystem.h"
#include "km_sys/replace/file_replace.h"
#include "km_sys/format.h"
#include "km_sys/print.h"
#include "km_sys/text.h"
#include "orfl/media/property/media_property_part.h"
#include "api/outside_api.h"
#include "orfl/media/dev_tools/particle_editor.h"

namespace {

// One formatted piece must fit in this buffer. A longer piece fails the whole save rather than
// being written cut short.
constexpr u64 PIECE_CAPACITY = 8192;
constexpr u64 PATH_CAPACITY = FILESYSTEM_PATH_SIZE;
constexpr u32 CURVE_POINTS = 32;

// Written byte for byte before the array element, with the trailing open brace of types[] left for
// the element to follow.
const char PROLOGUE[] =
    "\n"
    "#include \"gfxdefines.h\"\n"
    "#include <ozk/ozk_build_rule.h>\n"
    "\n"
    "using namespace kilnmark;\n"
    "\n"
    "// _tag -> emitter name\n"
    "// TEXTURES:\n"
    "// _textures -> Up to 4 textures\n"
    "// NOTE: For each texture assigned, make sure they have correct scale, speed and angle set, because all "
    "values will be used\n"
    "// _name -> name of texture\n"
    "// _speed -> scroll speed of texture\n"
    "// _scale -> scale of texture\n"
    "// _angle -> angle of texture, starts at \"12\" (up) and goes clockwise\n"
    "//\n"
    "// PARTICLES:\n"
    "// NOTE: particle_param has the format particle_param( type, min, max )\n"
    "// _life_in_seconds -> particle life\n"
    "// particle_param: velocity -> sets min/max velocity\n"
    "// acceleration -> sets acceleration\n"
    "// particle_param: size -> sets min/max size\n"
    "// particle_param: spread -> sets min/max spread (use degrees_to_radians). Point emitters are "
    "unaffected\n"
    "// particle_param: rotation -> sets min/max start rotation (use degrees_to_radians)\n"
    "// particle_param: rotation_velocity -> sets min/max rotation velocity (use degrees_to_radians)\n"
    "// rotation_acceleration -> sets rotation acceleration (use degrees_to_radians)\n"
    "//\n"
    "\n"
    "OZK_COMPILE_DATA_PROLOGUE\n"
    "\n"
    "particle_system_type_init types[] = {\n";
// Pins the prologue's length, so any edit to its text must update this count as well.
static_assert(sizeof(PROLOGUE) - 1 == 1139);

const char EPILOGUE[] = "};\n\nOZK_COMPILE_DATA_ADD( types, km::arr_len( types ), sizeof( types ) "
                        ");\n\nOZK_COMPILE_DATA_EPILOGUE\n";
static_assert(sizeof(EPILOGUE) - 1 == 101);

// A text field of the module read within its bytes and written as the inside of a C++ string
// literal.
std::string literal(const char* field, u64 capacity) {
    // Quote and backslash get a backslash. Control bytes and 0x7F become three-digit octal
    // escapes, which keeps a following digit from joining the escape. Bytes from 0x80 up pass
    // through as they are.
    std::string out;
    // Stops at the capacity even if no terminator is found within the field.
    for (u64 i = 0; i < capacity && field[i] != 0; ++i) {
        const unsigned char c = (unsigned char)field[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c < 0x20 || c == 0x7F) {
            // Example: a tab (9) becomes \011, since 9 >> 6 is 0, (9 >> 3) & 7 is 1 and 9 & 7 is
            // 1.
            const char octal[4] = {'\\', (char)('0' + (c >> 6)), (char)('0' + ((c >> 3) & 7)),
                                   (char)('0' + (c & 7))};
            out.append(octal, 4);
        } else {
            out += (char)c;
        }
    }
    return out;
}

// Pieces go to the temporary file; the first failure is kept and stops further writes.
struct source_file {
    km_file_replace file;
    // Once set, it turns every later raw and piece call into a no-op, so callers need not check
    // after each write.
    const char* failure = nullptr;

    void raw(const char* bytes, u64 size) {
        if (failure == nullptr && !km_file_replace_write(&file, bytes, size)) failure = "a write failed";
    }
    void piece(const char* format, ...) {
        if (failure != nullptr) return;
        char buffer[PIECE_CAPACITY];
        va_list args;
        va_start(args, format);
        // A length equal to the buffer size or more means the formatted text did not fit.
        const u64 length = sys_vsnprintf(buffer, sizeof(buffer), format, args);
        va_end(args);
        // A piece that fills the buffer may have been cut: the file would not compile.
        if (length >= sizeof(buffer)) {
            failure = "a piece does not fit 8192 bytes";
            return;
        }
        raw(buffer, length);
    }
    // The count is clamped to 32 points, as the editor does when reading, and only points below
    // the count are written.
    void curve(const particle_curve& c) {
        const u32 count = c.count < CURVE_POINTS ? c.count : CURVE_POINTS;
        piece("        ._count = %u,\n        ._points = {\n", count);
        for (u32 i = 0; i < count; ++i)
            piece("          vec2( %f, %f ),\n", (f64)c.points[i][0], (f64)c.points[i][1]);
        // The closing brace has no line break, so the caller's next piece continues on the same
        // line.
        piece("        },");
    }
};

f32 params_f32(const u8* params, u64 offset) {
    f32 v;
    std::memcpy(&v, params + offset, sizeof(v));
    return v;
}
u32 params_u32(const u8* params, u64 offset) {
    u32 v;
    std::memcpy(&v, params + offset, sizeof(v));
    return v;
}
// Minimum, then minimum + extra summed in f32.
f64 range_end(const u8* params, u64 min_offset) {
    // Summed in f32 before widening, matching the upper end the editor reports for an extra field.
    return (f64)(params_f32(params, min_offset) + params_f32(params, min_offset + 4));
}

// The header comes first, then the params. Every value is read from the header copy and the params
// block passed in.
void write_element(source_file* out, const particle_type_header& h, const u8* params) {
    out->piece(
        "  {\n    ._header = {\n      ._tag = \"%s\",\n      ._color_tint = \"%s\",\n      ._textures = {\n",
        literal(h.name.name, sizeof(h.name.name)).c_str(),
        literal(h.color_tint, sizeof(h.color_tint)).c_str());
    for (const particle_texture& t : h.textures) {
        // Textures are written only up to the first one with an empty name; any texture after that
        // gap is left out.
        if (t.name[0] == 0) break;
        out->piece(
            "        {\n          ._name  = \"%s\",\n          ._speed = %f,\n          ._angle = %f,\n"
            "          ._scale = %f,\n          ._flag  = %u,\n        },\n",
            literal(t.name, sizeof(t.name)).c_str(), (f64)t.speed, (f64)t.angle, (f64)t.scale, t.flags);
    }
    out->piece("      },\n      ._forces = {\n");
    // All four forces are written, whether or not they are in use.
    for (const particle_force& f : h.forces)
        out->piece("        {\n          ._type = %u,\n          ._strength = %f,\n          ._value0 = %f,\n"
                   "          ._value1 = %f,\n          ._value2 = %f,\n        },\n",
                   f.type, (f64)f.strength, (f64)f.value[0], (f64)f.value[1], (f64)f.value[2]);
    // The curves are written in the order alpha, emission, size.
    out->piece("      },\n      ._alpha = {\n");
    out->curve(h.alpha);
    out->piece("      },\n      ._emission = {\n");
    out->curve(h.emission);
    out->piece("      },\n      ._size = {\n");
    out->curve(h.size);
    out->piece("\n      },\n    },\n");
    const u8* p = params;
    // The format's %u and %f markers must match the argument list in order. Each particle_param
    // receives the minimum and then minimum + extra.
    out->piece(
        "    ._type = {\n      ._emitter_type = %u,\n      ._emitter_value0 = %f,\n"
        "      ._emitter_value1 = %f,\n      ._emitter_value2 = %f,\n      ._emitter_life = %f,\n"
        "      ._flag = %u,\n      particle_param( life_in_seconds, %f, %f ),\n"
        "      ._particles_per_second = %f,\n      ._spawn_cull_distance = %f,\n"
        "      particle_param( size, %f, %f ),\n      particle_param( velocity, %f, %f ),\n"
        "      ._velocity_damping = %f,\n      particle_param( rotation, %f, %f ),\n"
        "      particle_param( rotation_velocity, %f, %f ),\n      ._rotation_velocity_damping = %f,\n"
        "      particle_param( spread, %f, %f ),\n    },\n  },\n",
        params_u32(p, PARTICLE_PARAMS_EMITTER_TYPE), (f64)params_f32(p, PARTICLE_PARAMS_EMITTER_VALUE0),
        (f64)params_f32(p, PARTICLE_PARAMS_EMITTER_VALUE0 + 4),
        (f64)params_f32(p, PARTICLE_PARAMS_EMITTER_VALUE0 + 8),
        (f64)params_f32(p, PARTICLE_PARAMS_EMITTER_LIFE), params_u32(p, PARTICLE_PARAMS_FLAGS),
        (f64)params_f32(p, PARTICLE_PARAMS_LIFE_MIN), range_end(p, PARTICLE_PARAMS_LIFE_MIN),
        (f64)params_f32(p, PARTICLE_PARAMS_PER_SECOND), (f64)params_f32(p, PARTICLE_PARAMS_CULL_DISTANCE),
        (f64)params_f32(p, PARTICLE_PARAMS_SIZE_MIN), range_end(p, PARTICLE_PARAMS_SIZE_MIN),
        (f64)params_f32(p, PARTICLE_PARAMS_VELOCITY_MIN), range_end(p, PARTICLE_PARAMS_VELOCITY_MIN),
        (f64)params_f32(p, PARTICLE_PARAMS_VELOCITY_DAMPING),
        (f64)params_f32(p, PARTICLE_PARAMS_ROTATION_MIN), range_end(p, PARTICLE_PARAMS_ROTATION_MIN),
        (f64)params_f32(p, PARTICLE_PARAMS_ROTATION_VELOCITY_MIN),
        range_end(p, PARTICLE_PARAMS_ROTATION_VELOCITY_MIN),
        (f64)params_f32(p, PARTICLE_PARAMS_ROTATION_VELOCITY_DAMPING),
        (f64)params_f32(p, PARTICLE_PARAMS_SPREAD_MIN), range_end(p, PARTICLE_PARAMS_SPREAD_MIN));
}

// A type name that would lead the file out of its folder, or names no file, is refused.
bool safe_file_name(const char* name) {
    // Refuses an empty name, any slash or backslash, and any "..", even inside a name such as
    // "a..b".
    return name[0] != 0 && std::strchr(name, '/') == nullptr && std::strchr(name, '\\') == nullptr &&
           std::strstr(name, "..") == nullptr;
}

// The target path, absolute or relative to the working folder as the option gives it; null, or
// why there is none.
const char* target_path(const char* name, char* path) {
    command_option_handle handle;
    // With the option set, the file goes under <path>/particle, and backslashes are turned into
    // slashes. Otherwise it goes in the home folder.
    command_option_find(&handle, "game-dev-data-path");
    const char* data_path = nullptr;
    u64 length;
    if (handle.option != nullptr && command_option_try_get_string(&handle, &data_path) &&
        data_path != nullptr) {
        // A count equal to the capacity or more means the path was cut, so it is refused rather
        // than used.
        length = sys_snprintf(path, PATH_CAPACITY, "%s/particle/%s.data.cpp", data_path, name);
        if (length >= PATH_CAPACITY) return "is too long";
        path[length] = 0;
        sys_strreplace(path, '\\', '/');
        return nullptr;
    }
    char home[PATH_CAPACITY];
    // The home query returns 0 when the home folder is unknown and a negative value when the path
    // does not fit the buffer.
    const i32 home_length = filesystem_get_home_path(home, sizeof(home));
    if (home_length == 0) return "needs the home folder, which is unknown";
    if (home_length < 0) return "is too long";
    length = sys_snprintf(path, PATH_CAPACITY, "%s%s%s.data.cpp", home,
                          home[home_length - 1] == '/' ? "" : "/", name);
    if (length >= PATH_CAPACITY) return "is too long";
    path[length] = 0;
    return nullptr;
}

} // namespace

// Needs a selected type with a usable name. It writes the module's current data for that type, not
// editor->header. A true result means the target was replaced whole.
bool particle_editor_write_source(particle_editor_state* editor) {
    if (editor == nullptr) return false;
    const char* name = editor->tag.name;
    // Requires a terminator inside tag.name; the log line prints at most 55 of its bytes.
    if (strnlen(name, sizeof(editor->tag.name)) == sizeof(editor->tag.name) || !safe_file_name(name)) {
        sys_printf("particle editor: the type name \"%.55s\" names no source file; nothing saved\n", name);
        return false;
    }
    // The extra zeroed byte keeps the path terminated even when it fills PATH_CAPACITY.
    char path[PATH_CAPACITY + 1] = {};
    if (const char* failure = target_path(name, path)) {
        sys_printf("particle editor: the source path for \"%s\" %s; nothing saved\n", name, failure);
        return false;
    }
    source_file out;
    if (!km_file_replace_open(&out.file, path)) {
        sys_printf("particle editor: cannot create a file beside \"%s\"; nothing saved\n", path);
        return false;
    }
    // The prologue and the epilogue are always written, so if no type matches, the file holds an
    // empty array.
    out.raw(PROLOGUE, sizeof(PROLOGUE) - 1);
    const void* headers = nullptr;
    const void* params = nullptr;
    u64 stride = 0, count = 0;
    particle_component_system* system = editor->context != nullptr ? editor->context->particles : nullptr;
    if (system != nullptr && g_entity_api.particle_component_system_get_types != nullptr)
        g_entity_api.particle_component_system_get_types(system, &headers, &params, &stride, &count);
    for (u64 i = 0; headers != nullptr && i < count; ++i) {
        particle_type_header header;
        std::memcpy(&header, (const u8*)headers + i * PARTICLE_HEADER_SIZE, sizeof(header));
        // The type is matched by the tag's hash, as taken from the header when the type was
        // selected.
        if (header.name.hash != editor->tag.hash) continue;
        // Params the module holds beyond what it hands out read as zero.
        u8 block[PARTICLE_PARAMS_END] = {};
        // At most PARTICLE_PARAMS_END bytes are copied, so every offset that write_element reads
        // stays inside the block.
        if (params != nullptr)
            std::memcpy(block, (const u8*)params + i * stride,
                        stride < sizeof(block) ? stride : sizeof(block));
        write_element(&out, header, block);
        // Only the first type with a matching hash is written.
        break;
    }
    out.raw(EPILOGUE, sizeof(EPILOGUE) - 1);
    // After any failure the temporary file is dropped and the old target stays. Otherwise the
    // commit replaces it, and a failed commit is reported the same way.
    if (out.failure != nullptr)
        km_file_replace_abandon(&out.file);
    else if (!km_file_replace_commit(&out.file))
        out.failure = "the file could not be written out or renamed over the old one";
    if (out.failure != nullptr) {
        sys_printf("particle editor: %s; \"%s\" is left as it was\n", out.failure, path);
        return false;
    }
    return true;
}
