# onefile.cmake: the one-file Windows download and code signing. Included at the end of
# packaging.cmake; does nothing for a build that is not for Windows.
#
# - Writes onefile.txt into the build folder: the download's name, the version from project() and
#   the program's file name, from which release/downloads.sh makes both downloads (the ZIP, and the
#   one file: the launcher of packaging/launcher carrying the installed folder):
#       bash release/downloads.sh <build folder> <output folder>
#   or, the same: cmake --build <build folder> --target downloads   (into <build folder>/package)
# - Signs every .exe and .dll that the install wrote with osslsigncode, at install time, when
#   KESTRUNE_SIGN_PKCS12 names a PKCS#12 file (password in KESTRUNE_SIGN_PASSWORD, or in the file
#   that KESTRUNE_SIGN_PASSWORD_FILE names; time-stamp server in KESTRUNE_SIGN_TIMESTAMP_URL if
#   wanted; see release/sign.sh). Nothing else in the prefix is signed, nor anything a link
#   in it points to (installed_binaries.cmake). This runs last, after the binaries are stripped,
#   so the folder, the ZIP made from it and the one file all carry signed binaries.

if(NOT WIN32)
    return()
endif()

get_target_property(kestrune_onefile_name compatibility_entry OUTPUT_NAME)
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/onefile.txt" CONTENT
     "name=${kestrune_onefile_name}\nversion=${PROJECT_VERSION}\nprogram=${kestrune_onefile_name}.exe\n")

if(CMAKE_HOST_UNIX)
    # Added at the end of the top-level directory, after every other install rule and after the
    # strip that windows_deploy.cmake adds there first: a signature covers the bytes as shipped.
    function(kestrune_install_signing)
        install(CODE "
            set(kestrune_sign_script \"${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../release/sign.sh\")
            set(kestrune_installed_binaries \"${CMAKE_CURRENT_FUNCTION_LIST_DIR}/installed_binaries.cmake\")
        ")
        install(CODE [[
            if(NOT "$ENV{KESTRUNE_SIGN_PKCS12}" STREQUAL "")
                include("${kestrune_installed_binaries}")
                kestrune_installed_binaries(kestrune_binaries)
                execute_process(COMMAND bash "${kestrune_sign_script}" ${kestrune_binaries}
                                RESULT_VARIABLE kestrune_status)
                if(NOT kestrune_status EQUAL 0)
                    message(FATAL_ERROR "Signing the installed folder failed")
                endif()
            endif()
        ]])
    endfunction()
    cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL kestrune_install_signing)

    add_custom_target(downloads
        COMMAND bash "${CMAKE_CURRENT_LIST_DIR}/../release/downloads.sh" "${CMAKE_BINARY_DIR}"
                "${CMAKE_BINARY_DIR}/package"
        DEPENDS compatibility_entry
        COMMENT "The Windows downloads: the ZIP and the one file"
        USES_TERMINAL VERBATIM)
endif()
