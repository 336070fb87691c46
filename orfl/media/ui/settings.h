// Key bindings and settings: the rebindable actions, the binding tables and their builders, and
// the settings writer. The live tables are a member of the media state.
#pragma once

#include "orfl/media/base/gamegfx_base.h"
#include "orfl/media/ui/key_bindings.h"
#include "orfl/media/ui/settings_writer.h"
