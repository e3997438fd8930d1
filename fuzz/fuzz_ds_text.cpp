// ds text over outside bytes: every kind's reader (current, older and legacy modes) and the legacy
// map text, then a write of whatever was read. Reads must stay inside the text, never allocate
// from a declared count the text cannot hold, and never recurse without bound.
#include <cstdint>
#include <string>

#include "core/log_console.h"
#include "core/memory_manager.h"
#include "ds/ds.h"
#include "vm/errors.h"

namespace {

class Quiet : public DebugSink {
 public:
  void Output(const char*, ...) override {}
};

template <class T>
void WriteBack(T& container) {
  char* out = nullptr;
  container.WriteToString(&out);
  if (out) MemoryManager::Free(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Quiet quiet;
  static bool once = [] {
    LogConsole_SetMirrorSink(&quiet);
    vm::RuntimeError_SetHandler([](const char*) {});
    return true;
  }();
  (void)once;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const bool legacy = size > 0 && (data[0] & 1);
  {
    CDS_List l;
    l.ReadFromString(text.c_str(), legacy);
    WriteBack(l);
  }
  {
    CDS_Stack s;
    s.ReadFromString(text.c_str(), legacy);
    WriteBack(s);
  }
  {
    CDS_Queue q;
    q.ReadFromString(text.c_str(), legacy);
    while (q.Dequeue()) {
    }
    WriteBack(q);
  }
  {
    CDS_Priority p;
    p.ReadFromString(text.c_str(), legacy);
    RValue r;
    RValue_SetUndefined(&r);
    p.DeleteMin(&r);
    RValue_Free(&r);
    WriteBack(p);
  }
  {
    CDS_Grid g(1, 1);
    g.ReadFromString(text.c_str(), legacy);
    WriteBack(g);
  }
  {
    CDS_Map m;
    m.ReadFromString(text.c_str());
    WriteBack(m);
  }
  return 0;
}
