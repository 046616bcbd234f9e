// The splash: the image that the packer put among the executable's
// resources, shown in a window of its own while a long unpacking keeps the
// application from starting, and closed once the application is ready for
// input. An executable without the image runs none of it but one resource
// lookup.
#pragma once

#include <windows.h>

// The splash image among image's resources, laid out as payload_format's
// splash image; null when there is none or it is laid out otherwise.
const BITMAPINFO* find_splash_image(HINSTANCE image);

// Called from the run's main thread as the unpacking begins. With an image:
// starts the thread that shows it once the delay (0.5 s) has passed, unless
// end_splash_delay comes first. Without one, or where the thread cannot be
// had, nothing shows.
void begin_splash(const BITMAPINFO* image);

// The unpacking has finished: a splash that does not show by now never
// does.
void end_splash_delay();

// Once the application has started as process: a splash that shows stays
// until process is ready for input (WaitForInputIdle), has ended, or 5 s
// have passed, then closes, and this returns once its thread has ended.
// Returns at once when none shows (end_splash_delay, which this calls
// first, sees to a splash still waiting). process stays the caller's; null
// closes a splash at once.
void close_splash_when_ready(HANDLE process);
