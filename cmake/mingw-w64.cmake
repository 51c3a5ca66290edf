# Cross-building for Windows x86-64 with Debian's mingw-w64 (GCC 12, posix threads).
# The libraries come from TOLVANE_WIN_DEPS (cache variable or environment), the prefix that
# scripts/windows fills; nothing is looked up in the build machine's own folders.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TOLVANE_WIN_HOST x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TOLVANE_WIN_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOLVANE_WIN_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${TOLVANE_WIN_HOST}-windres)
set(CMAKE_AR ${TOLVANE_WIN_HOST}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${TOLVANE_WIN_HOST}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT TOLVANE_WIN_DEPS AND DEFINED ENV{TOLVANE_WIN_DEPS})
  set(TOLVANE_WIN_DEPS "$ENV{TOLVANE_WIN_DEPS}")
endif()
if(NOT TOLVANE_WIN_DEPS)
  message(FATAL_ERROR "TOLVANE_WIN_DEPS must name the Windows dependency prefix (scripts/windows)")
endif()
set(TOLVANE_WIN_DEPS "${TOLVANE_WIN_DEPS}" CACHE PATH "Windows dependency prefix")
# try_compile projects read this file again and need the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TOLVANE_WIN_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${TOLVANE_WIN_HOST} ${TOLVANE_WIN_DEPS})
set(CMAKE_PREFIX_PATH ${TOLVANE_WIN_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The .pc files of the prefix only; they list every static dependency under Libs.
set(ENV{PKG_CONFIG_LIBDIR} "${TOLVANE_WIN_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# One .exe, without the compiler's runtime DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test programs (and their discovery) run under wine.
find_program(TOLVANE_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(TOLVANE_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TOLVANE_WINE64})
endif()
