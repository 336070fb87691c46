// The image module, headless: image_save writes a real PNG (8-bit RGBA) so screenshots can be
// looked at; the other functions stay trivial.
#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "api/outside_types.h"
#include "km_sys/text.h"
#include "km_sys/types.h"
#include "standin/common/summary_line.h"

namespace {

struct image_standin {
    std::mutex mutex;
    u64 saved = 0;
    u64 failed = 0;
    std::string last_path;
    ~image_standin() {
        // The path of the last saved image in quotes (it may hold spaces), empty when none was saved;
        // its control bytes escaped, as every message shows a path.
        std::string shown(last_path.size() * 4 + 4, '\0');
        sys_strshow(last_path.c_str(), last_path.size(), shown.data());
        standin_summary_line("STANDIN image: saved=%llu failed=%llu path=\"%s\"\n", (unsigned long long)saved,
                             (unsigned long long)failed, shown.c_str());
    }
};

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

bool write_png(const char* path, const u8* pixels, u32 width, u32 height) {
    FILE* file = std::fopen(path, "wb");
    if (file == nullptr) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_failed, png_warned);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (png == nullptr || info == nullptr) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        std::fclose(file);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        const int error = errno; // closing the file may set its own
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        errno = error;
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (u32 y = 0; y < height; ++y)
        png_write_row(png, (png_const_bytep)(pixels + (u64)y * width * 4));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0;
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

KM_EXPORT u64 standin_image_saved_count() {
    std::lock_guard<std::mutex> lock(standin().mutex);
    return standin().saved;
}

KM_EXPORT u64 standin_image_failed_count() {
    std::lock_guard<std::mutex> lock(standin().mutex);
    return standin().failed;
}
