// The node table, node contexts, names, data and the searches over node trees.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/memory_manager.h"
#include "ui/flexpanel.h"
#include "ui/flexpanel_internal.h"
#include "value/gc.h"
#include "value/script_object.h"
#include "vm/args.h"
#include "vm/errors.h"
#include "vm/variable_names.h"

using flexbox::Node;

namespace {

FlexPanelNodeTable g_Table;
// What the panels ask of the layers, set at start-up: functions only, the same for every game.
FlexPanelLayerServices g_Services;

// Makes room for one more entry: index may be at most equal to capacity, which CreateNode ensures
// by passing the old count. Capacity goes 0, 10, 15, 22, so one step is enough.
void Grow(int32_t index) {
  if (index < g_Table.capacity) return;
  const int32_t capacity = std::max(10, g_Table.capacity * 3 / 2);
  auto* nodes = static_cast<Node**>(MemoryManager::ReAlloc(g_Table.nodes, sizeof(Node*) * uint64_t(capacity)));
  std::memset(nodes + g_Table.capacity, 0, sizeof(Node*) * size_t(capacity - g_Table.capacity));
  g_Table.nodes = nodes;
  g_Table.capacity = capacity;
}

}  // namespace

void FlexPanel_SetLayerServices(const FlexPanelLayerServices& services) { g_Services = services; }
const FlexPanelLayerServices& FlexPanel_Services() { return g_Services; }

const FlexPanelNodeTable& FlexPanel_Table() { return g_Table; }

// Null for an index out of range and also for a node that was deleted, since DeleteOne clears its
// entry.
Node* FlexPanel_NodeAt(int32_t index) {
  return index >= 0 && index < g_Table.count ? g_Table.nodes[index] : nullptr;
}

Node* FlexPanel_CreateNode(FlexPanelNodeOwner* owner) {
  if (!FlexPanel_KeySlotsResolved()) FlexPanel_InitKeySlots();
  Node* node = new Node();
  // Indexes are given out in order and a deleted one is not reused, so an old script handle finds
  // null and not some other node. FlexPanel_ResetTable starts again from 0.
  const int32_t index = g_Table.count++;
  Grow(index);
  g_Table.nodes[index] = node;
  auto* context = new FlexPanelNodeContext();
  context->index = index;
  context->owner = owner;
  node->context = context;
  return node;
}

namespace {
void DeleteOne(Node* node) {
  // Read before the delete, which ends the node; the context is a separate allocation and is freed
  // further down.
  FlexPanelNodeContext* context = FlexPanel_Context(node);
  delete node;  // detaches from the parent; remaining children become parentless
  if (!context) return;
  if (context->index >= 0 && context->index < g_Table.count) g_Table.nodes[context->index] = nullptr;
  delete context->owner;
  if (context->data) GC_RemoveKeepAlive(context->data);
  std::free(context->name);
  delete context;
}
}  // namespace

void FlexPanel_DeleteNode(Node* node, bool recursive) {
  if (!node) return;
  if (!recursive) {
    DeleteOne(node);
    return;
  }
  // Post-order without recursion: a node goes once its children are gone.
  std::vector<Node*> stack{node};
  while (!stack.empty()) {
    Node* n = stack.back();
    if (n->ChildCount() > 0) {
      // Works because deleting a node detaches it from its parent: with children A and B, A is
      // pushed and deleted, Child(0) is then B, and the parent goes last.
      stack.push_back(n->Child(0));
      continue;
    }
    stack.pop_back();
    DeleteOne(n);
  }
}

Node* FlexPanel_GetNodeArg(const RValue* args, int n) {
  const int32_t index = vm::GetArgRefChecked(args, n, kRefFlexPanel, g_Table.count,
                                             reinterpret_cast<void* const*>(g_Table.nodes), false, false);
  Node* node = FlexPanel_NodeAt(index);
  if (!node) vm::RuntimeError("invalid flexpanel node at argument %d", n + 1);
  return node;
}

void FlexPanel_MakeHandle(RValue* out, const Node* node) {
  RValue_SetRef(out, kRefFlexPanel, FlexPanel_Context(node)->index);
}

void FlexPanel_SetName(FlexPanelNodeContext* context, const char* text) {
  std::free(context->name);
  // A null text is stored as an empty name. nameSlot is renewed with it, because FindNode may
  // compare either one.
  context->name = strdup(text ? text : "");
  context->nameSlot = vm::Variable_GetOrAddSlot(context->name);
}

void FlexPanel_SetData(FlexPanelNodeContext* context, CScriptObject* data) {
  // Setting the same object again must not drop its keep-alive entry, even for a moment.
  if (context->data == data) return;
  if (context->data) GC_RemoveKeepAlive(context->data);
  context->data = data;
  if (data) GC_AddKeepAlive(data);
}

// Searches the start node and then its subtree, by string when text is given and by slot when it
// is null.
Node* FlexPanel_FindNode(Node* node, const char* text, int32_t slot) {
  std::vector<Node*> stack{node};
  while (!stack.empty()) {
    Node* n = stack.back();
    stack.pop_back();
    const FlexPanelNodeContext* c = FlexPanel_Context(n);
    if (c) {
      if (text ? (c->name && std::strcmp(c->name, text) == 0) : c->nameSlot == slot) return n;
    }
    // Pushed last to first so that Child(0) is popped next: the first match in pre-order wins.
    for (size_t i = n->ChildCount(); i-- > 0;) stack.push_back(n->Child(i));
  }
  return nullptr;
}

FlexPanelNodeOwner* FlexPanel_UILayerOf(Node* node) {
  for (Node* n = node; n; n = n->Parent()) {
    const FlexPanelNodeContext* c = FlexPanel_Context(n);
    if (c && c->owner && c->owner->IsUILayerRoot()) return c->owner;
  }
  return nullptr;
}

bool FlexPanel_IsAncestorOrSelf(const Node* candidate, const Node* node) {
  for (const Node* n = node; n; n = n->Parent())
    if (n == candidate) return true;
  return false;
}

void FlexPanel_ResetTable() {
  for (int32_t i = 0; i < g_Table.count; ++i) {
    if (g_Table.nodes[i]) DeleteOne(g_Table.nodes[i]);
  }
  // Only after the loop, because DeleteOne clears entries in this array.
  MemoryManager::Free(g_Table.nodes);
  g_Table = FlexPanelNodeTable{};
  FlexPanel_ForgetKeySlots();
}
