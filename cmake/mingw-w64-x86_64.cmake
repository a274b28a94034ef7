# Cross-build for Windows x64 with mingw-w64 (Debian: g++-mingw-w64-x86-64-posix), for the
# pure libraries and their GoogleTests; scripts/windows-cross-check.sh runs them under Wine.
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DTIDEWELL_BUILD_MODULES=OFF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(TIDEWELL_MINGW x86_64-w64-mingw32)
# The posix flavour: its C++ runtime has std::thread and std::mutex (the win32 one lacks them).
find_program(CMAKE_CXX_COMPILER NAMES ${TIDEWELL_MINGW}-g++-posix ${TIDEWELL_MINGW}-g++ REQUIRED)
find_program(CMAKE_C_COMPILER NAMES ${TIDEWELL_MINGW}-gcc-posix ${TIDEWELL_MINGW}-gcc REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${TIDEWELL_MINGW}-windres)

# Libraries and headers of the target only; programs of the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${TIDEWELL_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs that carry their C++ runtime, so that Wine runs them without mingw's DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# ctest runs the test programs through Wine when it is there.
find_program(TIDEWELL_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(TIDEWELL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${TIDEWELL_WINE}")
endif()
