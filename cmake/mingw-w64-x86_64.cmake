# Cross build for 64-bit Windows with Debian's mingw-w64 GCC (the POSIX threading
# flavour, whose C++ library has std::thread and std::mutex for the tests):
#   cmake -S . -B build-windows -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# Test programs run under Wine, so ctest works in the build directory as it does
# natively (WINEPREFIX and a running wineserver are the caller's business; ./dev
# windows sets both up).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINNOW_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINNOW_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINNOW_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MINNOW_MINGW_TRIPLE}-windres)

# Headers and libraries of the target only; programs of the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${MINNOW_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(MINNOW_WINE NAMES wine wine64)
if(MINNOW_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MINNOW_WINE})
endif()
