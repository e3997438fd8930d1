// Variable access by slot: finding the cell a slot names on an instance (whose low slots are the
// built-in variables), on a struct and its prototypes, on the global object, or on every instance
// an object index or all (-3) stands for. Every access ends in the element access of arrays.h.
//
// Invariants: only instances (object kind 1) route slots below the instance bound to built-in
// routines; on any other object low slots are ordinary variables. A read that finds nothing
// leaves the result unset and answers false (the VM reports it); a read with write preparation
// creates the variable on the object asked, never on a prototype. A write goes to the object's own
// storage unless a prototype holds a bound property for the slot (then its setter runs). Writes
// through an object index reach every usable instance of it.
//
// Rooms and instances are reached through InstanceServices, which the instance layer fills at start
// (Instance_InstallHooks).
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "value/script_object.h"
#include "value/value.h"

namespace vm {

// Instance flags the lookups test.
inline constexpr uint32_t kInstanceMarkedForDeletion = 0x1;
inline constexpr uint32_t kInstanceDeactivated = 0x2;
inline constexpr uint32_t kInstanceTimedDestroy = 0x100000;
inline constexpr uint32_t kInstanceManaged = 0x200000;
inline constexpr uint32_t kInstanceUnusable = kInstanceMarkedForDeletion | kInstanceDeactivated | kInstanceTimedDestroy;

// What variable access needs of rooms and instances. Every hook may be null (no room, no
// instances, no objects).
struct InstanceServices {
  // The current room's active list in list order; false when there is no room.
  bool (*roomActive)(std::vector<CScriptObject*>* out) = nullptr;
  // The instance with an id, or null.
  CScriptObject* (*findById)(int32_t id) = nullptr;
  // An object's instance list, then the instances of it or its descendants waiting in the
  // object-change and activation queues. False when there is no such object.
  bool (*objectInstances)(int32_t object, std::vector<CScriptObject*>* list, std::vector<CScriptObject*>* changeQueue,
                          std::vector<CScriptObject*>* activationQueue) = nullptr;
  // The first instance of an object's list, then of those queues, that is not marked for deletion,
  // deactivated or waiting for its timed destroy: what objectInstances' lists give, without them.
  // Null when there is none.
  CScriptObject* (*firstUsable)(int32_t object) = nullptr;
  // The instance with an id when a script may read its fields (none of kInstanceUnusable), else
  // null: findById and flags in one call, for the read of another instance's field by id.
  CScriptObject* (*findUsable)(int32_t id) = nullptr;
  uint32_t (*flags)(CScriptObject* instance) = nullptr;    // default 0
  int32_t (*objectIndex)(CScriptObject* instance) = nullptr;  // default -1
};
// Object names come from Service_Hooks().objectName (services.h).
// Constant-initialised and inline: a read by id takes its look-up from here.
inline InstanceServices& Instance_Services() {
  static constinit InstanceServices services{};
  return services;
}


// The global object (made on first use; the code loader may install its own).
CScriptObject* Global_Object();
void Global_SetObject(CScriptObject* object);
// Drops every global variable (restart, tests).
void Global_ClearVariables();

bool Variable_GetValue_Direct(CScriptObject* object, int32_t slot, int32_t index, RValue* out, bool prepare,
                              bool grow);
bool Variable_SetValue_Direct(CScriptObject* object, int32_t slot, int32_t index, const RValue* value);
bool Variable_GetValue_ById(int32_t target, int32_t slot, int32_t index, RValue* out, bool prepare, bool grow);
bool Variable_SetValue_ById(int32_t target, int32_t slot, int32_t index, const RValue* value);
CScriptObject* Instance_ResolveId(int32_t id);
const char* Variable_TargetName(CScriptObject* self, CScriptObject* other, int32_t target);
// Set when a read by target found no instance; cleared at the start of each. Constant-initialised:
// the reads reset it inline.
inline bool& Variable_NoInstance() {
  static constinit bool noInstance = false;
  return noInstance;
}

bool Global_GetVariable(int32_t slot, int32_t index, RValue* out, bool prepare, bool grow);
void Global_SetVariable(int32_t slot, int32_t index, const RValue* value);
// The declaration byte table (10,000 zero bytes at start-up; saved games set bytes to 1).
bool Global_IsDeclared(int32_t slot);
void Global_DeclarationsResize(uint32_t size);
uint8_t* Global_Declarations();
uint32_t Global_DeclarationCount();

// Installs the hooks through which script objects and methods reach the VM (name resolution,
// bound property reads, script runs). Start-up calls it through Variable_BuiltIn_Init.
void Variables_InstallHooks();

// The static holder of the code that is running (null until code records carry one).
CScriptObject* Variable_RunningStaticHolder();

}  // namespace vm

// The rollback layer's rules for managed instances; everything is off until a rollback game runs.
// Main thread only.
struct ManagedObjectRules {
  int32_t lock = 0;                     // above 0: managed instances may not be made, destroyed,
                                        // changed or written
  const char* lockReason = "No error";  // why the lock is held; left as it is afterwards
  bool mode = false;                    // writes to managed instances are checked
  bool rollbackPlayActive = false;      // destroying a managed instance is a soft destroy
  int64_t softDestroyFrame = -1;        // frame stamped on soft destroys
  int64_t confirmedFrame = -1;          // soft destroys before it become final
};
// The one record; constant-initialised, so the variable writes check it inline with no guard.
inline ManagedObjectRules& ManagedObject_Rules() {
  static constinit ManagedObjectRules rules;
  return rules;
}
