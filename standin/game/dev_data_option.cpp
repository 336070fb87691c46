// The game's development data folder: where the particle editor saves its source files.
#include "core/command_option.h"

COMMAND_OPTION_STATIC(standin_game_option_dev_data_path, 0, "game-dev-data-path",
                      "folder of the game's development data (the particle editor saves there)", 0, 1,
                      COMMAND_OPTION_STRING);
