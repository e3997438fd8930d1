// Script arrays and bound properties.
//
// A script array is a cell of kind array whose RefArray holds a length and a vector of cells, made
// collectable by a companion CArrayObject. Arrays grow when written past their end (new cells read
// as the number 0); the vector keeps spare capacity so appends cost amortised constant time. With
// the copy-on-write option on, a write through a holder whose scope (array-owner token) does not
// own a shared array first gives that holder its own copy; the shared record loses one count.
//
// A bound property (object kind 4, "Property") has three kind-ptr variables: bound self (0),
// getter (1), setter (2). Reads and writes of a property cell call them instead of touching a value.
//
// Index errors are not raised here: the flag, index and length are left for the VM to report.
//
// Threading: main thread only.
#pragma once

#include <cstdint>

#include "value/script_object.h"
#include "value/value.h"

namespace vm {

// The array's collectable object: owns the record; marking queues every item. Deleting an object
// whose record is missing touches nothing else.
struct CArrayObject : CScriptObject {
  RefArray* array = nullptr;
  ~CArrayObject() override;
  void DeleteThis(int flags) override;
  int Mark(uint8_t* bitmap, int32_t bits) override;
  void Free(bool keepMap) override;
  // On the release thread: string and array items go to the decref list and the object waits
  // there until the main thread has drained them.
  void ThreadFree(bool keepMap, DecRefList* list) override;
};

// Getter and setter of bound properties: (self, other, result, argument count, arguments).
using PropertyFn = void (*)(CScriptObject* self, CScriptObject* other, RValue& result, int32_t argc,
                            RValue** args);

RefArray* Array_New();
// A new array (owned by the current token) with copies of source cells [start, start + count);
// count 0x7FFFFFFF: the whole length. The source loses one count (copy-on-write on).
RefArray* Array_Copy(RefArray* source, int32_t start, int32_t count);
bool Array_GetElementValue(RValue* out, RValue* cell, CScriptObject* self, int32_t index, bool makeRef, bool grow);
void Array_SetElementValue(RValue* cell, const RValue* value, CScriptObject* self, int32_t index);
void Array_SetElement(RValue* cell, const RValue* value, CScriptObject* self, int32_t index);
// Makes `cell` (released first) hold a new empty array.
void Array_MakeEmpty(RValue* cell);

CScriptObject* Property_Create(CScriptObject* boundSelf, PropertyFn getter, PropertyFn setter);
inline bool Property_Is(const RValue* cell) {
  return RValue_GetKind(cell) == VALUE_OBJECT && cell->obj && cell->obj->objectKind == OBJECT_KIND_PROPERTY;
}
void Property_Get(RValue* out, RValue* cell, CScriptObject* self, int32_t index);
void Property_Set(RValue* cell, const RValue* value, CScriptObject* self, int32_t index);

// The index error the VM reports after an instruction.
struct ArrayIndexError {
  bool set = false;
  int32_t index = 0;
  int32_t length = 0;
};
// Constant-initialised: every variable access resets it inline.
inline ArrayIndexError& Array_IndexError() {
  static constinit ArrayIndexError error;
  return error;
}
// The global object (container of last resort).
CScriptObject* Global_Object();

}  // namespace vm
