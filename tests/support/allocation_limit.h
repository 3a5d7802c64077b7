#pragma once

// Include in exactly one file of a test executable. Under AddressSanitizer an
// allocation above 64 MiB then stops the test, so sizes taken from garbage
// bytes show up even when the allocation would have succeeded.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() { return "max_allocation_size_mb=64"; }
#endif
