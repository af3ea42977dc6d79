// The control of the planted-DLL test: a program that leaves the DLL search as it is and
// makes one window, which is when user32 loads uxtheme.dll.
#include <windows.h>

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR, int) {
    HWND hwnd = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, hInstance, nullptr);
    if (!hwnd) return 1;
    DestroyWindow(hwnd);
    return 0;
}
