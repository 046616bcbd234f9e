// The splash's window: a layered popup of the image's size that Windows
// draws from a copy of the image, so that the thread that owns it only has
// to keep it alive.
#include "splash_window.h"

#include <cstring>

#include "format/format.h"

namespace {

// The one window; only the splash thread uses it.
HWND splash_window = nullptr;

// Hands the window a copy of image, blended by its alpha, at position.
bool draw_image(const BITMAPINFO* image, POINT position) {
    SIZE size = {image->bmiHeader.biWidth, image->bmiHeader.biHeight};
    void* bits = nullptr;
    const HDC memory = CreateCompatibleDC(nullptr);
    const HBITMAP bitmap = CreateDIBSection(nullptr, image, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool drawn = false;
    if (memory != nullptr && bitmap != nullptr && SelectObject(memory, bitmap) != nullptr) {
        // The pixels follow the header.
        std::memcpy(bits, &image->bmiHeader + 1,
                    std::size_t{payload_format::splash_pixel_size} * size.cx * size.cy);
        POINT origin = {0, 0};
        BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
        drawn = UpdateLayeredWindow(splash_window, nullptr, &position, &size, memory, &origin, 0, &blend, ULW_ALPHA);
    }
    // The window keeps what it was given; failed deletions only leak.
    if (memory != nullptr) {
        DeleteDC(memory);
    }
    if (bitmap != nullptr) {
        DeleteObject(bitmap);
    }
    return drawn;
}

}  // namespace

bool show_splash_window(const BITMAPINFO* image) {
    RECT work;
    if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0)) {
        return false;
    }
    const POINT position = {work.left + (work.right - work.left - image->bmiHeader.biWidth) / 2,
                            work.top + (work.bottom - work.top - image->bmiHeader.biHeight) / 2};
    // The system's static class: the window draws nothing itself, so it
    // needs no class of its own.
    splash_window = CreateWindowExW(WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, L"Static", nullptr,
                                    WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    if (splash_window == nullptr) {
        return false;
    }
    if (!draw_image(image, position)) {
        close_splash_window();
        return false;
    }
    // The return value says whether it was visible before.
    ShowWindow(splash_window, SW_SHOWNOACTIVATE);
    return true;
}

void close_splash_window() {
    // A window that cannot be destroyed goes with the process.
    DestroyWindow(splash_window);
    splash_window = nullptr;
}
