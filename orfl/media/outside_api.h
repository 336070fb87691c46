// playfront's view of the outside modules: their tables, and the binding exports that fill them.
#pragma once

#include "api/outside_api.h"

#define KM_API_TABLE_BEGIN(table) KM_EXPORT void initialize_pointers_##table(shared_shared* library);
#include "api/outside_api.def"

// Forwards through the entity module's slot of the same name; only its address is handed out.
extern "C" void property_component_system_validate_chain_hashes();
