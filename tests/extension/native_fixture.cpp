// A small extension library the native-extension tests load: each export shows one way of
// passing arguments or results.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "extension/include/rk_extension.h"

struct RValue;     // the built-in signature's types, as the runner names them
struct CInstance;

namespace {
int g_calls = 0;
char g_text[256];
}  // namespace

extern "C" {

double fx_add(double a, double b) { return a + b; }
double fx_calls() { return ++g_calls; }
const char* fx_greet(const char* s) {
  std::snprintf(g_text, sizeof g_text, "hello %s", s ? s : "(null)");
  return g_text;
}
const char* fx_null(const char*) { return nullptr; }
// -1 for a null text: shows what a number passed for a string arrives as.
double fx_len(const char* s) { return s ? double(std::strlen(s)) : -1; }
// Positions weigh differently so that a swapped argument shows.
double fx_mix(const char* a, double b, const char* c, double d) {
  return double(std::strlen(a ? a : "")) * 1000 + b * 100 + double(std::strlen(c ? c : "")) * 10 + d;
}
double fx_sum5(double a, double b, double c, double d, double e) { return a + 2 * b + 3 * c + 4 * d + 5 * e; }
double fx_sum16(double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8, double a9,
                double a10, double a11, double a12, double a13, double a14, double a15, double a16) {
  const double a[] = {a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16};
  double s = 0;
  for (int i = 0; i < 16; ++i) s += (i + 1) * a[i];
  return s;
}
const char* fx_numtext(double a, double b, double c, double d, double e, double f) {
  std::snprintf(g_text, sizeof g_text, "%g", a + b + c + d + e + f);
  return g_text;
}
}

// The built-in signature: gets the raw cells and fills the result with argc * 10.
void fx_builtin(RValue& result, CInstance*, CInstance*, int argc, RValue*) {
  RKValue* r = reinterpret_cast<RKValue*>(&result);
  r->val = argc * 10.0;
  r->flags = 0;
  r->kind = RK_VALUE_REAL;
}

// How often fx_calls was entered, through the built-in signature, which "-ext" leaves callable.
void fx_calls_made(RValue& result, CInstance*, CInstance*, int, RValue*) {
  RKValue* r = reinterpret_cast<RKValue*>(&result);
  r->val = g_calls;
  r->flags = 0;
  r->kind = RK_VALUE_REAL;
}

// The pre-graphics entry hands its argument back through the environment.
extern "C" double PreGraphicsInitialisation(const char* arg) {
  setenv("EXTENSION_FIXTURE_PREGFX", arg ? arg : "(null)", 1);
  return 0;
}

namespace {
RKCreateDsMapFn g_createMap = nullptr;
RKDsMapAddDoubleFn g_addDouble = nullptr;
RKDsMapAddStringFn g_addString = nullptr;
}  // namespace

extern "C" void fx_RegisterCallbacks(void*, void* createMap, void* addDouble, void* addString) {
  g_createMap = reinterpret_cast<RKCreateDsMapFn>(createMap);
  g_addDouble = reinterpret_cast<RKDsMapAddDoubleFn>(addDouble);
  g_addString = reinterpret_cast<RKDsMapAddStringFn>(addString);
}

// A map {"a": n, "b": "bee", "c": n + 1, "d": "dee"} built through the callbacks; -2 before them.
extern "C" double fx_make_map(double n) {
  if (!g_createMap) return -2;
  const int32_t map = g_createMap(2, "a", n, static_cast<const char*>(nullptr), "b", 0.0, "bee");
  g_addDouble(map, "c", n + 1);
  g_addString(map, "d", "dee");
  return map;
}

// The runner's entry: keeps a copy of the table and the size it came with, and calls slot 0
// while the table is live. It also keeps the table's address, as libraries do, to call through
// it later.
namespace {
RKRunnerInterface g_runner;
const RKRunnerInterface* g_kept = nullptr;
uint64_t g_runnerSize = 0;
int g_entryCalls = 0;
}  // namespace

extern "C" void RKExtensionInitialise(const RKRunnerInterface* table, uint64_t size) {
  ++g_entryCalls;
  g_runnerSize = size;
  g_kept = table;
  if (size >= sizeof g_runner) std::memcpy(&g_runner, table, sizeof g_runner);
  table->DebugPrintf("fixture entry got %d bytes\n", int(size));
}

// Calls slot 0 through the kept address; "changed" when the table there is no longer the one the
// entry was given.
extern "C" const char* fx_kept_table() {
  if (!g_kept || g_runnerSize < sizeof g_runner) return "no table";
  if (std::memcmp(g_kept, &g_runner, sizeof g_runner) != 0) return "changed";
  g_kept->DebugPrintf("called through the kept table\n");
  return "kept";
}

extern "C" double fx_entry_calls() { return g_entryCalls; }
extern "C" double fx_entry_size() { return double(g_runnerSize); }

