// The image module, headless: image_save writes a real PNG (8-bit RGBA) so screenshots can be
// looked at; the other functions stay trivial.
#include <dirent.h>
#include <png.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "api/outside_types.h"
#include "km_sys/no_throw.h"
#include "km_sys/replace/file_replace.h"
#include "km_sys/text.h"
#include "km_sys/thread.h"
#include "km_sys/types.h"
#include "standin/common/summary_line.h"

namespace {

// An image saved: its folder (with its '/', empty for the current one) and its name as the caller
// gave them, and which file it is. The caller may give it another name in that folder once saved
// (a screenshot is written under a name of its own first), so it is looked for by its file, whose
// stamp (size and modification time, which a rename leaves) tells it from another file given the
// number of one removed.
struct saved_image {
    std::string folder;
    std::string name;
    km_set_record_file file;
};

struct image_standin;
bool print_summary(image_standin& s, bool at_bound);

struct image_standin {
    std::mutex mutex;
    std::vector<saved_image> saved;
    u64 failed = 0;
    ~image_standin() { print_summary(*this, false); }
};

bool file_at(const std::string& path, km_set_record_file* file) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    *file = km_set_record_file_of(st);
    return true;
}

// Gives each file of `wanted` the name it has in `folder`, where one has it.
void name_files(const std::string& folder, std::map<km_set_record_file, std::string>* wanted) {
    DIR* listing = opendir(folder.empty() ? "." : folder.c_str());
    if (listing == nullptr) return;
    while (const dirent* entry = readdir(listing)) {
        km_set_record_file file;
        if (!file_at(folder + entry->d_name, &file)) continue;
        const auto found = wanted->find(file);
        if (found != wanted->end()) found->second = entry->d_name;
    }
    closedir(listing);
}

// The saved images as they are now: how many are still in their folders, under the name they were
// saved under or another, and the path of the last of them (empty when none is).
struct saved_now {
    u64 count = 0;
    std::string last_path;
};
saved_now look_for_saved(const std::vector<saved_image>& images) {
    std::vector<std::string> paths(images.size());
    // The images no longer under their own names, by folder: each folder is read once.
    std::map<std::string, std::map<km_set_record_file, std::string>> moved;
    for (size_t i = 0; i < images.size(); ++i) {
        km_set_record_file file;
        paths[i] = images[i].folder + images[i].name;
        if (file_at(paths[i], &file) && file == images[i].file) continue;
        paths[i].clear();
        moved[images[i].folder][images[i].file];
    }
    for (auto& [folder, files] : moved)
        name_files(folder, &files);
    saved_now out;
    for (size_t i = 0; i < images.size(); ++i) {
        if (paths[i].empty()) {
            const std::string& name = moved[images[i].folder][images[i].file];
            if (name.empty()) continue;
            paths[i] = images[i].folder + name;
        }
        out.count++;
        out.last_path = paths[i];
    }
    return out;
}

// The images saved that are still there, and the path of the last one in quotes (it may hold
// spaces), empty when none is; its control bytes escaped, as every message shows a path.
bool print_summary(image_standin& s, bool at_bound) {
    const standin_summary_lock lock(s.mutex, at_bound);
    if (!lock.held()) return false;
    // Without memory to look, the line says what it can: no image it can name.
    const saved_now now = sys_call_or("image summary", saved_now{}, [&] { return look_for_saved(s.saved); });
    std::string shown(now.last_path.size() * 4 + 4, '\0');
    sys_strshow(now.last_path.c_str(), now.last_path.size(), shown.data());
    standin_summary_line("STANDIN image: saved=%llu failed=%llu path=\"%s\"\n", (unsigned long long)now.count,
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

// Runs `body`: memory that runs out in it (an exception, which must not leave the module) fails
// it, with errno ENOMEM, and is said in the log.
template <class Body> bool without_throwing(Body&& body) {
    bool threw = true;
    const bool ok = sys_call_or("image_save", false, [&] {
        const bool done = body();
        threw = false;
        return done;
    });
    if (threw) errno = ENOMEM;
    return ok;
}

void write_piece(png_structp png, png_bytep bytes, png_size_t size) {
    png_out* out = (png_out*)png_get_io_ptr(png);
    if (out->pause_ms != 0 && out->pieces++ != 0) threadlocal_sleep((i32)out->pause_ms);
    // Nothing may be thrown through libpng: its failure jumps back to the encoder instead.
    const bool ok = without_throwing([&] {
        return km_file_replace_write(&out->file, bytes, size) &&
               (out->pause_ms == 0 || km_file_replace_flush(&out->file));
    });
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

// Writes the image to `path`; which file it became goes to `file`.
bool write_png(const char* path, const u8* pixels, u32 width, u32 height, km_set_record_file* file) {
    png_out out;
    out.pause_ms = write_pause_ms();
    // The folder is the caller's: none is made.
    if (!km_file_replace_open(&out.file, path, false)) return false;
    // Its bytes written out before it is looked at: the commit changes no more than its name.
    struct stat st;
    if (!encode_png(&out, pixels, width, height) || !km_file_replace_flush(&out.file) ||
        fstat(out.file.fd, &st) != 0) {
        km_file_replace_abandon(&out.file); // keeps errno
        return false;
    }
    *file = km_set_record_file_of(st);
    return km_file_replace_commit(&out.file);
}

// The save, counted; false with errno when it fails.
bool save(const image_description* image, const char* path) {
    if (image == nullptr || path == nullptr || image->pixels == nullptr) return false;
    const u32 width = image->words[1];
    const u32 height = image->words[2];
    const u64 needed = (u64)width * height * 4;
    if (image->words[0] != 3 || width == 0 || height == 0 || image->byte_count < needed) return false;
    // Made before the file is written: once it is there, only the count may fail.
    saved_image saved;
    const char* slash = std::strrchr(path, '/');
    const size_t folder = slash != nullptr ? (size_t)(slash + 1 - path) : 0;
    saved.folder.assign(path, folder);
    saved.name.assign(path + folder);
    {
        std::lock_guard<std::mutex> lock(standin().mutex);
        standin().saved.reserve(standin().saved.size() + 1);
    }
    if (!write_png(path, image->pixels, width, height, &saved.file)) return false;
    std::lock_guard<std::mutex> lock(standin().mutex);
    standin().saved.push_back(std::move(saved));
    return true;
}

} // namespace

// The description: u32 format 3, width, height, ...; the pixels and their byte count. Only
// four-byte pixels that cover width x height are written.
KM_EXPORT bool image_save(const image_description* image, const char* path) {
    errno = 0;
    const bool ok = without_throwing([&] { return save(image, path); });
    const int error = errno; // what the caller reads of a failed save
    if (!ok) {
        std::lock_guard<std::mutex> lock(standin().mutex);
        standin().failed++;
    }
    errno = error;
    return ok;
}

KM_EXPORT const char* standin_summary_at_bound() {
    return print_summary(standin(), true) ? nullptr : "image";
}

// The images saved that are still in their folders, under any name.
KM_EXPORT u64 standin_image_saved_count() {
    std::lock_guard<std::mutex> lock(standin().mutex);
    return sys_call_or("standin_image_saved_count", saved_now{},
                       [] { return look_for_saved(standin().saved); })
        .count;
}

KM_EXPORT u64 standin_image_failed_count() {
    std::lock_guard<std::mutex> lock(standin().mutex);
    return standin().failed;
}
