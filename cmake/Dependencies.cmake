# Expat with 16-bit characters (XML_UNICODE) and zlib.
#
# Linux: the system's libexpatw and zlib. Windows: both built from Debian's
# source packages by scripts/build-windows-deps.sh into CORVEX_WIN_DEPS.
if(WIN32)
  set(CORVEX_WIN_DEPS "$ENV{HOME}/.cache/corvex/win-deps" CACHE PATH "mingw-w64 builds of Expat and zlib")
  find_library(EXPATW_LIBRARY NAMES expatw libexpatw PATHS ${CORVEX_WIN_DEPS}/lib NO_DEFAULT_PATH REQUIRED)
  find_library(ZLIB_LIBRARY NAMES z libz zlibstatic PATHS ${CORVEX_WIN_DEPS}/lib NO_DEFAULT_PATH REQUIRED)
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
    add_library(GTest::gtest_main ALIAS gtest_main)
    add_library(GTest::gmock ALIAS gmock)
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
