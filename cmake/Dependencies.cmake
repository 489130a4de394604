# Expat with 16-bit characters (XML_UNICODE) and zlib.
#
# Linux: the system's libexpatw and zlib. Windows: both built from Debian's
# source packages by scripts/build-windows-deps.sh into CORVEX_WIN_DEPS.
if(WIN32)
  if(DEFINED ENV{CORVEX_WIN_DEPS})
    set(corvex_win_deps_default "$ENV{CORVEX_WIN_DEPS}")
  else()
    set(corvex_win_deps_default "$ENV{HOME}/.cache/corvex/win-deps")
  endif()
  set(CORVEX_WIN_DEPS "${corvex_win_deps_default}" CACHE PATH "mingw-w64 builds of Expat and zlib")
  if(NOT EXISTS ${CORVEX_WIN_DEPS}/corvex-win-deps.stamp)
    message(FATAL_ERROR "No Windows builds of Expat and zlib in ${CORVEX_WIN_DEPS}: "
                        "run scripts/build-windows-deps.sh (or make windows)")
  endif()
  # nlohmann-json (header-only) is copied there too, so that the cross build
  # finds it without the build machine's /usr/include.
  set(nlohmann_json_DIR ${CORVEX_WIN_DEPS}/share/cmake/nlohmann_json CACHE PATH "" FORCE)
  find_library(EXPATW_LIBRARY NAMES expatw libexpatw PATHS ${CORVEX_WIN_DEPS}/lib NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  find_library(ZLIB_LIBRARY NAMES z libz zlibstatic PATHS ${CORVEX_WIN_DEPS}/lib NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(EXPAT_INCLUDE ${CORVEX_WIN_DEPS}/include)
  set(ZLIB_INCLUDE ${CORVEX_WIN_DEPS}/include)
  # GoogleTest from the Debian source tree, built with the cross compiler.
  if(CORVEX_BUILD_TESTS)
    set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    foreach(t gtest gtest_main gmock gmock_main)
      target_compile_options(${t} PRIVATE -w)
    endforeach()
    # GoogleTest 1.11 and later name them GTest::* themselves.
    if(NOT TARGET GTest::gtest_main)
      add_library(GTest::gtest_main ALIAS gtest_main)
    endif()
    if(NOT TARGET GTest::gmock)
      add_library(GTest::gmock ALIAS gmock)
    endif()
  endif()
else()
  find_library(EXPATW_LIBRARY NAMES expatw REQUIRED)
  find_path(EXPAT_INCLUDE expat.h REQUIRED)
  find_package(ZLIB REQUIRED)
  set(ZLIB_LIBRARY ZLIB::ZLIB)
  set(ZLIB_INCLUDE ${ZLIB_INCLUDE_DIRS})
  if(CORVEX_BUILD_TESTS)
    find_package(GTest REQUIRED)
  endif()
endif()

add_library(corvex_expat INTERFACE)
target_include_directories(corvex_expat SYSTEM INTERFACE ${EXPAT_INCLUDE})
target_compile_definitions(corvex_expat INTERFACE XML_UNICODE XML_STATIC)
target_link_libraries(corvex_expat INTERFACE ${EXPATW_LIBRARY})

add_library(corvex_zlib INTERFACE)
target_include_directories(corvex_zlib SYSTEM INTERFACE ${ZLIB_INCLUDE})
target_link_libraries(corvex_zlib INTERFACE ${ZLIB_LIBRARY})

find_package(nlohmann_json 3 REQUIRED)
