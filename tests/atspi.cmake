# What a screen reader hears from the window's status line: tests/atspi_status.py drives the real
# program through AT-SPI, on a D-Bus session bus and an Xvfb display of its own. Native Linux
# builds only: a cross build's program does not run here, and a sanitizer build (.ci/sanitize.sh)
# runs its suite on the offscreen platform with leak checking over Qt's own libraries, which
# the xcb platform and the D-Bus bridge do not belong in.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT CMAKE_CROSSCOMPILING AND NOT KESTRUNE_SANITIZE)
    # Debian's own python3, the one with python3-gi and AT-SPI's typelib (tools/deps.sh), not one
    # that comes first on a developer's PATH.
    find_program(KESTRUNE_SYSTEM_PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
    add_test(NAME atspi_status
        COMMAND "${KESTRUNE_SYSTEM_PYTHON3}" "${CMAKE_CURRENT_SOURCE_DIR}/atspi_status.py"
                "$<TARGET_FILE:compatibility_entry>" "$<TARGET_FILE:fake_adb>")
    # The check ends itself: each service within 20 s, the scan's result within 30 s.
    set_tests_properties(atspi_status PROPERTIES TIMEOUT 180)
endif()
