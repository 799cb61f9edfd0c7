# reproducible.cmake: what keeps the folder a Windows build is made in, and the folder its Qt lies
# in, out of the binaries it makes, so that two builds of one source give the same bytes wherever
# they are made (release/reproduce.sh checks it). Included by the top-level CMakeLists.txt right after
# Qt is found; does nothing for other builds.
#
# - No source or build folder is written into a binary through __FILE__ or debugging information.
# - The MinGW linker orders a program's import table by the paths of the import libraries it links
#   (its default script sorts the .idata sections by archive name), so a Qt lying under /tmp or
#   /home gives another program than the same Qt under /work, next to MinGW's libraries in /usr.
#   The program therefore links Qt's import libraries through copies in the build folder, named
#   by one and the same path in every build: /proc/self/cwd/qt-import/..., which Linux resolves in
#   the folder a command runs in, and Ninja runs every command in the build folder. (A relative
#   path would do for the linker, but CMake reads one as relative to each subfolder's build
#   folder.) The copies are made again whenever Qt's change.

if(NOT WIN32 OR NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    return()
endif()

add_compile_options("-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=" "-ffile-prefix-map=${CMAKE_BINARY_DIR}/=")

if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_GENERATOR MATCHES "Ninja"
   AND CMAKE_HOST_SYSTEM_NAME STREQUAL "Linux")
    foreach(module IN ITEMS Core Gui Widgets)
        get_target_property(configurations Qt6::${module} IMPORTED_CONFIGURATIONS)
        foreach(configuration IN LISTS configurations)
            get_target_property(implib Qt6::${module} IMPORTED_IMPLIB_${configuration})
            if(NOT implib OR NOT IS_ABSOLUTE "${implib}")
                continue()
            endif()
            get_filename_component(name "${implib}" NAME)
            configure_file("${implib}" "${CMAKE_BINARY_DIR}/qt-import/${configuration}/${name}" COPYONLY)
            set_target_properties(Qt6::${module} PROPERTIES
                IMPORTED_IMPLIB_${configuration} "/proc/self/cwd/qt-import/${configuration}/${name}")
        endforeach()
    endforeach()
endif()
