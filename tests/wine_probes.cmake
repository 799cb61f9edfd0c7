# Win32 programs that the checks under Wine run beside the program (tests/wine/):
#
# window_probe measures the program's window as Windows places it (frame, title bar, client area,
# DPI, the monitor's work area) for tests/wine/small_screens.py:
#
#   small_screens.py --zip PACKAGE.zip --adb fake_adb.exe --probe window_probe.exe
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
endif()
