# Win32 programs that the checks under Wine run beside the program (tests/wine/):
#
# window_probe measures the program's window as Windows places it (frame, title bar, client area,
# DPI, the monitor's work area) for tests/wine/small_screens.py:
#
#   small_screens.py --zip PACKAGE.zip --adb fake_adb.exe --probe window_probe.exe
#
# status_probe ends the program that the one-file launcher started with a given exit status and
# prints the launcher's status, all 32 bits of it; planted_dll is a DLL a stranger might leave
# beside a download, which tells when it is loaded. Both for tests/wine/downloads.py.
#
# Plain C++ and the Win32 API, no Qt. Only a Windows build has them; elsewhere this file adds nothing.

if(WIN32)
    add_executable(window_probe ${CMAKE_CURRENT_LIST_DIR}/wine/window_probe.cpp)
    target_compile_features(window_probe PRIVATE cxx_std_20)
    if(MINGW)
        # Run alone under Wine from the build folder, where no run-time DLL of the compiler is
        # found: link it in. The probe reads its title argument through wmain.
        target_link_options(window_probe PRIVATE -static -municode)
    endif()
    add_executable(status_probe ${CMAKE_CURRENT_LIST_DIR}/wine/status_probe.cpp)
    target_compile_features(status_probe PRIVATE cxx_std_20)
    add_library(planted_dll SHARED ${CMAKE_CURRENT_LIST_DIR}/wine/planted_dll.c)
    set_target_properties(planted_dll PROPERTIES PREFIX "")
    if(MINGW)
        target_link_options(status_probe PRIVATE -static -municode)
        target_link_options(planted_dll PRIVATE -static)
    endif()
endif()
