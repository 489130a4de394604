# Cross toolchain: Windows x86-64 with mingw-w64 (the posix-threads
# compilers, for std::thread and std::mutex), linked so that the DLL and the
# programs need no mingw DLL beside them, and run under Wine by CTest.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CORVEX_MINGW_TRIPLE x86_64-w64-mingw32)

find_program(CMAKE_C_COMPILER NAMES ${CORVEX_MINGW_TRIPLE}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${CORVEX_MINGW_TRIPLE}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${CORVEX_MINGW_TRIPLE}-windres)
find_program(CMAKE_AR NAMES ${CORVEX_MINGW_TRIPLE}-gcc-ar-posix ${CORVEX_MINGW_TRIPLE}-ar)
find_program(CMAKE_RANLIB NAMES ${CORVEX_MINGW_TRIPLE}-gcc-ranlib-posix ${CORVEX_MINGW_TRIPLE}-ranlib)

# Libraries and headers come from the mingw-w64 sysroot (and the folders
# named by the project), never from the build machine's /usr.
set(CMAKE_FIND_ROOT_PATH /usr/${CORVEX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libgcc, libstdc++ and winpthread linked in statically.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")

# CTest runs the test programs under Wine, in a Wine prefix of the build.
get_filename_component(CORVEX_WINE_RUN ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CORVEX_WINE_RUN} --prefix ${CMAKE_BINARY_DIR}/wine-prefix)
