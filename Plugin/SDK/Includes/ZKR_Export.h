// The one export macro, and the few macros that let the public headers read the same as C11 and
// as C++: every library is built with hidden visibility, and only what carries ZKR_API (and what
// its linker version script lists) is visible to its users.
#pragma once

#define ZKR_API __attribute__((visibility("default")))

#ifdef __cplusplus
#define ZKR_EXTERN_C extern "C"
#else
#define ZKR_EXTERN_C
#endif

#define ZKR_EXPORT ZKR_EXTERN_C ZKR_API

// Records and enumerations keep one layout in both languages. In C++ an enumeration has its fixed
// underlying type; in C (where enumerations have no fixed type) the type name is a typedef of that
// integer and the constants a plain enumeration, so every record field has the same width.
#ifdef __cplusplus
#define ZKR_ENUM(name, type) enum name : type
#define ZKR_CONSTANTS(type) enum : type
#define ZKR_STATIC_ASSERT(...) static_assert(__VA_ARGS__, #__VA_ARGS__)
#define ZKR_ALIGNAS(n) alignas(n)
#define ZKR_CONSTEXPR_FN inline constexpr
#else
#define ZKR_ENUM(name, type) typedef type name; enum name
#define ZKR_CONSTANTS(type) enum
#define ZKR_STATIC_ASSERT(...) _Static_assert(__VA_ARGS__, #__VA_ARGS__)
#define ZKR_ALIGNAS(n) _Alignas(n)
#define ZKR_CONSTEXPR_FN static inline
#endif
