// Generated file, DO NOT EDIT
#include "ecs_passes.gen.h"

static sys_bool
entity_pass_motion_EP_UPDATE_UNIT_unpack_0( void* in, const sys_u64 /*worker_index*/, const sys_u64 /*linear_task_index*/ ) {
  const entity_pass_data& epd = *static_cast<const entity_pass_data*>( in );
  sys_u64 count = 1;
  const transform * const * transforms_array = nullptr;
  const sys_u64 transforms_array_count = entity_pass_data_get( epd, transforms_array, 7031576062733242678u /* transforms_array */, ERDT_INPUT );
  count *= transforms_array_count;
  sys_u64 transforms_array_index = 0;

  const velocity * const * velocities_per_transforms = nullptr;
  entity_pass_data_get( epd, velocities_per_transforms, 626251895654093238u /* velocities_per_transforms */, ERDT_INPUT );

  result ** result = nullptr;
  entity_pass_data_set( epd, result, 32849985869569626u /* result */, ERDT_OUTPUT );

  motion_state * motion = nullptr;
  entity_pass_data_get( epd, motion, 13564176713704694019u /* motion */, ERDT_INPUT );


  for ( sys_u64 i = 0; i < count; ++i ) {
    const transform * transforms = transforms_array[transforms_array_index];
    const velocity * velocities = velocities_per_transforms[transforms_array_index];
    ++transforms_array_index;
    if ( transforms_array_index >= transforms_array_count ) {
      transforms_array_index = 0;
    }
    if ( transforms == nullptr ) {
      continue;
    }
    if ( velocities == nullptr ) {
      continue;
    }

    KM_ECS_PASS_motion_EP_UPDATE_TAG_UNIT_EPDT_EXECUTE_AFTER_SYSTEM_physics_EPDT_EXECUTE_BEFORE_ALL( transforms, velocities, result, motion );
  }
  ASSERT( *result, "No output was written to output variable" );
  return KM_TRUE;
}

static sys_bool
entity_pass_physics_EP_UPDATE_BODY_unpack_1( void* in, const sys_u64 /*worker_index*/, const sys_u64 /*linear_task_index*/ ) {
  const entity_pass_data& epd = *static_cast<const entity_pass_data*>( in );
  sys_u64 count = 1;
  mix ** const * mix_array = nullptr;
  const sys_u64 mix_array_count = entity_pass_data_set( epd, mix_array, 5270974127272561008u /* mix_array */, ERDT_OUTPUT );
  count *= mix_array_count;
  sys_u64 mix_array_index = 0;

  sys_u64 * ticks = nullptr;
  entity_pass_data_get( epd, ticks, 12365628025229350589u /* ticks */, ERDT_INPUT );


  for ( sys_u64 i = 0; i < count; ++i ) {
    mix ** mix = mix_array[mix_array_index];
    ++mix_array_index;
    if ( mix_array_index >= mix_array_count ) {
      mix_array_index = 0;
    }
    if ( mix == nullptr ) {
      continue;
    }

    KM_ECS_PASS_physics_EP_UPDATE_TAG_BODY_EPDT_EXECUTE_DEFAULT( mix, ticks );
  }
  ASSERT( *mix_array, "No output was written to output variable" );
  return KM_TRUE;
}

static sys_bool
entity_pass_motion_EP_RENDER_DRAW_unpack_2( void* in, const sys_u64 /*worker_index*/, const sys_u64 /*linear_task_index*/ ) {
  const entity_pass_data& epd = *static_cast<const entity_pass_data*>( in );
  sys_u64 count = 1;

  for ( sys_u64 i = 0; i < count; ++i ) {

    KM_ECS_PASS_motion_EP_RENDER_TAG_DRAW_EPDT_EXECUTE_AFTER_TAG_UNIT_EPDT_EXECUTE_AFTER_ALL(  );
  }
  return KM_TRUE;
}



void
entity_pass_register_motion( entity_entity_manager_h* manager, void* system, const char* system_tag ) {
  system_tag = system_tag ? system_tag : "motion";

  entity_resource er_system = {};
  er_system._tag = system_tag;
  er_system._data = system;

  entity_entity_manager_register_resources( manager, &er_system, 1 );

  const entity_resource_dependency motion_EP_UPDATE_UNIT_0_dependencies[] = {
    { "transforms_array", ERDT_INPUT },
    { "velocities_per_transforms", ERDT_INPUT },
    { "result", ERDT_OUTPUT },
    { system_tag, ERDT_INPUT },
  };

  const entity_pass_dependency motion_EP_UPDATE_UNIT_0_pass_dependencies[] = {
    { EPDT_EXECUTE_AFTER_SYSTEM, "physics" },
    { EPDT_EXECUTE_BEFORE_ALL, "" },
  };

  const entity_resource_dependency motion_EP_RENDER_DRAW_2_dependencies[] = {
  };

  const entity_pass_dependency motion_EP_RENDER_DRAW_2_pass_dependencies[] = {
    { EPDT_EXECUTE_AFTER_TAG, "UNIT" },
    { EPDT_EXECUTE_AFTER_ALL, "" },
  };

  const entity_manager_register_pass_config passes[] = {
    {
      EP_UPDATE,
      entity_pass_motion_EP_UPDATE_UNIT_unpack_0,
      system_tag,
      "UNIT",
      motion_EP_UPDATE_UNIT_0_dependencies,
      KM_ARR_LEN( motion_EP_UPDATE_UNIT_0_dependencies ),
      motion_EP_UPDATE_UNIT_0_pass_dependencies,
      KM_ARR_LEN( motion_EP_UPDATE_UNIT_0_pass_dependencies )
    },
    {
      EP_RENDER,
      entity_pass_motion_EP_RENDER_DRAW_unpack_2,
      system_tag,
      "DRAW",
      motion_EP_RENDER_DRAW_2_dependencies,
      KM_ARR_LEN( motion_EP_RENDER_DRAW_2_dependencies ),
      motion_EP_RENDER_DRAW_2_pass_dependencies,
      KM_ARR_LEN( motion_EP_RENDER_DRAW_2_pass_dependencies )
    },
  };
  entity_entity_manager_register_passes( manager, passes, KM_ARR_LEN( passes ) );
}
void
entity_pass_register_physics( entity_entity_manager_h* manager, void* system, const char* system_tag ) {
  system_tag = system_tag ? system_tag : "physics";

  entity_resource er_system = {};
  er_system._tag = system_tag;
  er_system._data = system;

  entity_entity_manager_register_resources( manager, &er_system, 1 );

  const entity_resource_dependency physics_EP_UPDATE_BODY_1_dependencies[] = {
    { "mix_array", ERDT_OUTPUT },
    { "ticks", ERDT_INPUT },
  };

  const entity_pass_dependency physics_EP_UPDATE_BODY_1_pass_dependencies[] = {
    { EPDT_EXECUTE_DEFAULT, "" },
  };

  const entity_manager_register_pass_config passes[] = {
    {
      EP_UPDATE,
      entity_pass_physics_EP_UPDATE_BODY_unpack_1,
      system_tag,
      "BODY",
      physics_EP_UPDATE_BODY_1_dependencies,
      KM_ARR_LEN( physics_EP_UPDATE_BODY_1_dependencies ),
      physics_EP_UPDATE_BODY_1_pass_dependencies,
      KM_ARR_LEN( physics_EP_UPDATE_BODY_1_pass_dependencies )
    },
  };
  entity_entity_manager_register_passes( manager, passes, KM_ARR_LEN( passes ) );
}
