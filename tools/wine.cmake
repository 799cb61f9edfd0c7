# A Windows build made on Linux runs its tests under Wine: CTest starts every test program through
# tools/wine-run.sh, configured here with the Wine found on this machine, a Wine prefix of the
# build's own and the directories of the DLLs that the programs need (Qt's and the compiler's).
# Included by the top-level CMakeLists.txt before any target exists, for cross builds only.

# wine-run.sh's own behaviour, checked with stand-ins for Wine's loader and server, so without Wine
# (tests/wine/wine_run.py): runs started while the prefix is made wait until it is whole, and a
# program that Wine ends without a word gets a line saying so. Added once the project has turned
# testing on (include(CTest) comes later in the top-level CMakeLists.txt).
function(kestrune_add_wine_run_test)
    find_program(KESTRUNE_SYSTEM_PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
    if(BUILD_TESTING AND KESTRUNE_SYSTEM_PYTHON3)
        add_test(NAME wine_run COMMAND "${KESTRUNE_SYSTEM_PYTHON3}" "${PROJECT_SOURCE_DIR}/tests/wine/wine_run.py"
                                       "${PROJECT_SOURCE_DIR}/tools/wine-run.sh.in")
        set_tests_properties(wine_run PROPERTIES TIMEOUT 300)
    endif()
endfunction()
cmake_language(DEFER CALL kestrune_add_wine_run_test)

# Which Wine: the rule of tools/wine-find.sh, which every script of the project follows. Its answer
# is kept in the cache; -DKESTRUNE_WINE=LOADER -DKESTRUNE_WINESERVER=SERVER names another pair.
if(NOT KESTRUNE_WINE OR NOT KESTRUNE_WINESERVER)
    execute_process(COMMAND bash "${CMAKE_CURRENT_LIST_DIR}/wine-find.sh"
                    RESULT_VARIABLE kestrune_wine_status OUTPUT_VARIABLE kestrune_wine_found
                    ERROR_VARIABLE kestrune_wine_problem OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT kestrune_wine_status EQUAL 0)
        string(STRIP "${kestrune_wine_problem}" kestrune_wine_problem)
        message(STATUS "${kestrune_wine_problem}: the Windows tests can be built but not run here")
        return()
    endif()
    string(REPLACE "\n" ";" kestrune_wine_found "${kestrune_wine_found}")
    list(GET kestrune_wine_found 0 kestrune_wine)
    list(GET kestrune_wine_found 1 kestrune_wineserver)
    set(KESTRUNE_WINE "${kestrune_wine}" CACHE FILEPATH "Wine's loader that runs the Windows tests" FORCE)
    set(KESTRUNE_WINESERVER "${kestrune_wineserver}" CACHE FILEPATH "The Wine server of that loader" FORCE)
endif()

# The compiler's run-time DLLs (MinGW) and Qt's DLLs, as Windows paths on Wine's drive Z:.
set(kestrune_dll_dirs "")
if(MINGW)
    foreach(dll IN ITEMS libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                        OUTPUT_VARIABLE dll_path OUTPUT_STRIP_TRAILING_WHITESPACE)
        get_filename_component(dll_dir "${dll_path}" DIRECTORY)
        get_filename_component(dll_dir "${dll_dir}" REALPATH)
        list(APPEND kestrune_dll_dirs "${dll_dir}")
    endforeach()
endif()
get_target_property(kestrune_qtcore_dll Qt6::Core IMPORTED_LOCATION_RELEASE)
if(NOT kestrune_qtcore_dll)
    get_target_property(kestrune_qtcore_dll Qt6::Core IMPORTED_LOCATION)
endif()
get_filename_component(kestrune_qt_bin "${kestrune_qtcore_dll}" DIRECTORY)
list(APPEND kestrune_dll_dirs "${kestrune_qt_bin}")
list(REMOVE_DUPLICATES kestrune_dll_dirs)

set(KESTRUNE_WINEPATH "")
foreach(dir IN LISTS kestrune_dll_dirs)
    string(REPLACE "/" "\\" dir "Z:${dir}")
    string(APPEND KESTRUNE_WINEPATH "${dir};")
endforeach()
string(REGEX REPLACE ";$" "" KESTRUNE_WINEPATH "${KESTRUNE_WINEPATH}")
# Backslashes and semicolons are written into a shell script in double quotes: nothing to escape
# but the backslash's own meaning before $, ` and ", none of which a path here holds.

set(KESTRUNE_WINEPREFIX "${CMAKE_BINARY_DIR}/wine-prefix")
configure_file("${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in" "${CMAKE_BINARY_DIR}/wine-run.sh"
               @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                      WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_BINARY_DIR}/wine-run.sh")
