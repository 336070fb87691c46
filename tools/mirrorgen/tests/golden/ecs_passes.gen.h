// Generated file, DO NOT EDIT
#ifndef KM_MIRRORGEN_ecs_passes_gen_h_ecs_
#define KM_MIRRORGEN_ecs_passes_gen_h_ecs_

#ifdef ENTITY_PROJECT
#include <entity/entity.h>
#else
#include <entity/entity.gen.h>
#endif

struct transform;
struct velocity;
struct result;
struct motion_state;
sys_bool KM_ECS_PASS_motion_EP_UPDATE_TAG_UNIT_EPDT_EXECUTE_AFTER_SYSTEM_physics_EPDT_EXECUTE_BEFORE_ALL( const transform * transforms_array, const velocity * velocities_per_transforms, result ** result, motion_state * motion );
struct mix;
sys_bool KM_ECS_PASS_physics_EP_UPDATE_TAG_BODY_EPDT_EXECUTE_DEFAULT( mix ** mix_array, sys_u64 * ticks );
sys_bool KM_ECS_PASS_motion_EP_RENDER_TAG_DRAW_EPDT_EXECUTE_AFTER_TAG_UNIT_EPDT_EXECUTE_AFTER_ALL(  );
#ifdef KM_REFLECT_ecs
KM_INLINE void entity_pass_register_motion( entity_entity_manager_h*, void*, const char* system_tag = nullptr ) {} 
#else
void entity_pass_register_motion( entity_entity_manager_h* entity_manager, void* system, const char* system_tag = nullptr );
#endif
#ifdef KM_REFLECT_ecs
KM_INLINE void entity_pass_register_physics( entity_entity_manager_h*, void*, const char* system_tag = nullptr ) {} 
#else
void entity_pass_register_physics( entity_entity_manager_h* entity_manager, void* system, const char* system_tag = nullptr );
#endif


#endif
