# Cross-compiling for 64-bit Windows with Debian's mingw-w64.
#
#   cmake -S . -B build-windows -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#     -DVISTRELLE_WINDOWS_DEPS=<prefix from tools/windows/build-deps.sh> \
#     -DVISTRELLE_HOST_PACKER=<native build>/bin/vistrelle
#
# The -posix compilers use the winpthreads thread model: the win32 model of
# GCC 12 has no std::thread or std::mutex.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VISTRELLE_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${VISTRELLE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VISTRELLE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_ASM_COMPILER ${VISTRELLE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_RC_COMPILER ${VISTRELLE_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${VISTRELLE_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${VISTRELLE_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")

# Static libraries built from Debian's source packages (tools/windows/build-deps.sh).
set(VISTRELLE_WINDOWS_DEPS "" CACHE PATH "Prefix of the cross-built third-party libraries")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VISTRELLE_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${VISTRELLE_MINGW_TRIPLE})
if(VISTRELLE_WINDOWS_DEPS)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${VISTRELLE_WINDOWS_DEPS})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must see the Windows libraries only, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} "${VISTRELLE_WINDOWS_DEPS}/lib/pkgconfig:/usr/${VISTRELLE_MINGW_TRIPLE}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Only Windows system DLLs and our own at run time: the compiler runtime,
# the C++ library and winpthreads go into each image.
set(VISTRELLE_WINDOWS_STATIC_RUNTIME "-static -static-libgcc -static-libstdc++")
string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " ${VISTRELLE_WINDOWS_STATIC_RUNTIME}")
string(APPEND CMAKE_SHARED_LINKER_FLAGS_INIT " ${VISTRELLE_WINDOWS_STATIC_RUNTIME}")
string(APPEND CMAKE_MODULE_LINKER_FLAGS_INIT " ${VISTRELLE_WINDOWS_STATIC_RUNTIME}")

# Tests run their Windows programs under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tests/windows/wine-exec.sh)
