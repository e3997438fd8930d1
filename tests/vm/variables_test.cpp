// Variable access through assembled code: structs and prototypes, instances by object index and
// all, globals, built-ins, locals and the messages for never-set variables; callv over methods.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "bcasm.h"
#include "value/method_object.h"
#include "value/script_object.h"
#include "vm/arrays.h"
#include "vm/builtin_variables.h"
#include "vm/builtins.h"
#include "vm/errors.h"
#include "vm/hooks.h"
#include "vm/methods.h"
#include "vm/services.h"
#include "vm/variable_names.h"
#include "vm/variables.h"
#include "vm_test_util.h"

using namespace vm;

namespace {

struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};
void Throw(const char* text) { throw Error(text); }

// Instance stand-ins: objects of kind 1 on object lists, in a room.
struct World {
  std::map<int32_t, std::vector<CScriptObject*>> objects;
  std::vector<CScriptObject*> room;
  bool hasRoom = true;
  std::map<CScriptObject*, uint32_t> flags;
};
World* g_World = nullptr;

bool RoomActive(std::vector<CScriptObject*>* out) {
  if (!g_World->hasRoom) return false;
  *out = g_World->room;
  return true;
}
bool ObjectInstances(int32_t object, std::vector<CScriptObject*>* list, std::vector<CScriptObject*>*,
                     std::vector<CScriptObject*>*) {
  auto it = g_World->objects.find(object);
  if (it == g_World->objects.end()) return false;
  *list = it->second;
  return true;
}
uint32_t Flags(CScriptObject* i) { return g_World->flags[i]; }
const char* ObjectNameOf(int32_t object) { return object == 5 ? "obj_enemy" : nullptr; }

class VarsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = RuntimeError_SetHandler(&Throw);
    VM_Hooks() = VMHooks{};
    Variable_BuiltIn_Init();
    VariableNames_Resize(0);
    g_World = &world_;
    Instance_Services() = InstanceServices{};
    Instance_Services().roomActive = &RoomActive;
    Instance_Services().objectInstances = &ObjectInstances;
    Instance_Services().flags = &Flags;
    Service_Hooks().objectName = &ObjectNameOf;
    Global_ClearVariables();
  }
  void TearDown() override {
    Global_ClearVariables();
    Instance_Services() = InstanceServices{};
    Service_Hooks().objectName = nullptr;
    VariableNames_Free();
    VM_Hooks() = VMHooks{};
    RuntimeError_SetHandler(old_);
    Builtin_Reset();
  }
  int32_t Slot(const char* name) { return Variable_GetOrAddSlot(name); }
  std::vector<uint32_t> Asm(const std::string& text) {
    tools::NameResolver names = [](tools::NameKind k, std::string_view n) -> std::optional<int32_t> {
      const std::string s(n);
      if (k == tools::NameKind::Variable) return Variable_GetOrAddSlot(s.c_str());
      int32_t id = -1;
      if (k == tools::NameKind::Function && FunctionFind(s.c_str(), &id)) return id;
      return std::nullopt;
    };
    tools::Assembly a = tools::Assemble(text, names);
    EXPECT_TRUE(a.ok) << a.error.ToString();
    return a.Words();
  }
  // Runs the code with self; returns the result, or the error text in *error.
  RValue Run(const std::string& text, CScriptObject* self = nullptr, std::string* error = nullptr) {
    vmtest::Script s(Asm(text));
    RValue result;
    RValue_SetUndefined(&result);
    try {
      VMExec(&s.code, self, self, &result, nullptr, 0, nullptr);
    } catch (const Error& e) {
      if (!error) ADD_FAILURE() << e.what();
      else *error = e.what();
    }
    return result;
  }
  std::string ErrorOf(const std::string& text, CScriptObject* self = nullptr) {
    std::string error;
    RValue r = Run(text, self, &error);
    RValue_Free(&r);
    return error;
  }
  CScriptObject* Struct() {
    CScriptObject* s = CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    s->className = "Object";
    return s;
  }
  CScriptObject* Instance() { return CScriptObject::Alloc(0, VALUE_UNSET, OBJECT_KIND_INSTANCE); }
  World world_;
  RuntimeErrorHandler old_ = nullptr;
};

