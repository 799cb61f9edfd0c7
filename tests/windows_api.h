// windows_api.h: the Win32 API for the tests and their stand-in programs, without the min/max
// macros and the rarely used parts of <windows.h>. Includes nothing elsewhere.
#pragma once
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif
