# package_zip.cmake: makes the ZIP package with CPack into a fresh folder and checks that the
# archive holds the executable and every asset under the install layout, inside one top folder.
# Run by CTest:
#
#   cmake -D CPACK=<cpack> -D BUILD_DIR=<build> -D OUTPUT_DIR=<scratch folder>
#         -D BINDIR=<bin dir> -D EXECUTABLE=<file name> -D SOURCE_ASSETS=<dir>
#         [-D CONFIG=<configuration>] -P package_zip.cmake
cmake_minimum_required(VERSION 3.21)

foreach(variable IN ITEMS CPACK BUILD_DIR OUTPUT_DIR BINDIR EXECUTABLE SOURCE_ASSETS)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "package_zip.cmake needs -D ${variable}=...")
    endif()
endforeach()

file(REMOVE_RECURSE "${OUTPUT_DIR}")
set(config_option "")
if(CONFIG)
    set(config_option -C "${CONFIG}")
endif()
execute_process(
    COMMAND "${CPACK}" -G ZIP --config "${BUILD_DIR}/CPackConfig.cmake" -B "${OUTPUT_DIR}" ${config_option}
    RESULT_VARIABLE status
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "cpack -G ZIP failed (${status}):\n${output}")
endif()

file(GLOB archives "${OUTPUT_DIR}/*.zip")
list(LENGTH archives count)
if(NOT count EQUAL 1)
    message(FATAL_ERROR "Expected one ZIP in ${OUTPUT_DIR}, found ${count}:\n${output}")
endif()
get_filename_component(top "${archives}" NAME_WLE)

execute_process(
    COMMAND "${CMAKE_COMMAND}" -E tar tf "${archives}"
    RESULT_VARIABLE status
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE listing)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "Cannot list ${archives}:\n${listing}")
endif()
string(REPLACE "\n" ";" entries "${listing}")

# BINDIR "." (the Windows layout) puts the program at the top of the folder.
set(bin "${BINDIR}/")
if(BINDIR STREQUAL "." OR BINDIR STREQUAL "")
    set(bin "")
endif()
file(GLOB assets RELATIVE "${SOURCE_ASSETS}" "${SOURCE_ASSETS}/*")
set(expected "${bin}${EXECUTABLE}")
foreach(asset IN LISTS assets)
    list(APPEND expected "${bin}kestrune/assets/${asset}")
endforeach()
set(missing "")
foreach(file IN LISTS expected)
    if(NOT "${top}/${file}" IN_LIST entries)
        list(APPEND missing "${top}/${file}")
    endif()
endforeach()
if(missing)
    message(FATAL_ERROR "Not in ${archives}: ${missing}\nIt holds:\n${listing}")
endif()