TEST_F(VarsTest, PrototypeValuesAreReadAndWritesLandOnTheStruct) {
  CScriptObject* proto = Struct();
  CScriptObject* s = Struct();
  s->prototype = proto;
  proto->AddReal(Slot("a"), 5);
  RValue r = Run("push.v self.a\nret.v", s);
  EXPECT_EQ(r.val, 5.0);
  Run("push.d 7\npop.v.d self.a\nexit", s);
  EXPECT_EQ(s->OwnVar(Slot("a"))->val, 7.0);
  EXPECT_EQ(proto->OwnVar(Slot("a"))->val, 5.0);
  // A struct's low slots are ordinary variables: it may have its own x.
  Run("push.d 3\npop.v.d self.x\nexit", s);
  EXPECT_EQ(s->OwnVar(0)->val, 3.0);
  r = Run("push.v self.x\nret.v", s);
  EXPECT_EQ(r.val, 3.0);
}

std::vector<double> g_Set;
void PropSetter(CScriptObject*, CScriptObject*, RValue&, int32_t, RValue** args) { g_Set.push_back(args[0]->val); }
void PropGetter(CScriptObject*, CScriptObject*, RValue& result, int32_t, RValue**) { RValue_SetReal(&result, 99); }

TEST_F(VarsTest, APrototypePropertyTakesTheWrite) {
  CScriptObject* proto = Struct();
  CScriptObject* s = Struct();
  s->prototype = proto;
  proto->AddObject(Slot("b"), Property_Create(nullptr, &PropGetter, &PropSetter), 0);
  g_Set.clear();
  Run("push.d 4\npop.v.d self.b\nexit", s);
  EXPECT_EQ(g_Set, std::vector<double>{4.0});
  EXPECT_EQ(s->OwnVar(Slot("b")), nullptr);
  RValue r = Run("push.v self.b\nret.v", s);
  EXPECT_EQ(r.val, 99.0);
  // Read through FindVar, the property yields its getter's value.
  EXPECT_EQ(s->FindVar(Slot("b"))->val, 99.0);
}

TEST_F(VarsTest, ObjectIndexWritesReachEveryInstance) {
  CScriptObject* a = Instance();
  CScriptObject* b = Instance();
  CScriptObject* c = Instance();
  CScriptObject* gone = Instance();
  world_.flags[gone] = kInstanceMarkedForDeletion;
  world_.objects[5] = {gone, a, b, c};
  Run("push.d 3\npop.v.d 5.hp\nexit");
  for (CScriptObject* i : {a, b, c}) EXPECT_EQ(i->OwnVar(Slot("hp"))->val, 3.0);
  EXPECT_EQ(gone->OwnVar(Slot("hp")), nullptr);
  b->AddReal(Slot("hp"), 8);
  RValue r = Run("push.v 5.hp\nret.v");
  EXPECT_EQ(r.val, 3.0);  // the first usable one

  EXPECT_EQ(ErrorOf("push.d 1\npop.v.d 6.hp\nexit"), "Unable to find any instance for object index '6' name '(null)'");
  world_.objects[5] = {gone};
  EXPECT_EQ(ErrorOf("push.d 1\npop.v.d 5.hp\nexit"),
            "Unable to find any instance for object index '5' name 'obj_enemy'");
  EXPECT_EQ(ErrorOf("push.v 5.hp\nret.v"), "Unable to find any instance for object index '5' name 'obj_enemy'");
}

TEST_F(VarsTest, WritesToAllNeedAnInstance) {
  CScriptObject* a = Instance();
  world_.room = {a};
  Run("push.d 2\nconv.d.v\npush.i -3\nconv.i.v\npop.v.v stacktop.hp\nexit");
  EXPECT_EQ(a->OwnVar(Slot("hp"))->val, 2.0);
  world_.room.clear();
  EXPECT_EQ(ErrorOf("push.d 2\nconv.d.v\npush.i -3\nconv.i.v\npop.v.v stacktop.hp\nexit"),
            "Unable to find any instance for object index '-3'");
}

void Twice(RValue& result, void*, void*, int32_t argc, RValue* args) {
  RValue_SetReal(&result, argc > 0 ? 2 * args[0].val : -1);
}

