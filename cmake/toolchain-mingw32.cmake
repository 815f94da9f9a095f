# Cross build for 32-bit Windows with clang and lld, against the mingw-w64
# headers and libraries and the C++ library of Debian's g++-mingw-w64-i686
# (its -posix flavour, whose libstdc++ has std::thread and std::mutex).
#
# clang writes CodeView beside DWARF (-gcodeview -gdwarf) and lld turns the
# CodeView into a PDB next to each program and DLL (--pdb), which Visual
# Studio and WinDbg read; the DWARF stays for gdb. Everything links with
# -static, which folds libgcc, libstdc++ and libwinpthread into each binary:
# what ships needs only Windows system DLLs and zrn32.dll.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CAPTURE_MINGW_PREFIX i686-w64-mingw32)
set(CAPTURE_MINGW_GCC_DIR /usr/lib/gcc/${CAPTURE_MINGW_PREFIX}/12-posix)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${CAPTURE_MINGW_PREFIX})
set(CMAKE_CXX_COMPILER_TARGET ${CAPTURE_MINGW_PREFIX})
set(CMAKE_RC_COMPILER ${CAPTURE_MINGW_PREFIX}-windres)
# binutils read the files back (objdump -p, objcopy for the stripped copies).
set(CMAKE_OBJDUMP ${CAPTURE_MINGW_PREFIX}-objdump CACHE FILEPATH "")
set(CMAKE_OBJCOPY ${CAPTURE_MINGW_PREFIX}-objcopy CACHE FILEPATH "")
set(CMAKE_SYSROOT /usr/${CAPTURE_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH /usr/${CAPTURE_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# clang does not find Debian's mingw-w64 gcc on its own: its C++ headers and
# its libraries (libstdc++, libgcc) are named here, the -posix ones.
set(CMAKE_CXX_FLAGS_INIT "-nostdinc++ -isystem ${CAPTURE_MINGW_GCC_DIR}/include/c++ -isystem ${CAPTURE_MINGW_GCC_DIR}/include/c++/${CAPTURE_MINGW_PREFIX} -isystem ${CAPTURE_MINGW_GCC_DIR}/include/c++/backward")
# CodeView for the PDBs, DWARF for gdb: clang writes both.
set(CMAKE_C_FLAGS_INIT "-gcodeview -gdwarf")
string(APPEND CMAKE_CXX_FLAGS_INIT " -gcodeview -gdwarf -Wno-unused-command-line-argument")
# As GNU ld does, the headers ask for Windows 4.0 (lld would write 6.0), so
# that the DLL loads wherever its hosts run. Each program and DLL gets its
# PDB beside it (--pdb= names it after the file), and its debug directory
# names that PDB without a folder (%_PDB%), as a debugger looks beside the
# file or on its symbol path.
set(capture_lld_flags "-fuse-ld=lld -static -B${CAPTURE_MINGW_GCC_DIR} -L${CAPTURE_MINGW_GCC_DIR} -lwinpthread")
string(APPEND capture_lld_flags " -Wl,--major-os-version=4,--minor-os-version=0")
string(APPEND capture_lld_flags " -Wl,--major-subsystem-version=4,--minor-subsystem-version=0")
string(APPEND capture_lld_flags " -Wl,--pdb= -Wl,-Xlink=-pdbaltpath:%_PDB%")
# The host's .def exports its __stdcall functions by plain name (--kill-at),
# and lld's import library names them so; a caller's reference carries the
# decorated name (_TVO_mem_alloc_lock@4), which the fixup links to the plain
# one, as GNU ld does. Said here, lld does it without a warning per symbol.
string(APPEND capture_lld_flags " -Wl,--enable-stdcall-fixup")
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "${capture_lld_flags}")
endforeach()


# Test programs run under wine, one process each.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)

# pkg-config must not offer the build machine's Linux libraries (libsndfile
# has no Windows build here): only what the mingw sysroot holds.
set(ENV{PKG_CONFIG_LIBDIR} ${CMAKE_FIND_ROOT_PATH}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
