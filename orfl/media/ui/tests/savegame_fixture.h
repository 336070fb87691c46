// The save browser's world for tests and the benchmark: the ozk, localization, texture and game
// stand-ins loaded beside the program and bound as playfront binds them, a temporary home with a
// save folder, and a media state holding what the save browser reads (the game core record with
// its localization manager, the main handle, the texture manager).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "api/outside_api.h"
#include "core/tests/support/testkit.h"
#include "facilitator/facilitator.h"
#include "km_sys/filesystem.h"
#include "km_sys/shared.h"
#include "orfl/media/gamegfx/media_state.h"
#include "api/outside_api.h"
#include "orfl/media/ui/savegame.h"
#include "standin/game/game_saves.h"
#include "standin/localization/localization_hooks.h"
#include "standin/texture/texture_hooks.h"

class savegame_world {
  public:
    // False when a stand-in is missing beside the program.
    bool open() {
        // The four global API tables are copied before anything can rebind them, so close restores
        // them even when open stops early.
        saved_ozk_ = g_ozk_api;
        saved_localization_ = g_localization_api;
        saved_texture_ = g_texture_api;
        saved_main_ = g_main_api;
        ozk_ = shared_shared_create("ozk", true, nullptr);
        localization_ = shared_shared_create("localization", true, nullptr);
        texture_ = shared_shared_create("texture", true, nullptr);
        game_ = shared_shared_create("game", true, nullptr);
        if (ozk_ == nullptr || localization_ == nullptr || texture_ == nullptr || game_ == nullptr)
            return false;
        initialize_pointers_ozk(ozk_);
        initialize_pointers_localization(localization_);
        initialize_pointers_texture(texture_);
        initialize_pointers_main(game_);
        write_save_ =
            (standin_game_write_save_fn*)shared_shared_load_function(game_, "standin_game_write_save");
        set_text_ = (standin_localization_set_text_fn*)shared_shared_load_function(
            localization_, "standin_localization_set_text");
        texture_counts_ = (standin_texture_counts_get_fn*)shared_shared_load_function(
            texture_, "standin_texture_counts_get");
        texture_from_data_ =
            (standin_texture_from_data_fn*)shared_shared_load_function(texture_, "standin_texture_from_data");
        if (write_save_ == nullptr || set_text_ == nullptr || texture_counts_ == nullptr ||
            texture_from_data_ == nullptr)
            return false;

        // The save folder is built from the home that the filesystem layer reports back, not from
        // home_.path(). The directories are then created, so the folder exists before any save is
        // written.
        filesystem_set_home_path(home_.path().c_str());
        char home[2048];
        filesystem_get_home_path(home, sizeof(home));
        save_folder_ = std::string(home) + "save/";
        filesystem_create_directories_in_path(save_folder_.c_str());

        core_.localization = g_localization_api.localization_localization_manager_create(nullptr);
        gfx_.config = &core_;
        state_ = (media_state*)std::calloc(1, sizeof(media_state));
        state_->gfx = &gfx_;
        state_->main_handle = &main_;
        state_->preview_texture_name = SAVEGAME_PREVIEW_NAMES[0];
        state_->texture_manager_handle = g_texture_api.texture_texture_manager_create(nullptr);
        return true;
    }
    void close() {
        if (state_ != nullptr) {
            savegame_list_release(state_);
            g_texture_api.texture_texture_manager_destroy(state_->texture_manager_handle);
            std::free(state_);
            state_ = nullptr;
        }
        if (core_.localization != nullptr)
            g_localization_api.localization_localization_manager_destroy(core_.localization);
        core_.localization = nullptr;
        filesystem_set_home_path(nullptr);
        g_ozk_api = saved_ozk_;
        g_localization_api = saved_localization_;
        g_texture_api = saved_texture_;
        g_main_api = saved_main_;
        for (shared_shared** m : {&game_, &texture_, &localization_, &ozk_}) {
            if (*m != nullptr) shared_shared_destroy(*m);
            *m = nullptr;
        }
    }

    // A save named `name` in the save folder, written by the game stand-in.
    bool write_save(const std::string& name, const standin_game_save& save) const {
        return write_save_(path_of(name).c_str(), &save) != 0;
    }
    // For example, with the folder "<home>/save/", the name "a" gives "<home>/save/a.2.save".
    std::string path_of(const std::string& name) const { return save_folder_ + name + ".2.save"; }
    // Sets a file's modification time to the given second (UTC seconds since 1970).
    static bool set_time(const std::string& path, i64 seconds) {
        // Sets both the access and the modification time to the same second. AT_FDCWD makes a
        // relative path resolve against the working directory.
        const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
    }

    media_state* state() const { return state_; }
    const std::string& save_folder() const { return save_folder_; }
    localization_manager* localization() const { return core_.localization; }
    void set_text(const char* key, const char* text) const { set_text_(core_.localization, key, text); }
    standin_texture_counts texture_counts() const {
        standin_texture_counts c{};
        texture_counts_(state_->texture_manager_handle, &c);
        return c;
    }
    standin_texture_from_data_fn* texture_from_data() const { return texture_from_data_; }
    const std::string& home() const { return home_.path(); }

  private:
    // The temporary home is a member, so it exists for the object's whole life and outlasts close.
    testkit::temp_dir home_{"km_saves"};
    std::string save_folder_;
    facilitator_gamecore core_{};
    gfx_context gfx_{};
    int main_ = 0;
    media_state* state_ = nullptr;
    shared_shared *ozk_ = nullptr, *localization_ = nullptr, *texture_ = nullptr, *game_ = nullptr;
    standin_game_write_save_fn* write_save_ = nullptr;
    standin_localization_set_text_fn* set_text_ = nullptr;
    standin_texture_counts_get_fn* texture_counts_ = nullptr;
    standin_texture_from_data_fn* texture_from_data_ = nullptr;
    ozk_api saved_ozk_{};
    localization_api saved_localization_{};
    texture_api saved_texture_{};
    main_api saved_main_{};
};