// Drives the kept table: slot 0 with a long text, then slots 1, 65, 96, 98, 99 and 41-44.
extern "C" const char* fx_drive_table(const char* package) {
  static std::string out;
  out.clear();
  if (!g_runnerSize) return "no table";
  const std::string longText(2000, 'x');
  g_runner.DebugPrintf("%s|", longText.c_str());
  g_runner.Printf("<%s>", longText.c_str());
  char b64[16] = {};
  const bool seven = g_runner.Base64Encode("abc", 3, b64, 7);
  const bool eight = g_runner.Base64Encode("abc", 3, b64, 8);
  out += std::string(seven ? "7:yes " : "7:no ") + (eight ? "8:" + std::string(b64) : "8:no");
  RKValue number = {};
  number.val = 3;
  number.kind = RK_VALUE_REAL;
  out += " len:" + std::to_string(g_runner.ArrayLength(&number));
  out += " flag:" + std::to_string(g_runner.GetOptionReal(package, "flag"));
  out += " ver:" + std::string(g_runner.GetVersionByName(package));
  out += " none:" + std::string(g_runner.GetVersionByName("no such package"));
  void* m = g_runner.MutexCreate("m");
  g_runner.MutexLock(m);
  g_runner.MutexLock(m);  // recursive
  g_runner.MutexUnlock(m);
  g_runner.MutexUnlock(m);
  g_runner.MutexDestroy(m);
  g_runner.MutexDestroy(nullptr);
  return out.c_str();
}

// Game-life functions: each appends its mark to an environment variable the tests read.
namespace {
void Mark(const char* what) {
  const char* old = getenv("EXTENSION_FIXTURE_LIFE");
  std::string text = old ? old : "";
  text += what;
  setenv("EXTENSION_FIXTURE_LIFE", text.c_str(), 1);
}
}  // namespace

extern "C" double fx_init() {
  Mark("init;");
  if (g_runnerSize) g_runner.Printf("fixture init\n");
  return 1;
}
extern "C" double fx_final() {
  Mark("final;");
  if (g_runnerSize) g_runner.Printf("fixture final\n");
  return 1;
}


// A struct built through the table: three members, then two names asked for.
extern "C" const char* fx_struct_keys() {
  static std::string out;
  if (!g_runnerSize) return "no table";
  RKValue s = {};
  g_runner.StructCreate(&s);
  g_runner.StructAddDouble(&s, "a", 1.5);
  g_runner.StructAddString(&s, "b", "bee");
  g_runner.StructAddBool(&s, "c", true);
  g_runner.StructAddInt(&s, "a", 7);  // replaces
  const char* keys[3] = {};
  int32_t count = 2;
  const int32_t total = g_runner.StructGetKeys(&s, keys, &count);
  out = std::to_string(total) + " " + std::to_string(count) + (keys[0] && keys[1] && !keys[2] ? " two" : " wrong");
  const RKValue* a = g_runner.StructGetMember(&s, "a");
  out += " a=" + (a ? std::to_string(int(g_runner.ValueToReal(a))) : std::string("none"));
  out += g_runner.StructGetMember(&s, "zz") ? " zz" : " nozz";
  g_runner.ValueRelease(&s);
  return out.c_str();
}

// Map slots on a map the test made: an int64 key added once, a bool added, then the map destroyed.
extern "C" const char* fx_map_slots(double map) {
  static std::string out;
  if (!g_runnerSize) return "no table";
  const int32_t id = int32_t(map);
  out = g_runner.DsMapAddInt64(id, "big", int64_t(1) << 40) ? "added" : "not added";
  out += g_runner.DsMapAddInt64(id, "big", 1) ? " again" : " present";
  out += g_runner.DsMapAddInt64(99999, "x", 1) ? " unknown" : " no-map";
  g_runner.DsMapAddBool(id, "yes", true);
  g_runner.DsMapAddBool(99999, "yes", true);  // ignored
  return out.c_str();
}
extern "C" double fx_map_destroy(double map) {
  if (!g_runnerSize) return -1;
  g_runner.DsMapDestroy(int32_t(map));
  g_runner.DsMapDestroy(99999);  // ignored
  return 0;
}

// Buffer slots: a new grow buffer gets "abc" written at 2, then its content is read back.
extern "C" const char* fx_buffer_slots() {
  static std::string out;
  if (!g_runnerSize) return "no table";
  const int32_t id = g_runner.CreateBuffer(4, 1, 1);
  void* data = nullptr;
  int32_t size = -1;
  out = g_runner.BufferGetContent(id, &data, &size) && !data && size == 0 ? "empty" : "not empty";
  g_runner.BufferWriteContent(id, 2, "abcdef", 6, true, false);
  if (g_runner.BufferGetContent(id, &data, &size)) {
    out += " " + std::to_string(size) + ":" + std::string(static_cast<char*>(data) + 2, 6);
    g_runner.MemFree(data);
  }
  out += g_runner.BufferGetContent(99999, &data, &size) ? " unknown" : " no-buffer";
  out += g_runner.BufferFromId(99999) ? " found" : " null";
  return out.c_str();
}

