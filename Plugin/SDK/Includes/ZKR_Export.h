// The one export macro: every library is built with hidden visibility, and only what carries
// ZKR_API (and what its linker version script lists) is visible to its users.
#pragma once

#define ZKR_API __attribute__((visibility("default")))

#ifdef __cplusplus
#define ZKR_EXTERN_C extern "C"
#else
#define ZKR_EXTERN_C
#endif

#define ZKR_EXPORT ZKR_EXTERN_C ZKR_API
