// The forwarders of forwarders.S that playfront's own code takes the address of.
#pragma once

// Forwards through the entity module's slot of the same name; only its address is handed out.
extern "C" void property_component_system_validate_chain_hashes();