TEST_F(VarsTest, AnUnsetGlobalNamedLikeABuiltInCallsIt) {
  FunctionAdd("twice", &Twice, 1);
  RValue r = Run("push.v global.twice\nret.v");
  ASSERT_EQ(r.kind, uint32_t(VALUE_OBJECT));
  ASSERT_EQ(r.obj->objectKind, OBJECT_KIND_METHOD);
  EXPECT_EQ(static_cast<CMethodObject*>(r.obj)->native, &Twice);
  // And callv calls it.
  r = Run("push.d 21\nconv.d.v\npush.i 0\nconv.i.v\npush.v global.twice\ncall.v 1\nret.v");
  EXPECT_EQ(r.val, 42.0);
}

// Global reads and writes keep the globals' cells between runs: a global removed, the globals
// cleared or the globals object replaced between two runs of the same code is read as it is now,
// even when another global took the freed cell.
TEST_F(VarsTest, GlobalAccessFollowsRemovedClearedAndReplacedGlobals) {
  const std::string readA = "push.g global.ga\nret.v";
  const std::string readB = "push.g global.gb\nret.v";
  const std::string writeA = "push.d 5\nconv.d.v\npop.v.v global.ga\nexit.i";
  const std::string unsetA = "global variable name 'ga' index (" + std::to_string(Slot("ga")) +
                             ") not set before reading it.";
  CScriptObject* g = Global_Object();
  g->AddReal(Slot("ga"), 1);
  EXPECT_EQ(Run(readA).val, 1.0);
  Run(writeA);
  EXPECT_EQ(Run(readA).val, 5.0);

  g->RemoveVar(Slot("ga"));
  g->AddReal(Slot("gb"), 2);  // may take ga's old cell
  EXPECT_EQ(ErrorOf(readA), unsetA);
  Run(writeA);  // makes ga again, gb untouched
  EXPECT_EQ(Run(readA).val, 5.0);
  EXPECT_EQ(Run(readB).val, 2.0);

  Global_ClearVariables();
  g->AddReal(Slot("gb"), 3);
  EXPECT_EQ(ErrorOf(readA), unsetA);
  EXPECT_EQ(Run(readB).val, 3.0);

  // A global that holds nothing is written the general way (it takes the default flags).
  g->GetOrAddVar(Slot("ga"));
  Run(writeA);
  EXPECT_EQ(Run(readA).val, 5.0);

  CScriptObject* other = Struct();
  other->AddReal(Slot("ga"), 7);
  Global_SetObject(other);
  EXPECT_EQ(Run(readA).val, 7.0);
  Run(writeA);
  EXPECT_EQ(other->OwnVar(Slot("ga"))->val, 5.0);
  EXPECT_EQ(ErrorOf(readB), "global variable name 'gb' index (" + std::to_string(Slot("gb")) +
                                ") not set before reading it.");
  Global_SetObject(g);
  EXPECT_EQ(Run(readB).val, 3.0);
  EXPECT_EQ(g->OwnVar(Slot("ga"))->val, 5.0);
}

// The loop reads a cached global's cell itself: a string keeps its own reference on each push,
// and a cell that holds nothing again is reported as before.
TEST_F(VarsTest, CachedGlobalCellsReadTheirValueAsItIs) {
  CScriptObject* g = Global_Object();
  InitValueString(g->GetOrAddVar(Slot("gs")), "abc");
  RValue r = Run("push.g global.gs\npush.g global.gs\nadd.v.v\npush.g global.gs\nadd.v.v\nret.v");
  ASSERT_EQ(RValue_GetKind(&r), uint32_t(VALUE_STRING));
  EXPECT_STREQ(r.str->text, "abcabcabc");
  RValue_Free(&r);
  EXPECT_STREQ(g->OwnVar(Slot("gs"))->str->text, "abc");
  RValue* cell = g->OwnVar(Slot("gs"));
  RValue_Free(cell);
  cell->kind = VALUE_UNSET;
  EXPECT_EQ(ErrorOf("push.g global.gs\nret.v"),
            "global variable name 'gs' index (" + std::to_string(Slot("gs")) + ") not set before reading it.");
}

