# Shared by the two MinGW-w64 toolchain files, which set QV_MINGW_TRIPLE and
# CMAKE_SYSTEM_PROCESSOR first. Debian's cross compilers, the posix-threads
# variant (the C++ runtime's threads need it).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${QV_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QV_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QV_MINGW_TRIPLE}-windres)

# Only the cross target's own libraries and headers are looked for; host
# programs (wine, pkg-config) are found as usual.
set(CMAKE_FIND_ROOT_PATH /usr/${QV_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The compiler's runtime (libgcc, the C++ runtime, its thread library) is
# linked in statically, so that QVX17HW.dll and the programs need nothing
# beside them but the system's own DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

# ctest runs the Windows programs under wine, with the address space laid
# out without randomisation (setarch -R). Debian's wine has no preloader to
# reserve the low addresses that Windows fixes before anything else is
# mapped, and 64-bit Linux places a program's heap anywhere within 1 GiB
# after its image: wine64's image sits at 0x7d000000, so now and then (about
# one start in a thousand) the heap lies over 0x7ffe0000, where the shared
# user data of every Windows process must go. wine then cannot map it
# ("failed to map the shared user data: c0000018"), falls back to starting
# the program through the shell and fails ("ShellExecuteEx failed: Internal
# error"). Without randomisation the heap starts right after the image.
find_program(QV_WINE NAMES wine wine64)
find_program(QV_SETARCH NAMES setarch)
if(QV_WINE AND QV_SETARCH)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QV_SETARCH} -R ${QV_WINE})
elseif(QV_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QV_WINE})
endif()
# The test run starts and stops one wine server of its own (tests/).
find_program(QV_WINESERVER NAMES wineserver)
