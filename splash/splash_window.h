// Inside the splash folder: the window itself, which the splash's thread
// shows and closes (the defaults of splash_hooks).
#pragma once

#include <windows.h>

// Shows image, centred on the primary screen's work area, in a borderless
// layered window of the calling thread that Windows draws from the image
// and its alpha (UpdateLayeredWindow): without a taskbar button, never
// activated, above the windows that were there. The caller serves its
// messages. Returns false, with no window left, when it cannot show it.
bool show_splash_window(const BITMAPINFO* image);

// Destroys the window that show_splash_window showed, on the same thread.
void close_splash_window();