TEST_F(VarsTest, NeverSetVariablesAreReported) {
  CScriptObject* s = Struct();
  s->GetOrAddVar(Slot("hp"));  // a cell that holds nothing yet
  const std::string hp = std::to_string(Slot("hp"));
  EXPECT_EQ(ErrorOf("push.v self.hp\nret.v", s),
            "Variable Object.hp(" + hp + ", -2147483648) not set before reading it.");
  const std::string never = std::to_string(Slot("never"));
  EXPECT_EQ(ErrorOf("push.v global.never\nret.v"),
            "Variable global.never(" + never + ", -2147483648) not set before reading it.");
  const std::string loc = std::to_string(Slot("loc"));
  EXPECT_EQ(ErrorOf("push.l local.loc\nret.v"), "local variable loc(" + loc + ") not set before reading it.");
  const std::string g = std::to_string(Slot("gv"));
  EXPECT_EQ(ErrorOf("push.g global.gv\nret.v"), "global variable name 'gv' index (" + g + ") not set before reading it.");
  // A variable the struct never had reads the same way as one that holds nothing.
  EXPECT_EQ(ErrorOf("push.v self.missing\nret.v", s),
            "Variable Object.missing(" + std::to_string(Slot("missing")) + ", -2147483648) not set before reading it.");
}

TEST_F(VarsTest, ReadOnlyBuiltInsRefuseWrites) {
  EXPECT_EQ(ErrorOf("push.d 1\npop.v.d builtin.room_first\nexit"), "unable to set built in variable room_first\n");
  CScriptObject* inst = Instance();
  EXPECT_EQ(ErrorOf("push.d 1\npop.v.d self.id\nexit", inst), "unable to set built in variable id\n");
  // Instances route low slots to the built-ins (undefined while the instance layer installed none).
  RValue r = Run("push.v self.x\nret.v", inst);
  EXPECT_EQ(r.kind, uint32_t(VALUE_UNDEFINED));
}

bool GetX(CInstance* self, int32_t, RValue* c) {
  if (!self) return false;
  RValue_SetReal(c, 4.5);
  return true;
}
bool GetWidth(CInstance*, int32_t index, RValue* c) {
  RValue_SetReal(c, index == kNoArrayIndex ? 640 : -1);
  return true;
}
bool LeaveUnset(CInstance*, int32_t, RValue*) { return true; }
bool NotFound(CInstance*, int32_t, RValue*) { return false; }

TEST_F(VarsTest, PlainBuiltInReadsReachTheGetter) {
  ASSERT_TRUE(Variable_BuiltIn_SetRoutines("x", &GetX, nullptr));
  ASSERT_TRUE(Variable_BuiltIn_SetRoutines("room_width", &GetWidth, nullptr));
  CScriptObject* inst = Instance();
  EXPECT_EQ(Run("push.v self.x\nret.v", inst).val, 4.5);
  EXPECT_EQ(Run("push.v builtin.x\nret.v", inst).val, 4.5);
  EXPECT_EQ(Run("push.v builtin.room_width\npush.v self.x\nadd.v.v\nret.v", inst).val, 644.5);
  EXPECT_EQ(Run("push.v builtin.room_width\nret.v").val, 640.0);  // no self needed
  // A struct's x is its own variable, never the getter's.
  CScriptObject* s = Struct();
  s->AddReal(0, 2);
  EXPECT_EQ(Run("push.v self.x\nret.v", s).val, 2.0);
  // A getter that leaves the cell unset or finds nothing reports as the general path does.
  const std::string unset = ".x(" + std::to_string(Variable_BuiltIn_Find("x")) + ", -2147483648) not set before reading it.";
  for (BuiltinVarFn getter : {&LeaveUnset, &NotFound}) {
    ASSERT_TRUE(Variable_BuiltIn_SetRoutines("x", getter, nullptr));
    EXPECT_EQ(ErrorOf("push.v self.x\nret.v", inst), "Variable (null)" + unset);
    EXPECT_EQ(ErrorOf("push.v builtin.x\nret.v", inst), "Variable builtin" + unset);
  }
}

TEST_F(VarsTest, GlobalsLocalsAndArrays) {
  RValue r = Run(
      "push.d 5\npop.v.d global.score\n"
      "push.d 9\npush.i 2\npop.v.d global.arr[]\n"
      "push.i 2\npush.v global.arr[]\n"
      "push.v global.score\nadd.v.v\nret.v");
  EXPECT_EQ(r.val, 14.0);
  const RValue* score = Global_Object()->OwnVar(Slot("score"));
  EXPECT_EQ(score->flags, 7u);  // new globals are enumerable, configurable and writable
  const RValue* arr = Global_Object()->OwnVar(Slot("arr"));
  ASSERT_EQ(RValue_GetKind(arr), uint32_t(VALUE_ARRAY));
  EXPECT_EQ(arr->arr->length, 3);

  r = Run("push.d 1\npush.i 4\npop.v.d local.l[]\npush.i 4\npush.v local.l[]\nret.v");
  EXPECT_EQ(r.val, 1.0);
  EXPECT_EQ(ErrorOf("push.i 7\npush.v global.arr[]\nret.v"),
            "Push :: Execution Error - Variable Index [7] out of range [3] - -5.arr(" + std::to_string(Slot("arr")) +
                ",7)");
}

