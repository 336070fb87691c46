// The save browser: the list of saved games, its sort order and the preview picture of the chosen
// save. The property functions of the load-game screen read and drive it.
#pragma once

#include "orfl/media/ui/savegame_list.h"
#include "orfl/media/ui/savegame_preview.h"
