// A fixture for the "File.." built-ins: a fresh sandbox and built-in table, calls by name with the
// entry current, captured runtime errors and console lines, and walks of the request list that
// keep every delivered map's contents.
#pragma once

#include <chrono>
#include <initializer_list>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "buffer/buffer_helpers.h"
#include "buffer/buffer_table.h"
#include "ds/ds.h"
#include "file/file_builtins.h"
#include "ds/async.h"
#include "file/http_client.h"
#include "support/sandbox_fixture.h"
#include "vm/builtins.h"
#include "vm/value_text.h"

namespace filetest {

using Map = std::map<std::string, std::string>;

inline Map MapContents(int32_t id) {
  Map out;
  DSLockGuard ds;
  CDS_Map* m = DS_MapPool().Get(id);
  if (m == nullptr) return out;
  for (DsMapEntry* e = m->FirstEntry(); e != nullptr; e = m->NextEntry(e)) {
    out[vm::ValueToText(&e->pair->key)] = vm::ValueToText(&e->pair->value);
  }
  return out;
}

struct Event {
  int32_t subtype;
  Map map;
};

class FileScriptTest : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    vm::Builtin_Reset();
    Files_Init();
  }
  void TearDown() override {
    Pending().clear();
    Http_Shutdown();
    Files_Reset();
    Async_FreeAll();
    DS_FreeAll();
    Buffer_ResetTable();
    vm::Builtin_Reset();
    SandboxTest::TearDown();
  }
  static void CallInto(const char* name, Cell& result, std::initializer_list<RValue> args) {
    int32_t id = -1;
    ASSERT_TRUE(vm::FunctionFind(name, &id)) << name;
    const vm::BuiltinFunction* entry = vm::Builtin_Get(id);
    std::vector<RValue> a(args);
    vm::Builtin_SetCurrent(entry);
    entry->function(result.v, nullptr, nullptr, int32_t(a.size()), a.data());
    vm::Builtin_SetCurrent(nullptr);
    for (RValue& v : a) RValue_Free(&v);
  }
  static double Num(const char* name, std::initializer_list<RValue> args = {}) {
    Cell r;
    CallInto(name, r, args);
    return r.kind() == VALUE_REAL ? r.v.val : -1000;
  }
  static std::string Str(const char* name, std::initializer_list<RValue> args = {}) {
    Cell r;
    CallInto(name, r, args);
    return r.kind() == VALUE_STRING ? r.text() : "<not a string>";
  }
  static void Do(const char* name, std::initializer_list<RValue> args = {}) {
    Cell r;
    CallInto(name, r, args);
  }
  // One walk of the request list (after the HTTP poll, as the frame does).
  static std::vector<Event> Walk() {
    std::vector<Event> events;
    Http_PollThreads();
    Async_WalkRequests([](int32_t subtype, void* c) {
      static_cast<std::vector<Event>*>(c)->push_back({subtype, MapContents(Async_LoadMapId())});
    }, &events);
    return events;
  }
  // Walks until an event with a "status" other than 1 arrives for the id (10 seconds at most);
  // progress events seen on the way are kept in `progress`.
  static Event WaitFor(double id, std::vector<Event>* progress = nullptr, int timeoutMs = 10000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const std::string key = std::to_string(int64_t(id));
    std::vector<Event>& pending = Pending();
    while (std::chrono::steady_clock::now() < until) {
      for (Event& e : Walk()) pending.push_back(std::move(e));
      for (size_t i = 0; i < pending.size(); ++i) {
        Event& e = pending[i];
        if (e.map["id"] != key) continue;
        if (e.map["status"] == "1") {
          if (progress != nullptr) progress->push_back(e);
          pending.erase(pending.begin() + long(i--));
          continue;
        }
        Event found = std::move(e);
        pending.erase(pending.begin() + long(i));
        return found;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return Event{-1, {}};
  }
  // Events delivered while waiting for another id.
  static std::vector<Event>& Pending() {
    static std::vector<Event> pending;
    return pending;
  }
  ErrorCapture errors;
};

}  // namespace filetest
