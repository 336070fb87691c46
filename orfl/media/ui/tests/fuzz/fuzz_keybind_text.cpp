// Key-binding texts come back from settings.txt as option values: any bytes must read as a binding
// or not at all, and a text that reads must be exactly the text of what it read.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "orfl/media/ui/key_bindings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text((const char*)data, size); // the option holds the text up to its first NUL
    u32 modifiers = 0xFFu, key = 0xFFFFu;
    const bool read = keybind_text_parse(text.c_str(), &modifiers, &key);
    if (modifiers > (KEY_MODIFIER_CTRL | KEY_MODIFIER_SHIFT)) std::abort();
    if (read) {
        if (key >= MEDIA_KEY_CODE_COUNT) std::abort();
        char formatted[KEYBIND_TEXT_SIZE];
        if (!keybind_text_format(key_binding_make(modifiers, key), formatted)) std::abort();
        if (std::strcmp(formatted, text.c_str()) != 0) std::abort();
    }
    // The same bytes as a binding from the settings screen: written only with a key that has a name.
    u64 binding = 0;
    std::memcpy(&binding, data, size < sizeof(binding) ? size : sizeof(binding));
    char formatted[KEYBIND_TEXT_SIZE];
    const bool named = keybind_text_format(binding, formatted);
    if (named != (key_binding_key(binding) < MEDIA_KEY_CODE_COUNT)) std::abort();
    if (!named && formatted[0] != 0) std::abort();
    return 0;
}
