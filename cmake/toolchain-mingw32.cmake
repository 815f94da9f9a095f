# Cross build for 32-bit Windows with mingw-w64 (Debian's g++-mingw-w64-i686).
#
# The -posix compiler is the one whose C++ library has std::thread and
# std::mutex (GoogleTest and the stand-in host need them). Everything links
# with -static, which folds libgcc, libstdc++ and libwinpthread into each
# binary: what ships needs only Windows system DLLs and zrn32.dll.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CAPTURE_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${CAPTURE_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${CAPTURE_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${CAPTURE_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${CAPTURE_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Test programs run under wine, one process each.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)

# pkg-config must not offer the build machine's Linux libraries (libsndfile
# has no Windows build here): only what the mingw sysroot holds.
set(ENV{PKG_CONFIG_LIBDIR} ${CMAKE_FIND_ROOT_PATH}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
