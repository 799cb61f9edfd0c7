# install_layout.cmake: installs the build into a fresh prefix, checks that the executable and
# every asset are there, then starts the installed program headless with install_probe
# preloaded, which ends the program with status 0 once it has seen the icon and the style
# sheet's images load from the installed folder. Run by CTest:
#
#   cmake -D BUILD_DIR=<build> -D PREFIX=<scratch prefix> -D BINDIR=<bin dir below prefix>
#         -D EXECUTABLE=<file name> -D PROBE=<install_probe library> -D SOURCE_ASSETS=<dir>
#         [-D CONFIG=<configuration>] -P install_layout.cmake
cmake_minimum_required(VERSION 3.21)

foreach(variable IN ITEMS BUILD_DIR PREFIX BINDIR EXECUTABLE PROBE SOURCE_ASSETS)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "install_layout.cmake needs -D ${variable}=...")
    endif()
endforeach()

file(REMOVE_RECURSE "${PREFIX}")
set(config_option "")
if(CONFIG)
    set(config_option --config "${CONFIG}")
endif()
execute_process(
    COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}" ${config_option}
    RESULT_VARIABLE status
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "cmake --install failed (${status}):\n${output}")
endif()

# The executable, and every file of the source assets folder under the same relative path.
set(bin "${PREFIX}/${BINDIR}")
file(GLOB assets RELATIVE "${SOURCE_ASSETS}" "${SOURCE_ASSETS}/*")
set(expected "${EXECUTABLE}")
foreach(asset IN LISTS assets)
    list(APPEND expected "kestrune/assets/${asset}")
endforeach()
set(missing "")
foreach(file IN LISTS expected)
    if(NOT EXISTS "${bin}/${file}")
        list(APPEND missing "${file}")
    endif()
endforeach()
if(missing)
    message(FATAL_ERROR "Not installed under ${bin}: ${missing}")
endif()

# Started from the prefix, not from its bin directory, so that nothing is found through the
# working directory. The time limit only keeps a hung program from stalling the suite.
execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env QT_QPA_PLATFORM=offscreen "LD_PRELOAD=${PROBE}" "${bin}/${EXECUTABLE}"
    WORKING_DIRECTORY "${PREFIX}"
    TIMEOUT 120
    RESULT_VARIABLE status
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
if(NOT status STREQUAL "0" OR NOT output MATCHES "install probe: ok")
    message(FATAL_ERROR "The installed program did not pass the install probe (status ${status}):\n${output}")
endif()
message(STATUS "${output}")
