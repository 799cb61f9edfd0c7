# packaging.cmake: what turns the built program into something to hand out. Included at the end
# of the top-level CMakeLists.txt, after the compatibility_entry target and its install rules.
#
# - On Windows: the icon and version resources, the Qt libraries and plugins that
#   windeployqt finds for the executable, the compiler's run-time libraries, and a check
#   that the installed folder has what the program needs at run time.
# - Everywhere: the ZIP package of the installed folder (cpack -G ZIP). The published Windows
#   downloads are made instead by release/downloads.sh, whose ZIP is reproducible: CPack's carries
#   the files' times and owners.
#
# On Linux nothing of Qt is deployed (the program uses the system's Qt there), so the same
# install rules give a folder from which the program runs.

include(${CMAKE_CURRENT_LIST_DIR}/windows_resources.cmake)

if(WIN32)
    enable_language(RC)

    # The style sheet's images are SVG files: the installed folder needs Qt's SVG image
    # plugin, which windeployqt takes from this Qt installation along with the Qt6Svg library.
    find_package(Qt6 REQUIRED COMPONENTS Svg)

    # MSVC's run-time DLLs beside the executable, so a PC without the redistributable runs it.
    # (MinGW's run-time DLLs are copied by windeployqt itself, or by windows_deploy.cmake.)
    set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION "${CMAKE_INSTALL_BINDIR}")
    set(CMAKE_INSTALL_UCRT_LIBRARIES FALSE) # part of Windows 10 and later
    include(InstallRequiredSystemLibraries)
endif()

# A Qt built on another machine for Windows (a cross build) has no windeployqt: its libraries,
# plugins and the compiler's run-time libraries are installed by rules of our own.
include(${CMAKE_CURRENT_LIST_DIR}/windows_deploy.cmake OPTIONAL RESULT_VARIABLE kestrune_own_deploy)

# The program's icon, version information and manifest. Where the deployment is our own, the
# manifest also names the DLLs it puts beside the program (windows_deploy.cmake).
if(WIN32)
    kestrune_add_windows_resources(compatibility_entry
        VERSION "${PROJECT_VERSION}"
        DESCRIPTION "Velquist Compatibility Check"
        MANIFEST PRIVATE_DLLS ${KESTRUNE_PRIVATE_DLLS})
endif()

# Qt's libraries and plugins beside the installed executable (windeployqt on Windows). Not on
# Linux: Qt 6.4 has no deployment for it, and that of Qt 6.5 and later, given a distribution's
# Qt, copies no library or plugin yet writes a qt.conf that points Qt's plugin search into the
# installed folder, where the program then finds no platform plugin.
if(NOT KESTRUNE_DEPLOYED_BY_OWN_RULES AND NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
    qt_generate_deploy_app_script(
        TARGET compatibility_entry
        FILENAME_VARIABLE kestrune_deploy_script
        NO_UNSUPPORTED_PLATFORM_ERROR)
    install(SCRIPT "${kestrune_deploy_script}")
endif()

if(WIN32)
    # Fail the install, rather than ship a folder that cannot start or cannot draw the theme,
    # when the deployment left out the platform plugin or the SVG image plugin.
    install(CODE [[
        set(kestrune_prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
        foreach(kestrune_plugin IN ITEMS "platforms/qwindows" "imageformats/qsvg")
            file(GLOB kestrune_found "${kestrune_prefix}/plugins/${kestrune_plugin}*.dll")
            if(NOT kestrune_found)
                message(FATAL_ERROR "Deployment left out the Qt plugin ${kestrune_plugin}.dll "
                                    "(looked under ${kestrune_prefix}/plugins)")
            endif()
        endforeach()
    ]])
endif()

# cpack -G ZIP: the installed folder as one archive, named after the program, version and system.
set(CPACK_PACKAGE_NAME "VelquistCompatibilityCheck")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Velquist Compatibility Check")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(kestrune_package_system "win64")
else()
    string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" kestrune_package_system)
endif()
set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${kestrune_package_system}")
set(CPACK_GENERATOR "ZIP")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_VERBATIM_VARIABLES ON)
include(CPack)

# The one-file download for Windows (our own launcher, packaging/launcher) and code signing.
include(${CMAKE_CURRENT_LIST_DIR}/onefile.cmake OPTIONAL)
