// Mouse-button state of the window stand-in: nothing is pressed unless a test says so.
#include <atomic>

#include "km_sys/types.h"
#include "standin/window/window_hooks.h"

namespace {

constexpr u32 BUTTON_COUNT = 8;
std::atomic<u8> g_buttons[BUTTON_COUNT];

} // namespace

KM_EXPORT bool window_is_mouse_button_down(u32 button) {
    return button < BUTTON_COUNT && g_buttons[button].load() != 0;
}

// Holds (down non-zero) or releases a mouse button; buttons past the eighth are ignored.
KM_EXPORT void standin_window_set_mouse_button(u32 button, u8 down) {
    if (button < BUTTON_COUNT) g_buttons[button].store(down != 0 ? 1 : 0);
}
