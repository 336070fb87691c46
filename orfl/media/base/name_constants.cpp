/*
 * Hashes names fixed in the source over each literal's known length and builds their hashed name
 * records, plus the eight camera input action hashes: two per direction, in up, left, down, right
 * order.
 */
#include "orfl/media/base/name_constants.h"

#include <cstring>

#include "km_sys/hash.h"
#include "km_sys/text.h"

hashed_name hashed_name_constant(const char* literal, u64 length) {
    hashed_name name;
    // Zeroing first leaves every byte after the copied name, and any padding, at zero.
    std::memset(&name, 0, sizeof(name));
    name.hash = km_hash(literal, length);
    sys_strncpy(name.name, literal, sizeof(name.name));
    return name;
}

u64 hash_constant(const char* literal, u64 length) {
    return km_hash(literal, length);
}

camera_input_actions camera_input_actions_make() {
    return {{PLAYFRONT_HASH("GAME_INPUT_CAMERA_UP_0"), PLAYFRONT_HASH("GAME_INPUT_CAMERA_UP_1"),
             PLAYFRONT_HASH("GAME_INPUT_CAMERA_LEFT_0"), PLAYFRONT_HASH("GAME_INPUT_CAMERA_LEFT_1"),
             PLAYFRONT_HASH("GAME_INPUT_CAMERA_DOWN_0"), PLAYFRONT_HASH("GAME_INPUT_CAMERA_DOWN_1"),
             PLAYFRONT_HASH("GAME_INPUT_CAMERA_RIGHT_0"), PLAYFRONT_HASH("GAME_INPUT_CAMERA_RIGHT_1")}};
}
