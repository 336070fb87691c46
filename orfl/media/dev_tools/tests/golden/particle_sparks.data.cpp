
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
  {
    ._header = {
      ._tag = "sparks",
      ._color_tint = "ff8800",
      ._textures = {
        {
          ._name  = "fx/spark",
          ._speed = 1.500,
          ._angle = 0.000,
          ._scale = 2.000,
          ._flag  = 1,
        },
        {
          ._name  = "fx/glow",
          ._speed = 0.000,
          ._angle = 0.250,
          ._scale = 1.000,
          ._flag  = 2,
        },
      },
      ._forces = {
        {
          ._type = 1,
          ._strength = -2.500,
          ._value0 = 0.000,
          ._value1 = 0.000,
          ._value2 = -1.000,
        },
        {
          ._type = 0,
          ._strength = 0.000,
          ._value0 = 0.000,
          ._value1 = 0.000,
          ._value2 = 0.000,
        },
        {
          ._type = 0,
          ._strength = 0.000,
          ._value0 = 0.000,
          ._value1 = 0.000,
          ._value2 = 0.000,
        },
        {
          ._type = 0,
          ._strength = 0.000,
          ._value0 = 0.000,
          ._value1 = 0.000,
          ._value2 = 0.000,
        },
      },
      ._alpha = {
        ._count = 2,
        ._points = {
          vec2( 0.000, 1.000 ),
          vec2( 1.000, 0.000 ),
        },      },
      ._emission = {
        ._count = 0,
        ._points = {
        },      },
      ._size = {
        ._count = 1,
        ._points = {
          vec2( 0.500, 2.000 ),
        },
      },
    },
    ._type = {
      ._emitter_type = 1,
      ._emitter_value0 = 1.000,
      ._emitter_value1 = 2.000,
      ._emitter_value2 = 3.000,
      ._emitter_life = 4.000,
      ._flag = 2,
      particle_param( life_in_seconds, 1.500, 3.500 ),
      ._particles_per_second = 20.000,
      ._spawn_cull_distance = 100.000,
      particle_param( size, 0.250, 0.750 ),
      particle_param( velocity, 1.000, 2.000 ),
      ._velocity_damping = 0.500,
      particle_param( rotation, -0.500, 0.500 ),
      particle_param( rotation_velocity, 0.000, 0.000 ),
      ._rotation_velocity_damping = 0.000,
      particle_param( spread, 0.100, 0.300 ),
    },
  },
};

OZK_COMPILE_DATA_ADD( types, km::arr_len( types ), sizeof( types ) );

OZK_COMPILE_DATA_EPILOGUE
