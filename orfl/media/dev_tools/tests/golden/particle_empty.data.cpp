
#include "gfxdefines.h"
#include <ozk/ozk_build_rule.h>

using namespace kilnmark;

// _tag -> emitter name
// TEXTURES:
// _textures -> Up to 4 textures
// NOTE: For each texture assigned, make sure they have correct scale, speed and angle set, because all values will be used
// _name -> name of texture
// _speed -> scroll speed of texture
// _scale -> scale of texture
// _angle -> angle of texture, starts at "12" (up) and goes clockwise
//
// PARTICLES:
// NOTE: particle_param has the format particle_param( type, min, max )
// _life_in_seconds -> particle life
// particle_param: velocity -> sets min/max velocity
// acceleration -> sets acceleration
// particle_param: size -> sets min/max size
// particle_param: spread -> sets min/max spread (use degrees_to_radians). Point emitters are unaffected
// particle_param: rotation -> sets min/max start rotation (use degrees_to_radians)
// particle_param: rotation_velocity -> sets min/max rotation velocity (use degrees_to_radians)
// rotation_acceleration -> sets rotation acceleration (use degrees_to_radians)
//

OZK_COMPILE_DATA_PROLOGUE

particle_system_type_init types[] = {
};

OZK_COMPILE_DATA_ADD( types, km::arr_len( types ), sizeof( types ) );

OZK_COMPILE_DATA_EPILOGUE
