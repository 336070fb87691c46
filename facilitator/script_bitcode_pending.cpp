#include "facilitator/facilitator.h"

// Until the script bitcode is built, an archive change leaves no bitcode to rebuild or release.
void script_bitcode_rebuild_all(script_bitcode_state*, facilitator_gamecore*) {}
void script_bitcode_state_destroy(script_bitcode_state*) {}
