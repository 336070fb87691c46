// The presentation's own command options; the value each reader assumes when one is not given is in
// base/option_defaults.h.
#pragma once

#include "core/command_option.h"
#include "orfl/media/base/gamegfx_support.h"
#include "orfl/media/base/option_defaults.h"

#define PLAYFRONT_OPTION_FILE "orfl/media/gamegfx"

extern command_option_handle playfront_option_outliner_size_x;
extern command_option_handle playfront_option_outliner_size_y;
extern command_option_handle playfront_option_outliner_pos_x;
extern command_option_handle playfront_option_outliner_left_size_x;
extern command_option_handle playfront_option_outliner_left_size_y;
extern command_option_handle playfront_option_outliner_left_pos_x;
extern command_option_handle playfront_option_outliner_alerts_size;
extern command_option_handle playfront_option_outliner_alerts_type;
extern command_option_handle playfront_option_outliner_dwarves_size;
extern command_option_handle playfront_option_outliner_dwarves_type;
extern command_option_handle playfront_option_outliner_dwarves_icon;
extern command_option_handle playfront_option_msaa;
extern command_option_handle playfront_option_resolution_scaling;
extern command_option_handle playfront_option_ui_scaling;
extern command_option_handle playfront_option_bloom;
extern command_option_handle playfront_option_audio_volume_master;
extern command_option_handle playfront_option_audio_volume_sfx;
extern command_option_handle playfront_option_audio_volume_ambience;
extern command_option_handle playfront_option_audio_volume_music;
extern command_option_handle playfront_option_audio_volume_ui;
extern command_option_handle playfront_option_mute_when_focus_lost;
extern command_option_handle playfront_option_pause_when_focus_lost;
extern command_option_handle playfront_option_save_energy_when_focus_lost;

// Both readers of playfront-ui-scaling hold it in this range (percent).
constexpr u64 PLAYFRONT_UI_SCALING_MIN = 50;
constexpr u64 PLAYFRONT_UI_SCALING_MAX = 200;
// The UI scale in percent: the option's value, or its default, held in that range.
inline u64 playfront_ui_scaling() {
    const u64 value = gamegfx_option_uint(&playfront_option_ui_scaling, PLAYFRONT_DEFAULT_UI_SCALING);
    return value < PLAYFRONT_UI_SCALING_MIN   ? PLAYFRONT_UI_SCALING_MIN
           : value > PLAYFRONT_UI_SCALING_MAX ? PLAYFRONT_UI_SCALING_MAX
                                              : value;
}
