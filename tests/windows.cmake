# What ships: the installed folder and the ZIP made from it.
#
# install_layout installs the build into a scratch prefix and starts the installed program with
# a probe preloaded (install_probe.cpp) that checks, from inside the running program, that the
# icon and the style sheet's images load from the installed folder. Preloading needs the
# dynamic loader of Linux; a sanitizer runtime must come first in the loader's list, so
# sanitizer builds leave this test out.
#
# package_zip runs CPack's ZIP generator into a scratch folder and checks the archive holds the
# executable and its assets under the install layout.
#
# download_tools checks, on the build machine, the tools that make the Windows ZIP reproducible
# (packaging/zip_folder.py) and the release's Python tools (release/kestrune_release: what differs
# between two builds of a download, the build record, the notices' licence texts and expressions,
# the SBOM's patches and fixes), with Debian's /usr/bin/python3, whose python3-debian,
# python3-license-expression and python3-pefile they read with.
#
# The Windows-only code itself is checked under Wine by .ci/wine_probe.sh (tests/wine/).

if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT KESTRUNE_SANITIZE)
    add_library(install_probe MODULE install_probe.cpp)
    target_link_libraries(install_probe PRIVATE Qt6::Widgets)

    add_test(NAME install_layout
        COMMAND "${CMAKE_COMMAND}"
            -D "BUILD_DIR=${PROJECT_BINARY_DIR}"
            -D "PREFIX=${CMAKE_CURRENT_BINARY_DIR}/install_layout"
            -D "BINDIR=${CMAKE_INSTALL_BINDIR}"
            -D "EXECUTABLE=$<TARGET_FILE_NAME:compatibility_entry>"
            -D "PROBE=$<TARGET_FILE:install_probe>"
            -D "SOURCE_ASSETS=${PROJECT_SOURCE_DIR}/kestrune/assets"
            -D "CONFIG=$<CONFIG>"
            -P "${CMAKE_CURRENT_SOURCE_DIR}/install_layout.cmake")
endif()

if(EXISTS "${PROJECT_SOURCE_DIR}/packaging/packaging.cmake")
    add_test(NAME package_zip
        COMMAND "${CMAKE_COMMAND}"
            -D "BUILD_DIR=${PROJECT_BINARY_DIR}"
            -D "CPACK=${CMAKE_CPACK_COMMAND}"
            -D "OUTPUT_DIR=${CMAKE_CURRENT_BINARY_DIR}/package_zip"
            -D "BINDIR=${CMAKE_INSTALL_BINDIR}"
            -D "EXECUTABLE=$<TARGET_FILE_NAME:compatibility_entry>"
            -D "SOURCE_ASSETS=${PROJECT_SOURCE_DIR}/kestrune/assets"
            -D "CONFIG=$<CONFIG>"
            -P "${CMAKE_CURRENT_SOURCE_DIR}/package_zip.cmake")
endif()

if(CMAKE_HOST_UNIX AND NOT CMAKE_CROSSCOMPILING)
    find_program(KESTRUNE_SYSTEM_PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
    add_test(NAME download_tools
        COMMAND "${KESTRUNE_SYSTEM_PYTHON3}" "${CMAKE_CURRENT_SOURCE_DIR}/test_download_tools.py")
endif()