// File slots: the library's own file in the bundle, and a save-area file allowed by name.
extern "C" const char* fx_file_slots(const char* name) {
  static std::string out;
  if (!g_runnerSize) return "no table";
  char path[2048] = {};
  out = g_runner.BundleFileExists(name) ? "exists" : "missing";
  out += g_runner.BundleFileExists("no_such_file.bin") ? " exists" : " missing";
  out += g_runner.BundleFileName(path, sizeof path, name) ? std::string(" ") + path : " no-path";
  const std::string prefix = g_runner.SavePrefix();
  const std::string allowed = prefix + "granted.txt";
  out += g_runner.IsSavePathAllowed(allowed.c_str()) ? " allowed" : " refused";
  g_runner.AddSaveFile(allowed.c_str());
  out += g_runner.IsSavePathAllowed(allowed.c_str()) ? " allowed" : " refused";
  out += g_runner.DirectoryExists(prefix.c_str()) ? " dir" : " no-dir";
  return out.c_str();
}

// Array slots: a number array made, grown by one element, its length and a read back.
extern "C" const char* fx_array_slots() {
  static std::string out;
  if (!g_runnerSize) return "no table";
  const double values[] = {1.5, 2.5, 3.5};
  RKValue a = {};
  a.kind = RK_VALUE_UNDEFINED;
  g_runner.MakeRealArray(&a, 3, values);
  RKValue four = {};
  four.val = 4.5;
  four.kind = RK_VALUE_REAL;
  g_runner.ArraySetElement(&a, &four, nullptr, 3);
  RKValue got = {};
  got.kind = RK_VALUE_UNDEFINED;
  const bool ok = g_runner.ArrayGetElement(&got, &a, nullptr, 1, false, false);
  out = std::to_string(g_runner.ArrayLength(&a)) + (ok ? " " + std::to_string(g_runner.ValueToReal(&got)) : " no");
  g_runner.ValueRelease(&got);
  g_runner.ValueRelease(&a);
  return out.c_str();
}

// Finds a built-in by name (slot 32) and runs it through slot 31 with (n, n).
extern "C" double fx_run_builtin(const char* name, double n) {
  if (!g_runnerSize) return -1;
  int32_t index = -1;
  if (!g_runner.FunctionFind(name, &index)) return -2;
  RKValue args[2] = {};
  args[0].val = n;
  args[1].val = n;
  RKValue result = {};
  result.kind = RK_VALUE_UNDEFINED;
  if (!g_runner.ScriptExecute(index, nullptr, nullptr, 2, &result, args)) return -3;
  return g_runner.ValueToReal(&result);
}

// A new list put into the map under "list", and the map appended to the list.
extern "C" double fx_nest(double map) {
  if (!g_runnerSize) return -1;
  const int32_t list = g_runner.DsListCreate();
  g_runner.DsMapAddList(int32_t(map), "list", list);
  g_runner.DsListAddMap(list, int32_t(map));
  return list;
}

// An init that posts an asynchronous system event through slots 47, 49, 48 and 45.
extern "C" double fx_init_event() {
  if (!g_runnerSize) return -1;
  const int32_t map = g_runner.CreateDsMap(2, "from", 0.0, "fixture init", "n", 7.0, static_cast<const char*>(nullptr));
  g_runner.DsMapAddString(map, "greeting", "hello");
  g_runner.DsMapAddDouble(map, "half", 0.5);
  g_runner.PostEvent(map, 75);
  return 1;
}

// Slots 38, 33, 36 and 37: a new sprite with origin (1, 2) filled from the address. Gives the
// sprite's index; the request ids before and after the download starts go to the environment.
extern "C" double fx_sprite_download(const char* url, double frames) {
  if (!g_runnerSize || !url) return -1;
  const int32_t before = *g_runner.AsyncRequestId;
  int32_t sprite = -1;
  void* context = g_runner.SpriteAddAsyncBegin(&sprite, 1, 2, int32_t(frames), 0);
  g_runner.HttpGet(url, g_runner.SpriteAddAsyncProcess, g_runner.SpriteAddAsyncFree, context);
  const std::string ids = std::to_string(before) + " " + std::to_string(*g_runner.AsyncRequestId);
  setenv("EXTENSION_FIXTURE_IDS", ids.c_str(), 1);
  return sprite;
}

// Option slots 94 to 96 on the package's options "tenth" (number), "yes" (boolean), "odd" (kind 3)
// and "word" (text).
extern "C" const char* fx_options(const char* package) {
  static std::string out;
  if (!g_runnerSize) return "no table";
  char number[64];
  std::snprintf(number, sizeof number, "%.17g", g_runner.GetOptionReal(package, "tenth"));
  out = number;
  out += " yes:" + std::to_string(g_runner.GetOptionReal(package, "yes"));
  out += " word:" + std::to_string(g_runner.GetOptionReal(package, "word"));
  RKValue v = {};
  g_runner.GetOptionValue(&v, package, "odd");
  out += " odd:" + std::string(g_runner.KindName(&v));
  g_runner.GetOptionValue(&v, package, "word");
  out += " " + std::string(g_runner.GetArgString(&v, 0));
  g_runner.ValueRelease(&v);
  out += " text:" + std::string(g_runner.GetOptionText(package, "yes")) + "," +
         g_runner.GetOptionText(package, "tenth") + "," + g_runner.GetOptionText(package, "none");
  return out.c_str();
}
