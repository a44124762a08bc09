#ifndef FLUTTER_HOST_STANDIN_FLUTTER_EXPORT_H_
#define FLUTTER_HOST_STANDIN_FLUTTER_EXPORT_H_

// The engine library itself is built with FLUTTER_DESKTOP_LIBRARY defined and
// exports these functions; everything built against it imports them.
#ifdef FLUTTER_DESKTOP_LIBRARY
#define FLUTTER_EXPORT __declspec(dllexport)
#else
#define FLUTTER_EXPORT __declspec(dllimport)
#endif

#endif
