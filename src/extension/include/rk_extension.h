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

/* The runner's table of entry points, handed to RKExtensionInitialise(table, 800). It is valid
   only during that call: copy the slots you need. Slots never move; compare the size given
   with the slots you use. Texts the runner returns stay the runner's unless a slot says so. */
typedef struct RKRunnerInterface {
  void (*DebugPrintf)(const char* format, ...);                 /* 0: cut to 1,023 bytes */
  void (*Printf)(const char* format, ...);                      /* 1 */
  int32_t (*MessageBoxShow)(const char* text);                  /* 2 */
  void (*RuntimeError)(const char* format, ...);                /* 3 */
  void* (*MemAlloc)(int32_t size);                              /* 4: NULL for 0 */
  void* (*MemReAlloc)(void* block, int32_t size);               /* 5 */
  void (*MemFree)(void* block);                                 /* 6 */
  char* (*StrDup)(const char* text);                            /* 7: free with MemFree */
  bool (*GetArgBool)(const RKValue* args, int32_t index);       /* 8 */
  float (*GetArgFloat)(const RKValue* args, int32_t index);     /* 9 */
  double (*GetArgReal)(const RKValue* args, int32_t index);     /* 10 */
  int32_t (*GetArgInt32)(const RKValue* args, int32_t index);   /* 11 */
  uint32_t (*GetArgUInt32)(const RKValue* args, int32_t index); /* 12 */
  int64_t (*GetArgInt64)(const RKValue* args, int32_t index);   /* 13 */
  void* (*GetArgPtr)(const RKValue* args, int32_t index);       /* 14 */
  int64_t (*GetArgPtrOrNumber)(const RKValue* args, int32_t index); /* 15 */
  const char* (*GetArgString)(const RKValue* args, int32_t index);  /* 16 */
  bool (*ValueToBool)(const RKValue* v);                        /* 17 */
  double (*ValueToReal)(const RKValue* v);                      /* 18 */
  void* (*ValueToPtr)(const RKValue* v);                        /* 19 */
  int64_t (*ValueToInt64)(const RKValue* v);                    /* 20 */
  int32_t (*ValueToInt32)(const RKValue* v);                    /* 21 */
  uint32_t (*ValueHash)(const RKValue* v);                      /* 22 */
  void (*ArraySetElement)(RKValue* target, RKValue* value, void* self, int32_t index); /* 23 */
  bool (*ArrayGetElement)(RKValue* result, RKValue* array, void* self, int32_t index, bool makeReference,
                          bool grow);                           /* 24 */
  void (*ValueAssign)(RKValue* destination, const RKValue* source); /* 25 */
  int32_t (*ValueKind)(const RKValue* v);                       /* 26 */
  void (*ValueRelease)(RKValue* v);                             /* 27 */
  void (*SetValueString)(RKValue* v, const char* text);         /* 28 */
  void (*MakeRealArray)(RKValue* result, int32_t count, const double* values); /* 29 */
  int32_t (*ScriptFindByName)(const char* name);                /* 30: index + 100,000 or -1 */
  bool (*ScriptExecute)(int32_t index, void* self, void* other, int32_t argc, RKValue* result,
                        RKValue* args);                         /* 31 */
  bool (*FunctionFind)(const char* name, int32_t* index);       /* 32 */
  /* 33-35: process(request, user, int* mapOut) gives the event subtype; free(request). */
  void (*HttpGet)(const char* url, void* process, void* free, void* user);                   /* 33 */
  void (*HttpPost)(const char* url, const char* body, void* process, void* free, void* user); /* 34 */
  void (*HttpRequest)(const char* url, const char* method, const char* headers, const void* body, void* process,
                      void* free, void* user, int32_t bodyLength);  /* 35: -1 = strlen(body) */
  /* 36-38: a sprite filled from a download. Slot 38 appends an empty sprite, writes its index and
     gives a context; pass slots 36 and 37 to slot 33 as process and free, the context as user.
     The game gets image-loaded event 60 with "filename", "id", "http_status" and "status".
     Flags: bit 0 precise collision, bit 1 remove background, bit 2 smooth. */
  void* SpriteAddAsyncProcess;                                  /* 36 */
  void* SpriteAddAsyncFree;                                     /* 37 */
  void* (*SpriteAddAsyncBegin)(int32_t* spriteOut, int32_t xOrigin, int32_t yOrigin, int32_t imageCount,
                               int32_t flags);                  /* 38 */
  int64_t (*TimingGetTime)(void);                               /* 39: microseconds */
  void (*TimingSleep)(int64_t microseconds, bool spin);         /* 40 */
  void* (*MutexCreate)(const char* name);                       /* 41: recursive */
  void (*MutexDestroy)(void* mutex);                            /* 42 */
  void (*MutexLock)(void* mutex);                               /* 43 */
  void (*MutexUnlock)(void* mutex);                             /* 44 */
  void (*PostEvent)(int32_t map, int32_t subtype);              /* 45 */
  void (*PostEventWithBuffer)(int32_t map, int32_t buffer, int32_t subtype); /* 46 */
  int32_t (*CreateDsMap)(int32_t pairs, ...);                   /* 47: (key, double, text) triples */
  bool (*DsMapAddDouble)(int32_t map, const char* key, double value);        /* 48 */
  bool (*DsMapAddString)(int32_t map, const char* key, const char* value);   /* 49 */
  bool (*DsMapAddInt64)(int32_t map, const char* key, int64_t value);        /* 50 */
  bool (*BufferGetContent)(int32_t buffer, void** dataOut, int32_t* sizeOut); /* 51: free with MemFree */
  int32_t (*BufferWriteContent)(int32_t buffer, int32_t offset, const void* source, int32_t size, bool grow,
                                bool wrap);                     /* 52 */
  int32_t (*CreateBuffer)(int32_t size, int32_t type, int32_t alignment); /* 53 */
  volatile bool* Flag54;                                        /* 54: always false */
  volatile int32_t* AsyncRequestId;                             /* 55: the next request's id (read only) */
  int32_t (*DsListCreate)(void);                                /* 56 */
  void (*DsMapAddList)(int32_t map, const char* key, int32_t list); /* 57 */
  void (*DsListAddMap)(int32_t list, int32_t map);              /* 58 */
  void (*DsMapClear)(int32_t map);                              /* 59 */
  void (*DsListClear)(int32_t list);                            /* 60 */
  bool (*BundleFileExists)(const char* name);                   /* 61 */
  bool (*BundleFileName)(char* out, int32_t size, const char* name); /* 62 */
  bool (*SaveFileExists)(const char* name);                     /* 63 */
  bool (*SaveFileName)(char* out, int32_t size, const char* name);   /* 64 */
  bool (*Base64Encode)(const void* input, uint64_t inputLength, void* output, uint64_t outputLength); /* 65 */
  void (*DsListAddInt64)(int32_t list, int64_t value);          /* 66 */
  void (*AddBundleDirectory)(const char* path);                 /* 67 */
  void (*AddBundleFile)(const char* path);                      /* 68 */
  void (*AddSaveDirectory)(const char* path);                   /* 69 */
  void (*AddSaveFile)(const char* path);                        /* 70 */
  const char* (*KindName)(const RKValue* v);                    /* 71 */
  void (*DsMapAddBool)(int32_t map, const char* key, bool value);            /* 72 */
  void (*DsMapAddValue)(int32_t map, const char* key, const RKValue* value); /* 73 */
  void (*DsMapDestroy)(int32_t map);                            /* 74 */
  void (*StructCreate)(RKValue* out);                           /* 75 */
  void (*StructAddBool)(RKValue* s, const char* key, bool value);            /* 76 */
  void (*StructAddDouble)(RKValue* s, const char* key, double value);        /* 77 */
  void (*StructAddInt)(RKValue* s, const char* key, int32_t value);          /* 78 */
  void (*StructAddValue)(RKValue* s, const char* key, const RKValue* value); /* 79 */
  void (*StructAddString)(RKValue* s, const char* key, const char* value);   /* 80 */
  bool (*HasBundleDirectory)(const char* path);                 /* 81 */
  bool (*IsSavePathAllowed)(const char* path);                  /* 82 */
  void (*AddBundleEntry)(const char* path, bool isDirectory);   /* 83 */
  bool (*DirectoryExists)(const char* path);                    /* 84 */
  void* (*BufferFromId)(int32_t buffer);                        /* 85 */
  int32_t (*BufferTell)(void* buffer);                          /* 86 */
  void* (*BufferData)(void* buffer);                            /* 87 */
  const char* (*SavePrefix)(void);                              /* 88 */
  void (*StructAddInt32)(RKValue* s, const char* key, int32_t value);        /* 89 */
  void (*StructAddInt64)(RKValue* s, const char* key, int64_t value);        /* 90 */
  RKValue* (*StructGetMember)(RKValue* s, const char* key);     /* 91 */
  int32_t (*StructGetKeys)(RKValue* s, const char** keys, int32_t* count);   /* 92 */
  RKValue* (*GetArgStruct)(RKValue* args, int32_t index);       /* 93 */
  void (*GetOptionValue)(RKValue* result, const char* package, const char* option); /* 94 */
  const char* (*GetOptionText)(const char* package, const char* option);     /* 95 */
  double (*GetOptionReal)(const char* package, const char* option);          /* 96 */
  bool (*InfoFlag16)(void);                                     /* 97 */
  int32_t (*ArrayLength)(const RKValue* v);                     /* 98: -1 when not an array */
  const char* (*GetVersionByName)(const char* package);         /* 99 */
} RKRunnerInterface;

#define RK_RUNNER_INTERFACE_SIZE 800
/* What the entry looks like (C linkage): */
typedef void (*RKExtensionInitialiseFn)(const RKRunnerInterface* table, uint64_t size);

/* Argument and result types of a definition. */
enum { RK_TYPE_NUMBER = 0, RK_TYPE_STRING = 1 };

#ifdef __cplusplus
}
#endif

#endif