TEST_F(VarsTest, StructFieldsAndLocalElementsInLoops) {
  // The forms compiled loops use: fields through the stack top, elements of a local array
  // appended one past the end, read and overwritten.
  CScriptObject* s = Struct();
  s->AddReal(Slot("hp"), 12);
  s->AddString(Slot("name"), "knight");
  Global_Object()->AddObject(Slot("st"), s, 0);
  RValue r = Run(
      "push.v global.st\npush.v stacktop.hp\npush.i 3\nadd.i.v\npush.v global.st\npop.v.v stacktop.hp\n"
      "push.v global.st\npush.v stacktop.hp\nret.v");
  EXPECT_EQ(r.val, 15.0);
  EXPECT_EQ(s->OwnVar(Slot("hp"))->val, 15.0);
  // A string field read and written keeps one reference per holder.
  const int64_t live = RefString_LiveCount();
  r = Run("push.v global.st\npush.v stacktop.name\npush.v global.st\npop.v.v stacktop.title\n"
          "push.v global.st\npush.v stacktop.name\nret.v");
  ASSERT_EQ(RValue_GetKind(&r), uint32_t(VALUE_STRING));
  EXPECT_STREQ(RValue_GetStringText(&r), "knight");
  EXPECT_EQ(r.str->count, 3u);  // name, title and the result
  RValue_Free(&r);
  EXPECT_EQ(RefString_LiveCount(), live);
  // A field the struct never had still reports; a struct's prototype value is still found.
  EXPECT_EQ(ErrorOf("push.v global.st\npush.v stacktop.mana\nret.v"),
            "Variable <unknown_object>.mana(" + std::to_string(Slot("mana")) + ", -2147483648) not set before reading it.");
  CScriptObject* proto = Struct();
  proto->AddReal(Slot("speed"), 4);
  s->prototype = proto;
  r = Run("push.v global.st\npush.v stacktop.speed\nret.v");
  EXPECT_EQ(r.val, 4.0);

  r = Run(
      "push.d 1\nconv.d.v\npush.i 0\npop.v.v local.l[]\n"
      "push.d 2\nconv.d.v\npush.i 1\npop.v.v local.l[]\n"
      "push.d 3\nconv.d.v\npush.i 2\npop.v.v local.l[]\n"
      "push.d 7\nconv.d.v\npush.i 1\npop.v.v local.l[]\n"
      "push.i 0\npush.v local.l[]\npush.i 1\npush.v local.l[]\nadd.v.v\npush.i 2\npush.v local.l[]\nadd.v.v\nret.v");
  EXPECT_EQ(r.val, 11.0);
  // Two past the end grows with a zero between; a read past the end still reports.
  r = Run("push.d 1\nconv.d.v\npush.i 0\npop.v.v local.l[]\npush.d 5\nconv.d.v\npush.i 2\npop.v.v local.l[]\n"
          "push.i 1\npush.v local.l[]\nret.v");
  EXPECT_EQ(RValue_GetKind(&r), uint32_t(VALUE_REAL));
  EXPECT_EQ(r.val, 0.0);
  EXPECT_NE(ErrorOf("push.d 1\nconv.d.v\npush.i 0\npop.v.v local.l[]\npush.i 3\npush.v local.l[]\nret.v")
                .find("out of range [1]"),
            std::string::npos);
}

CScriptObject* g_ById = nullptr;
CScriptObject* FindById(int32_t id) { return id == 100001 ? g_ById : nullptr; }

TEST_F(VarsTest, InstanceIdsOfMissingOrDeletedInstances) {
  g_ById = Instance();
  Instance_Services().findById = &FindById;
  Run("push.d 6\nconv.d.v\npush.i.d 100001\nconv.i.v\npop.v.v stacktop.hp\nexit");
  EXPECT_EQ(g_ById->OwnVar(Slot("hp"))->val, 6.0);
  EXPECT_EQ(ErrorOf("push.d 6\nconv.d.v\npush.i.d 100009\nconv.i.v\npop.v.v stacktop.hp\nexit"),
            "Unable to find any instance for object index '100009'");
  // Reads and writes through a deleted instance find nothing.
  world_.flags[g_ById] = kInstanceMarkedForDeletion;
  RValue out;
  EXPECT_FALSE(Variable_GetValue_ById(100001, Slot("hp"), kNoArrayIndex, &out, false, false));
  EXPECT_TRUE(Variable_NoInstance());
  RValue v;
  RValue_SetReal(&v, 1);
  EXPECT_FALSE(Variable_SetValue_ById(100001, Slot("hp"), kNoArrayIndex, &v));
  EXPECT_EQ(g_ById->OwnVar(Slot("hp"))->val, 6.0);
  EXPECT_EQ(Instance_ResolveId(100001), g_ById);
  EXPECT_THROW(Instance_ResolveId(100009), Error);
}

// The instance side's one-call form: the id's instance unless its flags make it unusable.
CScriptObject* FindUsableById(int32_t id) {
  CScriptObject* o = FindById(id);
  const InstanceServices& s = Instance_Services();
  return o && o->objectKind == OBJECT_KIND_INSTANCE && !(s.flags && (s.flags(o) & kInstanceUnusable)) ? o : nullptr;
}

bool GetXOfById(CInstance* self, int32_t, RValue* c) {
  RValue_SetReal(c, reinterpret_cast<CScriptObject*>(self) == g_ById ? 7 : -1);
  return true;
}

// o.x with o an id on the stack reads the getter of the instance the id names; a missing,
// deactivated or deleted one, or a getter that finds nothing, reports as the general path does.
TEST_F(VarsTest, BuiltInsOfAnIdOnTheStack) {
  ASSERT_TRUE(Variable_BuiltIn_SetRoutines("x", &GetXOfById, nullptr));
  g_ById = Instance();
  Instance_Services().findById = &FindById;
  Instance_Services().findUsable = &FindUsableById;
  VM_Hooks().gatherWith = [](int32_t, void*, std::vector<void*>*) {};
  EXPECT_EQ(Run("push.i.d 100001\nconv.i.v\npush.v stacktop.x\nret.v").val, 7.0);
  EXPECT_EQ(Run("push.d 100001.5\nconv.d.v\npush.v stacktop.x\npush.d 100001\nconv.d.v\npush.v stacktop.x\nadd.v.v\nret.v").val,
            14.0);
  const std::string missing = "Unable to find instance for object index ";
  EXPECT_EQ(ErrorOf("push.d 100009\nconv.d.v\npush.v stacktop.x\nret.v"), missing + "100009");
  for (uint32_t f : {kInstanceDeactivated, kInstanceMarkedForDeletion, kInstanceTimedDestroy}) {
    world_.flags[g_ById] = f;
    EXPECT_EQ(ErrorOf("push.d 100001\nconv.d.v\npush.v stacktop.x\nret.v"), missing + "100001") << f;
  }
  world_.flags[g_ById] = 0;
  ASSERT_TRUE(Variable_BuiltIn_SetRoutines("x", &NotFound, nullptr));
  EXPECT_EQ(ErrorOf("push.d 100001\nconv.d.v\npush.v stacktop.x\nret.v"),
            "Variable <unknown_object>.x(" + std::to_string(Variable_BuiltIn_Find("x")) +
                ", -2147483648) not set before reading it.");
}

TEST_F(VarsTest, StackTopKeyedAndArgumentReads) {
  CScriptObject* s = Struct();
  s->AddReal(Slot("hp"), 12);
  Global_Object()->AddObject(Slot("st"), s, 0);
  RValue r = Run("push.v global.st\npush.v stacktop.hp\nret.v");
  EXPECT_EQ(r.val, 12.0);
  // A keyed read of a property the struct does not have yields undefined.
  r = Run("push.i 5\nconv.i.v\npush.v global.st\npush.v keyed.hp\nret.v");
  EXPECT_EQ(r.kind, uint32_t(VALUE_UNDEFINED));
  // argument5 in a frame with three arguments reads undefined; writing it changes nothing.
  vmtest::Script code(Asm("push.d 1\npop.v.d argument.argument5\npush.v argument.argument5\nret.v"));
  RValue args[3];
  for (RValue& a : args) RValue_SetReal(&a, 0);
  RValue result;
  RValue_SetUndefined(&result);
  VMExec(&code.code, nullptr, nullptr, &result, nullptr, 3, args);
  EXPECT_EQ(result.kind, uint32_t(VALUE_UNDEFINED));
}

