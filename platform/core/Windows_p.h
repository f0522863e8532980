#pragma once
// <windows.h> as the OS layer's Windows files take it: without the min and max macros (they
// break std::min and std::max) and without the rarely used parts, among them the old winsock.h,
// which clashes with winsock2.h.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
