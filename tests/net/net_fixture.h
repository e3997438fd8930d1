// Shared by the network tests: a fresh socket table with the built-ins registered, the debug
// output and runtime errors captured (errors return, as when they are suppressed), and calls of
// built-ins by name.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "buffer/buffer.h"
#include "buffer/buffer_table.h"
#include "core/debug_output.h"
#include "ds/ds.h"
#include "ds/async.h"
#include "net/net.h"
#include "net/net_internal.h"
#include "vm/builtins.h"
#include "vm/errors.h"

namespace net_test {

inline std::string& Captured() {
  static std::string s;
  return s;
}
inline std::vector<std::string>& Errors() {
  static std::vector<std::string> e;
  return e;
}

inline RValue Num(double d) {
  RValue v;
  RValue_SetReal(&v, d);
  return v;
}
inline RValue Str(const char* s) {
  RValue v;
  InitValueString(&v, s);
  return v;
}
inline RValue BufRef(int32_t id) {
  RValue v;
  RValue_SetUndefined(&v);
  Buffer_SetReference(&v, id);
  return v;
}

// One delivered network event: its map's keys with their values as text, and the buffer's bytes
// while the event ran.
struct Event {
  int32_t subtype = 0;
  std::map<std::string, std::string> values;
  std::vector<uint8_t> bytes;
  int32_t bufferId = -1;
  std::string operator[](const std::string& key) const {
    const auto it = values.find(key);
    return it == values.end() ? "<none>" : it->second;
  }
  bool Has(const std::string& key) const { return values.count(key) != 0; }
};

inline std::string ValueText(const RValue* v) {
  if (RValue_GetKind(v) == VALUE_STRING) return RValue_GetStringText(v);
  if (RValue_GetKind(v) == VALUE_REAL) {
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%.17g", v->val);
    return buf;
  }
  return "<ref " + std::to_string(int32_t(v->v64 & 0xFFFFFFFF)) + ">";
}

inline void Collect(int32_t subtype, void* context) {
  auto* out = static_cast<std::vector<Event>*>(context);
  Event e;
  e.subtype = subtype;
  CDS_Map* m = DS_MapPool().Get(Async_LoadMapId());
  if (m != nullptr) {
    for (DsMapEntry* it = m->FirstEntry(); it != nullptr; it = m->NextEntry(it)) {
      e.values[ValueText(&it->pair->key)] = ValueText(&it->pair->value);
      if (ValueText(&it->pair->key) == "buffer") e.bufferId = int32_t(it->pair->value.v64 & 0xFFFFFFFF);
    }
  }
  if (IBuffer* b = Buffer_Get(e.bufferId)) e.bytes.assign(b->data, b->data + b->capacity);
  out->push_back(std::move(e));
}

// Runs the frame's socket step and delivers its events until `count` events came or the time
// limit passed.
inline std::vector<Event> Frames(size_t count, int limitMs = 5000) {
  std::vector<Event> events;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (events.size() < count && std::chrono::steady_clock::now() < end) {
    Network_ProcessSockets();
    Async_WalkRequests(Collect, &events);
    if (events.size() < count) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return events;
}

class NetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Captured().clear();
    Errors().clear();
    oldSink_ = Output_SetSink([](OutputChannel, const char* text) { Captured() += text; });
    oldHandler_ = vm::RuntimeError_SetHandler([](const char* m) { Errors().push_back(m); });
    Network_ResetSettings();
    vm::Builtin_Reset();
    Network_RegisterBuiltins();
  }
  void TearDown() override {
    FreeAllSockets();
    Async_FreeAll();
    DS_FreeAll();
    Buffer_ResetTable();
    vm::Builtin_Reset();
    Network_ResetSettings();
    vm::RuntimeError_SetHandler(oldHandler_);
    Output_SetSink(oldSink_);
  }

  // Calls a network built-in; answers its result (the caller frees string results).
  RValue Call(const char* name, std::vector<RValue> args) {
    RValue result;
    RValue_SetUndefined(&result);
    for (int32_t i = 0; i < vm::Builtin_Count(); ++i) {
      const vm::BuiltinFunction* f = vm::Builtin_Get(i);
      if (std::strcmp(f->name, name) != 0) continue;
      vm::Builtin_SetCurrent(f);
      f->function(result, nullptr, nullptr, int32_t(args.size()), args.data());
      vm::Builtin_SetCurrent(nullptr);
      for (RValue& a : args) RValue_Free(&a);
      return result;
    }
    ADD_FAILURE() << "no built-in " << name;
    return result;
  }
  double CallNum(const char* name, std::vector<RValue> args) {
    RValue r = Call(name, std::move(args));
    const double d = r.val;
    RValue_Free(&r);
    return d;
  }
  // A fixed buffer of n bytes 0, 1, 2 ...
  int32_t Buffer(int32_t n, const char* text = nullptr) {
    const int32_t id = CreateBuffer(n, eBuffer_Fixed, 1);
    IBuffer* b = Buffer_Get(id);
    for (int32_t i = 0; i < n; ++i) b->data[i] = text ? uint8_t(text[i]) : uint8_t(i);
    b->usedSize = n;
    return id;
  }
  bool Printed(const std::string& text) const { return Captured().find(text) != std::string::npos; }

 private:
  OutputSinkFn oldSink_ = nullptr;
  vm::RuntimeErrorHandler oldHandler_ = nullptr;
};

}  // namespace net_test
