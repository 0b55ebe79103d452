# 32-bit x86 Linux with the system's g++ and -m32 (Debian: g++-multilib).
#   cmake -S . -B build-i686 --toolchain cmake/toolchains/i686-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT "-m32")
set(CMAKE_CXX_FLAGS_INIT "-m32")
# libgcc is linked in statically; the C++ runtime is the system's 32-bit one.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32 -static-libgcc")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32 -static-libgcc")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32 -static-libgcc")
# Packages and libraries of the 32-bit multiarch tree, never the host's
# 64-bit ones (GoogleTest is then built from source, see tests/).
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu/cmake)
