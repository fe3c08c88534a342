#pragma once
// Marks what the shared runtime library of the platform layer (libzentrak_runtime.so) exports: the
// state that every copy of the layer in one process must share, as kernel32 holds it on Windows.
#define PLATFORM_RUNTIME_API __attribute__((visibility("default")))
