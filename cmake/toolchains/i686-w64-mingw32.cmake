# 32-bit Windows, with Debian's MinGW-w64 cross compilers; tests run under
# 32-bit wine.  cmake -S . -B build-win32 --toolchain cmake/toolchains/i686-w64-mingw32.cmake
set(QV_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
