# A Windows build made on Linux runs its tests under Wine: CTest starts every test program through
# tools/wine-run.sh, configured here with the Wine found on this machine, a Wine prefix of the
# build's own and the directories of the DLLs that the programs need (Qt's and the compiler's).
# Included by the top-level CMakeLists.txt before any target exists, for cross builds only.

find_program(KESTRUNE_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(KESTRUNE_WINE NAMES wine64 wine)
find_program(KESTRUNE_WINESERVER NAMES wineserver64 wineserver PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(KESTRUNE_WINESERVER NAMES wineserver64 wineserver)

if(NOT KESTRUNE_WINE OR NOT KESTRUNE_WINESERVER)
    message(STATUS "No Wine found: the Windows tests can be built but not run here")
    return()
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
