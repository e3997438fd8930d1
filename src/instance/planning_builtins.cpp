// The motion-planning built-ins: mp_grid_* over the grid table, and the step-wise planners
// mp_linear_* and mp_potential_* with their settings.
#include <cmath>

#include "instance/builtins_internal.h"
#include "instance/motion_grid.h"
#include "instance/motion_planning.h"
#include "instance/path.h"
#include "instance/with_iterator.h"
#include "vm/args.h"
#include "vm/errors.h"

namespace instb {
namespace {

int32_t I(RValue* args, int n) { return vm::GetArgInt32(args, n); }
float F(RValue* args, int n) { return vm::GetArgFloat(args, n); }
// Callers must handle null: the drawing and editing built-ins then do nothing, while the cell and
// path queries still answer.
MotionGrid* GridArg(RValue* args) { return MotionGrid_Get(I(args, 0)); }

// The path of the path built-ins, or null after "Trying to assign to a non-existing path.".
CPath* PathArg(RValue* args, int n) {
  // The error is raised here, so callers only need to return on null. They do so before writing a
  // result, which leaves it as it was.
  CPath* p = Path_Get(vm::GetArgRef(args, n, kRefPath, false));
  if (!p) vm::RuntimeError("Trying to assign to a non-existing path.");
  return p;
}

void F_GridCreate(RValue& result, void*, void*, int32_t, RValue* args) {
  const int32_t left = I(args, 0), top = I(args, 1), h = I(args, 2), v = I(args, 3);
  const int32_t cw = I(args, 4), ch = I(args, 5);
  const int32_t id = MotionGrid_Create(left, top, h, v, cw, ch);
  // A negative id means no grid was made. If the error call returns, that id is still written as
  // the answer.
  if (id < 0) vm::RuntimeError("mp_grid_create :: cannot create a grid of %d x %d cells", h, v);
  RValue_SetReal(&result, id);
}

void F_GridDestroy(RValue&, void*, void*, int32_t, RValue* args) { MotionGrid_Destroy(I(args, 0)); }

void F_GridClearAll(RValue&, void*, void*, int32_t, RValue* args) {
  if (MotionGrid* g = GridArg(args)) g->ClearAll();
}

// The value is fixed at compile time so that one body serves two built-ins: 0 for
// mp_grid_clear_cell and -1 for mp_grid_add_cell.
template <int32_t kValue>
void F_GridSetCell(RValue&, void*, void*, int32_t, RValue* args) {
  const int32_t h = I(args, 1), v = I(args, 2);
  if (MotionGrid* g = GridArg(args)) g->Set(h, v, kValue);
}

void F_GridGetCell(RValue& result, void*, void*, int32_t, RValue* args) {
  const int32_t h = I(args, 1), v = I(args, 2);
  MotionGrid* g = GridArg(args);
  // A missing grid answers -1, the same number mp_grid_add_cell stores, so the answer alone does
  // not tell a script which of the two it met.
  RValue_SetReal(&result, g ? g->Get(h, v) : -1);
}

// Shares the cell values of F_GridSetCell: 0 clears the rectangle and -1 fills it.
template <int32_t kValue>
void F_GridSetRectangle(RValue&, void*, void*, int32_t, RValue* args) {
  const int32_t x1 = I(args, 1), y1 = I(args, 2), x2 = I(args, 3), y2 = I(args, 4);
  if (MotionGrid* g = GridArg(args)) g->SetRectangle(x1, y1, x2, y2, kValue);
}

void F_GridAddInstances(RValue&, void* self, void* other, int32_t, RValue* args) {
  const int32_t target = I(args, 1);
  const bool precise = vm::GetArgBool(args, 2);
  MotionGrid* g = GridArg(args);
  if (!g) return;
  WithIterator it;
  // Self and other are handed over so the iterator can resolve targets that depend on the caller.
  WithIterator_Init(&it, target, static_cast<CScriptObject*>(self), static_cast<CScriptObject*>(other), false);
  for (CScriptObject* o = WithIterator_Current(&it); o; WithIterator_Next(&it), o = WithIterator_Current(&it)) {
    // The iterator yields script objects, so those that are not instances are skipped, as are
    // instances with a flag in kExcluded.
    CInstance* i = AsInstance(o);
    if (i && !(i->iflags & kExcluded)) g->AddInstance(i, precise);
  }
}

void F_GridPath(RValue& result, void*, void*, int32_t, RValue* args) {
  CPath* path = PathArg(args, 1);
  if (!path) return;
  const int32_t xs = I(args, 2), ys = I(args, 3), xg = I(args, 4), yg = I(args, 5);
  const bool diagonal = vm::GetArgBool(args, 6);
  MotionGrid* g = GridArg(args);
  // The null test comes first, so a missing grid answers 0 without a search. A missing path has
  // already returned above with no answer written.
  RValue_SetReal(&result, g && g->FindPath(path, xs, ys, xg, yg, diagonal) ? 1 : 0);
}

void F_GridDraw(RValue&, void*, void*, int32_t, RValue* args) {
  if (MotionGrid* g = GridArg(args)) g->Draw();
}

void F_GridToDsGrid(RValue&, void*, void*, int32_t, RValue* args) {
  // Passes the grid's id instead of a pointer, so unlike its neighbours it does no grid look-up of
  // its own.
  MotionGrid_ToDsGrid(I(args, 0), vm::GetArgRef(args, 1, 0x2000004, false));
}

// ---- step-wise planning: self must be an instance (nothing is written otherwise).

void Answer(RValue& result, bool v) { RValue_SetReal(&result, v ? 1 : 0); }

// Four built-ins share this body. The _object forms take their target from argument 3 and always
// check everything; the others use target -3, meaning all, and read checkall from that same
// argument.
template <bool kPotential, bool kObject>
void F_Step(RValue& result, void* self, void*, int32_t, RValue* args) {
  const float x = F(args, 0), y = F(args, 1), s = F(args, 2);
  const int32_t obj = kObject ? I(args, 3) : -3;
  const bool checkall = kObject ? true : vm::GetArgBool(args, 3);
  // Answering 0 first gives a defined result when self is not an instance.
  Answer(result, false);
  CInstance* inst = SelfInstance(self);
  if (!inst) return;
  Answer(result, kPotential ? Motion_PotentialStep(inst, obj, checkall, x, y, s)
                            : Motion_LinearStep(inst, obj, checkall, x, y, s));
}

void F_PotentialSettings(RValue&, void*, void*, int32_t, RValue* args) {
  // Written so that anything not at least 1 becomes 1: 0.5, -3 and NaN, which fails the
  // comparison, all give 1.
  auto atLeastOne = [](float v) { return v >= 1 ? v : 1.0f; };
  // This is a reference, so the assignments change the planner's shared settings, not those of one
  // instance, and they stay for later calls.
  PotentialSettings& ps = Motion_PotentialSettings();
  ps.maxrot = atLeastOne(F(args, 0));
  ps.rotstep = atLeastOne(F(args, 1));
  ps.ahead = atLeastOne(F(args, 2));
  ps.onspot = vm::GetArgBool(args, 3);
}

// The path takes argument 0, which moves the other arguments one place on from F_Step: the target
// or checkall is argument 4.
template <bool kObject>
void F_LinearPath(RValue& result, void* self, void*, int32_t, RValue* args) {
  CPath* path = PathArg(args, 0);
  if (!path) return;
  const float x = F(args, 1), y = F(args, 2), s = F(args, 3);
  const int32_t obj = kObject ? I(args, 4) : -3;
  const bool checkall = kObject ? true : vm::GetArgBool(args, 4);
  Answer(result, false);
  CInstance* inst = SelfInstance(self);
  if (inst) Answer(result, Motion_LinearPath(inst, path, obj, checkall, x, y, s));
}

// As F_LinearPath, but the extra factor in argument 4 pushes the target or checkall to argument 5.
template <bool kObject>
void F_PotentialPath(RValue& result, void* self, void*, int32_t, RValue* args) {
  CPath* path = PathArg(args, 0);
  if (!path) return;
  const float x = F(args, 1), y = F(args, 2), s = F(args, 3), factor = F(args, 4);
  const int32_t obj = kObject ? I(args, 5) : -3;
  const bool checkall = kObject ? true : vm::GetArgBool(args, 5);
  Answer(result, false);
  CInstance* inst = SelfInstance(self);
  if (inst) Answer(result, Motion_PotentialPath(inst, path, obj, checkall, x, y, s, factor));
}

// The number given to Padded must cover the highest argument index the function reads: F_GridPath
// reads 0 to 6, so it needs 7. Raise it when a function starts reading another argument.
constexpr Entry kEntries[] = {
    {"mp_grid_create", Padded<F_GridCreate, 6>},
    {"mp_grid_destroy", Padded<F_GridDestroy, 1>},
    {"mp_grid_clear_all", Padded<F_GridClearAll, 1>},
    {"mp_grid_clear_cell", Padded<F_GridSetCell<0>, 3>},
    {"mp_grid_add_cell", Padded<F_GridSetCell<-1>, 3>},
    {"mp_grid_get_cell", Padded<F_GridGetCell, 3>},
    {"mp_grid_clear_rectangle", Padded<F_GridSetRectangle<0>, 5>},
    {"mp_grid_add_rectangle", Padded<F_GridSetRectangle<-1>, 5>},
    {"mp_grid_add_instances", Padded<F_GridAddInstances, 3>},
    {"mp_grid_path", Padded<F_GridPath, 7>},
    {"mp_grid_draw", Padded<F_GridDraw, 1>},
    {"mp_grid_to_ds_grid", Padded<F_GridToDsGrid, 2>},  // registered with count 1
    {"mp_linear_step", Padded<F_Step<false, false>, 4>},
    {"mp_linear_step_object", Padded<F_Step<false, true>, 4>},
    {"mp_potential_step", Padded<F_Step<true, false>, 4>},
    {"mp_potential_step_object", Padded<F_Step<true, true>, 4>},
    {"mp_potential_settings", Padded<F_PotentialSettings, 4>},
    {"mp_linear_path", Padded<F_LinearPath<false>, 5>},
    {"mp_linear_path_object", Padded<F_LinearPath<true>, 5>},
    {"mp_potential_path", Padded<F_PotentialPath<false>, 6>},
    {"mp_potential_path_object", Padded<F_PotentialPath<true>, 6>},
};

}  // namespace

// The table has static storage, so it outlives this call, and the count follows from its size when
// entries are added.
EntryTable PlanningBuiltins() { return {kEntries, sizeof(kEntries) / sizeof(kEntries[0])}; }

}  // namespace instb
