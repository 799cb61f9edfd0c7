# The one-file launcher's portable part (packaging/launcher), tested natively: the names it takes
# and recognises, the marker and leftover decision, the host decision and the payload, read back
# from pack.py's output. Included from tests/CMakeLists.txt; skipped where zlib is missing.
include("${PROJECT_SOURCE_DIR}/packaging/launcher/launcher_core.cmake")
if(TARGET kestrune_launcher_core AND NOT CMAKE_CROSSCOMPILING)
    kestrune_add_test(launcher LIBS kestrune_launcher_core)
    target_compile_definitions(tst_launcher PRIVATE LAUNCHER_SOURCE_DIR="${PROJECT_SOURCE_DIR}/packaging/launcher")
endif()
