# windows_resources.cmake: gives a Windows executable its resource script, with the mascot icon
# that Explorer shows and the version information of its Properties page, and optionally its
# application manifest (app.manifest.in).
#
#   kestrune_add_windows_resources(<target> VERSION <major.minor.patch> DESCRIPTION <text>
#                                  [MANIFEST [PRIVATE_DLLS <file name>...]])
#
# PRIVATE_DLLS are the DLLs installed beside the program: the manifest names them as files of
# the program's own, so that Windows loads them from its folder without the DLL search path, a
# list separated by semicolons that a folder named with one would cut in two. Name only DLLs that
# are always beside the program wherever it runs.
#
# The version information also names the source's commit (below).
#
# The version is passed in rather than repeated here, so the project() call stays the one place
# that defines it. Only meaningful when the target is built for Windows.

set(KESTRUNE_PACKAGING_DIR "${CMAKE_CURRENT_LIST_DIR}")

# The commit the executables are built from, in their version information ("Comments"), the one
# the downloads' NOTICES.txt names, by the release's one rule (release/common.sh: the environment's
# KESTRUNE_SOURCE_COMMIT, else this checkout's, "-modified" when its files differ from it, else
# "unknown"). It is taken when CMake configures, and a commit (a new .git/HEAD or .git/index) makes
# CMake configure again; source_commit.txt in the build folder says which one a build has, for
# release/downloads.sh to refuse a build of another.
if(NOT DEFINED KESTRUNE_SOURCE_COMMIT)
    execute_process(COMMAND bash "${CMAKE_CURRENT_LIST_DIR}/../release/common.sh" commit
                    RESULT_VARIABLE kestrune_commit_status OUTPUT_VARIABLE KESTRUNE_SOURCE_COMMIT
                    ERROR_VARIABLE kestrune_commit_error OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT kestrune_commit_status EQUAL 0)
        message(FATAL_ERROR "${kestrune_commit_error}")
    endif()
    find_package(Git QUIET)
    if(GIT_FOUND)
        execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --absolute-git-dir
                        WORKING_DIRECTORY "${CMAKE_CURRENT_LIST_DIR}" RESULT_VARIABLE kestrune_git_status
                        OUTPUT_VARIABLE kestrune_git_dir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        if(kestrune_git_status EQUAL 0)
            foreach(kestrune_git_file HEAD index)
                if(EXISTS "${kestrune_git_dir}/${kestrune_git_file}")
                    set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                                 "${kestrune_git_dir}/${kestrune_git_file}")
                endif()
            endforeach()
        endif()
    endif()
endif()
if(NOT KESTRUNE_SOURCE_COMMIT MATCHES "^([0-9a-f]+(-modified)?|unknown)$")
    message(FATAL_ERROR "KESTRUNE_SOURCE_COMMIT is no commit: ${KESTRUNE_SOURCE_COMMIT}")
endif()
file(WRITE "${CMAKE_BINARY_DIR}/source_commit.txt" "${KESTRUNE_SOURCE_COMMIT}\n")

function(kestrune_add_windows_resources target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "MANIFEST" "VERSION;DESCRIPTION" "PRIVATE_DLLS")
    if(arg_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "kestrune_add_windows_resources: unexpected arguments ${arg_UNPARSED_ARGUMENTS}")
    endif()
    if(NOT arg_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
        message(FATAL_ERROR "kestrune_add_windows_resources: VERSION must be major.minor.patch, got '${arg_VERSION}'")
    endif()
    set(KESTRUNE_RC_VERSION "${arg_VERSION}")
    set(KESTRUNE_RC_VERSION_COMMAS "${CMAKE_MATCH_1},${CMAKE_MATCH_2},${CMAKE_MATCH_3},0")
    set(KESTRUNE_RC_DESCRIPTION "${arg_DESCRIPTION}")
    set(KESTRUNE_RC_COMMIT "${KESTRUNE_SOURCE_COMMIT}")
    # The copyright line of the project's licence, and where the notices of what it carries are
    # (a backslash doubled for the resource compiler, which reads C escapes).
    file(STRINGS "${KESTRUNE_PACKAGING_DIR}/../LICENSE" copyright REGEX "^Copyright " LIMIT_COUNT 1)
    if(NOT copyright)
        message(FATAL_ERROR "kestrune_add_windows_resources: LICENSE has no line starting with \"Copyright \"")
    endif()
    set(KESTRUNE_RC_COPYRIGHT "${copyright} (MIT). Notices of the parts it carries: LICENSES\\\\NOTICES.txt in its \
folder; the one-file download writes that folder out with --extract FOLDER.")

    get_target_property(base_name ${target} OUTPUT_NAME)
    if(NOT base_name)
        set(base_name "${target}")
    endif()
    set(KESTRUNE_RC_BASE_NAME "${base_name}")
    set(KESTRUNE_RC_FILE_NAME "${base_name}.exe")
    # Forward slashes: both rc.exe and windres take them, and nothing needs escaping.
    file(TO_CMAKE_PATH "${KESTRUNE_PACKAGING_DIR}/vq-mascot.ico" KESTRUNE_RC_ICON)

    set(KESTRUNE_RC_MANIFEST "")
    if(arg_MANIFEST)
        set(KESTRUNE_MANIFEST_FILE_NAME "${base_name}.exe")
        set(KESTRUNE_MANIFEST_NAME "${base_name}")
        set(KESTRUNE_MANIFEST_VERSION "${arg_VERSION}.0")
        set(KESTRUNE_MANIFEST_DESCRIPTION "${arg_DESCRIPTION}")
        if(CMAKE_SIZEOF_VOID_P EQUAL 8)
            set(KESTRUNE_MANIFEST_ARCHITECTURE "amd64")
        else()
            set(KESTRUNE_MANIFEST_ARCHITECTURE "x86")
        endif()
        set(KESTRUNE_MANIFEST_FILES "")
        list(SORT arg_PRIVATE_DLLS)
        foreach(dll IN LISTS arg_PRIVATE_DLLS)
            string(APPEND KESTRUNE_MANIFEST_FILES "  <file name=\"${dll}\"/>\n")
        endforeach()
        set(manifest "${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest")
        configure_file("${KESTRUNE_PACKAGING_DIR}/app.manifest.in" "${manifest}" @ONLY)
        if(MSVC)
            # The linker merges a .manifest source into the one it embeds.
            target_sources(${target} PRIVATE "${manifest}")
        else()
            # Resource 1 of type 24 (RT_MANIFEST): the manifest Windows reads when it starts the
            # program.
            file(TO_CMAKE_PATH "${manifest}" manifest_path)
            set(KESTRUNE_RC_MANIFEST "1 24 \"${manifest_path}\"")
        endif()
    endif()

    set(rc_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.rc")
    configure_file("${KESTRUNE_PACKAGING_DIR}/app.rc.in" "${rc_file}" @ONLY)
    target_sources(${target} PRIVATE "${rc_file}")
    # The icon is read by the resource compiler, which does not track it on its own.
    set_property(SOURCE "${rc_file}" APPEND PROPERTY OBJECT_DEPENDS "${KESTRUNE_PACKAGING_DIR}/vq-mascot.ico")
    if(KESTRUNE_RC_MANIFEST)
        set_property(SOURCE "${rc_file}" APPEND PROPERTY OBJECT_DEPENDS "${manifest}")
    endif()
endfunction()
