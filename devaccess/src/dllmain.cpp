// Windows calls this when it loads or unloads the library. All state is set
// up by Init and released by Close, so there is nothing to do here; unloading
// with a card held does not release it.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
  return TRUE;
}
