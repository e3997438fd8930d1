/* Native extensions for the runner: what a library author needs to build against.
   A library exports its functions as plain C functions taking doubles and/or
   `const char*` and returning a double or a `const char*` (at most 4 mixed
   arguments, or 5 to 16 doubles), or with the built-in signature below. */
#ifndef RK_EXTENSION_H
#define RK_EXTENSION_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A script value: 16 bytes. Kind 0 is a number (`val`), 1 a string record. */
typedef struct RKValue {
  union {
    double val;
    int32_t v32;
    int64_t v64;
    void* ptr;
  };
  uint32_t flags;
  uint32_t kind;
} RKValue;

enum { RK_VALUE_REAL = 0, RK_VALUE_STRING = 1, RK_VALUE_PTR = 3, RK_VALUE_UNDEFINED = 5 };

/* Built-in signature: (result, self, other, argc, args). */
typedef void (*RKBuiltinFn)(RKValue* result, void* self, void* other, int32_t argc, RKValue* args);

/* Entry point looked up in every extension library. */
#define RK_EXTENSION_ENTRY "RKExtensionInitialise"
/* Called at once with four runner callbacks when a defined function's name contains this. */
#define RK_REGISTER_CALLBACKS "RegisterCallbacks"
/* What a "RegisterCallbacks" function receives, in this order. */
typedef void (*RKPostEventFn)(int32_t map, int32_t subtype);
/* count, then count triples (const char* key, double number, const char* text); text wins when not NULL. */
typedef int32_t (*RKCreateDsMapFn)(int32_t count, ...);
typedef bool (*RKDsMapAddDoubleFn)(int32_t map, const char* key, double value);
typedef bool (*RKDsMapAddStringFn)(int32_t map, const char* key, const char* value);
/* Pre-graphics entry, called with the "PreGraphicsInitArg" text of options.ini. */
#define RK_PRE_GRAPHICS_ENTRY "PreGraphicsInitialisation"

/* Argument and result types of a definition. */
enum { RK_TYPE_NUMBER = 0, RK_TYPE_STRING = 1 };

#ifdef __cplusplus
}
#endif

#endif