// ---------------------------------------------------------------------------------------------
// callv over method objects.

std::vector<RValue> g_Args;
void* g_Self = nullptr;
void Record(RValue& result, void* self, void*, int32_t argc, RValue* args) {
  g_Args.assign(args, args + argc);
  g_Self = self;
  RValue_SetReal(&result, argc);
}

TEST_F(VarsTest, BoundArgumentsComeFirst) {
  CScriptObject* target = Struct();
  CMethodObject* m = JS_NewFunctionObject(&Record, 0);
  m->boundSelf.obj = target;
  m->boundSelf.kind = VALUE_OBJECT;
  // "[[BoundArgs]]": an object whose variable 1 holds the elements object.
  CScriptObject* holder = Struct();
  CScriptObject* elements = Struct();
  elements->values = static_cast<RValue*>(MemoryManager::Alloc(2 * sizeof(RValue)));
  elements->varCount = elements->capacity = 2;
  RValue_SetReal(&elements->values[0], 100);
  RValue_SetReal(&elements->values[1], 200);
  holder->AddObject(1, elements, 0);
  m->AddObject("[[BoundArgs]]", holder, 0);
  Global_Object()->AddObject(Slot("bm"), m, 0);
  g_Args.clear();
  RValue r = Run("push.d 3\nconv.d.v\npush.i 0\nconv.i.v\npush.v global.bm\ncall.v 1\nret.v");
  EXPECT_EQ(r.val, 3.0);
  ASSERT_EQ(g_Args.size(), 3u);
  EXPECT_EQ(g_Args[0].val, 100.0);
  EXPECT_EQ(g_Args[1].val, 200.0);
  EXPECT_EQ(g_Args[2].val, 3.0);
  EXPECT_EQ(g_Self, target);
}

void ArgCount(RValue& result, void*, void*, int32_t, RValue*) { RValue_SetReal(&result, VM_CurrentArgCount()); }

TEST_F(VarsTest, ScriptMethodsArePaddedToTheirLength) {
  FunctionAdd("argc_probe", &ArgCount, 0);
  std::vector<ScriptRecord> scripts;
  vmtest::Script body(Asm("call.i argc_probe, 0\nret.v"), 0, 0, "body");
  scripts.push_back(ScriptRecord{"body", &body.code, 0});
  VM_Hooks().scripts = &scripts;
  VM_Hooks().argumentRelativeSlot = Variable_BuiltinInstanceBound();
  CMethodObject* m = Method_ForIndex(100000, nullptr, nullptr);
  ASSERT_NE(m, nullptr);
  m->AddReal("length", 3);
  Global_Object()->AddObject(Slot("sm"), m, 0);
  RValue r = Run("push.d 1\nconv.d.v\npush.i 0\nconv.i.v\npush.v global.sm\ncall.v 1\nret.v");
  EXPECT_EQ(r.val, 3.0);
  // Method_Invoke reaches the same method from native code.
  RValue arg, out;
  RValue_SetReal(&arg, 1);
  RValue_SetUndefined(&out);
  RValue fn;
  fn.obj = m;
  fn.flags = 0;
  fn.kind = VALUE_OBJECT;
  EXPECT_TRUE(Method_Invoke(&out, nullptr, nullptr, &fn, 1, &arg));
  EXPECT_EQ(out.val, 3.0);
  RValue notMethod;
  RValue_SetUndefined(&notMethod);
  EXPECT_THROW(Method_Invoke(&out, nullptr, nullptr, &notMethod, 0, nullptr), Error);
  VM_Hooks().scripts = nullptr;
}

TEST_F(VarsTest, InvalidCallvTargets) {
  EXPECT_EQ(ErrorOf("push.i 0\nconv.i.v\npush.i 0\nconv.i.v\npush.i 77\nconv.i.v\ncall.v 0\nret.v"),
            "attempting to call invalid function with script index 77");
  EXPECT_EQ(ErrorOf("push.i 0\nconv.i.v\npush.v builtin.undefined\ncall.v 0\nret.v"), "Invalid callv target #2");
}

}  // namespace
