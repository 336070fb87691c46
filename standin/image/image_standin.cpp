// The image module, headless: image_save writes a real PNG (8-bit RGBA) so screenshots can be
// looked at; the other functions stay trivial.
#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "api/outside_types.h"
#include "km_sys/replace/file_replace.h"
#include "km_sys/text.h"
#include "km_sys/thread.h"
#include "km_sys/types.h"
#include "standin/common/summary_line.h"

namespace {

struct image_standin;
bool print_summary(image_standin& s, bool at_bound);

struct image_standin {
    std::mutex mutex;
    u64 saved = 0;
    u64 failed = 0;
    std::string last_path;
    ~image_standin() { print_summary(*this, false); }
};

// The path of the last saved image in quotes (it may hold spaces), empty when none was saved; its
// control bytes escaped, as every message shows a path.
bool print_summary(image_standin& s, bool at_bound) {
    const standin_summary_lock lock(s.mutex, at_bound);
    if (!lock.held()) return false;
    std::string shown(s.last_path.size() * 4 + 4, '\0');
    sys_strshow(s.last_path.c_str(), s.last_path.size(), shown.data());
    standin_summary_line("STANDIN image: saved=%llu failed=%llu path=\"%s\"\n", (unsigned long long)s.saved,
                         (unsigned long long)s.failed, shown.c_str());
    return true;
}

image_standin& standin() {
    static image_standin s;
    return s;
}

// Made as the module loads, so the summary line is printed at exit even when nothing was called.
[[maybe_unused]] const bool g_summary_at_exit = (standin(), true);

// libpng's own handlers print to standard error. A failed save is the caller's to say, with the
// system's reason that the failing write left in errno, so nothing is printed here.
[[noreturn]] void png_failed(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}
void png_warned(png_structp, png_const_charp) {}

// The file the image goes to: written whole beside its name and then given it, so a run cut
// mid-write never leaves part of an image under the name.
struct png_out {
    km_file_replace file;
    // STANDIN_IMAGE_WRITE_PAUSE_MS (a test hook, as a slow disk): each piece of the file is
    // written out on its own, the first at once, each other that many milliseconds after the one
    // before.
    u64 pause_ms = 0;
    u64 pieces = 0;
};

void write_piece(png_structp png, png_bytep bytes, png_size_t size) {
    png_out* out = (png_out*)png_get_io_ptr(png);
    if (out->pause_ms != 0 && out->pieces++ != 0) threadlocal_sleep((i32)out->pause_ms);
    const bool ok = km_file_replace_write(&out->file, bytes, size) &&
                    (out->pause_ms == 0 || km_file_replace_flush(&out->file));
    if (!ok) png_error(png, "write failed");
}

void flush_nothing(png_structp) {}

// Encodes the image into `out`; false, with errno, when libpng or a write fails. The replace lives
// in the caller's frame: libpng's failure jumps back here past no destructor.
bool encode_png(png_out* out, const u8* pixels, u32 width, u32 height) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_failed, png_warned);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (png == nullptr || info == nullptr) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        const int error = errno;
        png_destroy_write_struct(&png, &info);
        errno = error;
        return false;
    }
    png_set_write_fn(png, out, write_piece, flush_nothing);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (u32 y = 0; y < height; ++y)
        png_write_row(png, (png_const_bytep)(pixels + (u64)y * width * 4));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

u64 write_pause_ms() {
    const char* text = std::getenv("STANDIN_IMAGE_WRITE_PAUSE_MS");
    if (text == nullptr || *text == 0) return 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    // A sleep takes an int of milliseconds.
    return *end == 0 && value <= 0x7FFFFFFF ? (u64)value : 0;
}

bool write_png(const char* path, const u8* pixels, u32 width, u32 height) {
    png_out out;
    out.pause_ms = write_pause_ms();
    // The folder is the caller's: none is made.
    if (!km_file_replace_open(&out.file, path, false)) return false;
    if (!encode_png(&out, pixels, width, height)) {
        km_file_replace_abandon(&out.file); // keeps errno
        return false;
    }
    return km_file_replace_commit(&out.file);
}

} // namespace

// The description: u32 format 3, width, height, ...; the pixels and their byte count. Only
// four-byte pixels that cover width x height are written.
KM_EXPORT bool image_save(const image_description* image, const char* path) {
    bool ok = false;
    if (image != nullptr && path != nullptr && image->pixels != nullptr) {
        const u32 width = image->words[1];
        const u32 height = image->words[2];
        const u64 needed = (u64)width * height * 4;
        if (image->words[0] == 3 && width != 0 && height != 0 && image->byte_count >= needed) {
            ok = write_png(path, image->pixels, width, height);
        }
    }
    const int error = errno; // what the caller reads of a failed save
    {
        std::lock_guard<std::mutex> lock(standin().mutex);
        if (ok) {
            standin().saved++;
            standin().last_path = path;
        } else {
            standin().failed++;
        }
    }
    errno = error;
    return ok;
}

KM_EXPORT const char* standin_summary_at_bound() {
    return print_summary(standin(), true) ? nullptr : "image";
}

KM_EXPORT u64 standin_image_saved_count() {
    std::lock_guard<std::mutex> lock(standin().mutex);
    return standin().saved;
}

KM_EXPORT u64 standin_image_failed_count() {
    std::lock_guard<std::mutex> lock(standin().mutex);
    return standin().failed;
}
