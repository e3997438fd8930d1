// The evaluation stack's storage and its inline push and pop, for the sequence folder's own
// per-node walks (other folders go through eval.h's functions, over the same stack).
#pragma once

#include <cstdint>
#include <vector>

namespace seqeval_detail {
extern std::vector<const void*> g_Stack;  // eval_node.cpp; outermost first
}  // namespace seqeval_detail

inline void EvalStack_Push(const void* object) { seqeval_detail::g_Stack.push_back(object); }
inline void EvalStack_Pop() {
  if (!seqeval_detail::g_Stack.empty()) seqeval_detail::g_Stack.pop_back();
}
inline int32_t EvalStack_Count() { return int32_t(seqeval_detail::g_Stack.size()); }
inline const void* const* EvalStack_Items() { return seqeval_detail::g_Stack.data(); }

// Pushes on construction and pops on every way out, script exceptions included.
class EvalScope {
 public:
  explicit EvalScope(const void* object) { EvalStack_Push(object); }
  ~EvalScope() { EvalStack_Pop(); }
  EvalScope(const EvalScope&) = delete;
  EvalScope& operator=(const EvalScope&) = delete;
};
