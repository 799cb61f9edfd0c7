# launcher_core.cmake: the one-file launcher's portable part (names, marker, leftovers, the host
# decision, the payload, what it tells a person when it cannot start the program), a static
# library built for Windows into the launcher and natively for its tests (tests/launcher.cmake).
# Needs zlib: zlib1g-dev, or libz-mingw-w64-dev for MinGW-w64, where the static libz.a is taken so
# that the launcher needs no DLL of its own.
if(TARGET kestrune_launcher_core)
    return()
endif()

if(MINGW)
    set(kestrune_launcher_suffixes "${CMAKE_FIND_LIBRARY_SUFFIXES}")
    set(CMAKE_FIND_LIBRARY_SUFFIXES ".a")
    find_package(ZLIB)
    set(CMAKE_FIND_LIBRARY_SUFFIXES "${kestrune_launcher_suffixes}")
else()
    find_package(ZLIB)
endif()
if(NOT ZLIB_FOUND)
    message(STATUS "The one-file launcher's core is not built: zlib is missing (zlib1g-dev, or libz-mingw-w64-dev for MinGW-w64)")
    return()
endif()

add_library(kestrune_launcher_core STATIC
    "${CMAKE_CURRENT_LIST_DIR}/launcher_core.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/launcher_messages.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/payload.cpp")
# For C++ only: the launcher's resource script needs none, and binutils' windres hands include
# folders to its preprocessor through a shell, unquoted, which a folder named with parentheses or
# an apostrophe breaks.
target_include_directories(kestrune_launcher_core PUBLIC "$<$<COMPILE_LANGUAGE:CXX>:${CMAKE_CURRENT_LIST_DIR}>")
target_link_libraries(kestrune_launcher_core PUBLIC ZLIB::ZLIB)
target_compile_features(kestrune_launcher_core PUBLIC cxx_std_20)
