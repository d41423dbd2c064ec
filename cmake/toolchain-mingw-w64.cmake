# The Windows build: Debian's MinGW-w64 cross compiler for x86_64-w64-mingw32 with POSIX
# threads (std::thread, std::mutex), every program statically linked so that it starts from
# its own folder with no DLL beside it. scripts/build-windows.sh configures with this file
# and passes MORVANTEL_WINDOWS_PREFIX, the folder of the libraries it built for Windows.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(mingw_host x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_host}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_host}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_host}-windres)
set(CMAKE_AR ${mingw_host}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${mingw_host}-gcc-ranlib-posix CACHE FILEPATH "")

# Libraries and headers only from the MinGW sysroot and the prefix of our own Windows
# builds; programs (cmake's helpers, pkg-config) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${mingw_host})
if(MORVANTEL_WINDOWS_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${MORVANTEL_WINDOWS_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MORVANTEL_WINDOWS_PREFIX)

# libgcc, libstdc++ and winpthread linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Windows 10 and Server 2016 onwards, and Wine's answers to the same API.
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")

find_program(MORVANTEL_WINE wine)
if(MORVANTEL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MORVANTEL_WINE})
endif()
