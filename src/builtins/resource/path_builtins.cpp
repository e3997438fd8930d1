// The path_* built-ins over the path table. Every change recomputes the path (CPath does so).
#include <cstring>

#include "builtins/resource/resource_internal.h"
#include "instance/path.h"
#include "vm/errors.h"

namespace resource {
namespace {

// Bounded reading: null for a bad or empty slot (after the report for an index outside the table).
CPath* PathArg(const RValue* args, int n) { return Path_Get(ArgBounded(args, n, kRefPath, Path_Count())); }

// Reads quietly, since a missing path is a valid question here and not a mistake.
void F_PathExists(RValue& result, void*, void*, int32_t, RValue* args) {
  SetReal(result, Path_Exists(ArgQuiet(args, 0, kRefPath)) ? 1 : 0);
}

void F_PathGetName(RValue& result, void*, void*, int32_t, RValue* args) {
  SetString(result, Path_GetName(vm::GetArgRef(args, 0, kRefPath, false)));
}

void F_PathGetLength(RValue& result, void*, void*, int32_t, RValue* args) {
  const CPath* p = PathArg(args, 0);
  // A missing path answers -1, which the script can tell apart from the length 0 of a path that
  // has no extent.
  SetReal(result, p ? double(p->length) : -1);
}
void F_PathGetKind(RValue& result, void*, void*, int32_t, RValue* args) {
  const CPath* p = PathArg(args, 0);
  SetReal(result, p ? p->kind : -1);
}
void F_PathGetClosed(RValue& result, void*, void*, int32_t, RValue* args) {
  const CPath* p = PathArg(args, 0);
  // Here a missing path answers 0, the same as an open one, and not the -1 of the neighbouring
  // queries.
  SetReal(result, p && p->closed ? 1 : 0);
}
void F_PathGetPrecision(RValue& result, void*, void*, int32_t, RValue* args) {
  const CPath* p = PathArg(args, 0);
  SetReal(result, p ? p->precision : -1);
}
void F_PathGetNumber(RValue& result, void*, void*, int32_t, RValue* args) {
  const CPath* p = PathArg(args, 0);
  SetReal(result, p ? p->pointCount : -1);
}

// A point number outside the path reads as the default point (0, 0) with speed 1.
template <int Field>
void F_PathGetPoint(RValue& result, void*, void*, int32_t, RValue* args) {
  const CPath* p = PathArg(args, 0);
  // Read before the path is tested, so the argument is converted even when the path is missing.
  const int32_t n = vm::GetArgInt32(args, 1);
  if (!p) {
    SetReal(result, -1);
    return;
  }
  PathPoint point{0, 0, 1};
  // With 3 points, 0 to 2 are read from the path. Point 3 keeps the default, so its speed reads as
  // 1.
  if (n >= 0 && n < p->pointCount) point = p->points[n];
  // Field is fixed in kBuiltins: 0 is x, 1 is y, and anything else the speed. F_PathGetAt uses the
  // same numbers.
  SetReal(result, Field == 0 ? point.x : (Field == 1 ? point.y : point.speed));
}

template <int Field>
void F_PathGetAt(RValue& result, void*, void*, int32_t, RValue* args) {
  const CPath* p = PathArg(args, 0);
  const float pos = vm::GetArgFloat(args, 1);
  if (!p) {
    SetReal(result, -1);
    return;
  }
  // Left uninitialised, so GetPosition has to write all three, even though only one of them is
  // used. The position is passed on without being limited here.
  float x, y, speed;
  p->GetPosition(pos, &x, &y, &speed);
  SetReal(result, Field == 0 ? x : (Field == 1 ? y : speed));
}

void F_PathSetKind(RValue&, void*, void*, int32_t, RValue* args) {
  CPath* p = PathArg(args, 0);
  const int32_t kind = vm::GetArgInt32(args, 1);
  // Only 1 selects kind 1; other numbers, such as 2 or -1, become 0, so CPath sees no further
  // values from here.
  if (p) p->SetKind(kind == 1 ? 1 : 0);
}
void F_PathSetClosed(RValue&, void*, void*, int32_t, RValue* args) {
  CPath* p = PathArg(args, 0);
  const bool closed = vm::GetArgBool(args, 1);
  if (p) p->SetClosed(closed);
}
void F_PathSetPrecision(RValue&, void*, void*, int32_t, RValue* args) {
  CPath* p = PathArg(args, 0);
  const int32_t precision = vm::GetArgInt32(args, 1);
  // Limits the precision to the range 0 to kPathMaxPrecision: -3 becomes 0, and a number above the
  // maximum becomes the maximum.
  if (p) p->SetPrecision(precision < 0 ? 0 : (precision > kPathMaxPrecision ? kPathMaxPrecision : precision));
}

void F_PathAdd(RValue& result, void*, void*, int32_t, RValue*) { SetRef(result, kRefPath, Path_Add()); }

// Answers a plain number; 0 on failure (also a valid path index: kept as callers expect it).
void F_PathDuplicate(RValue& result, void*, void*, int32_t, RValue* args) {
  SetReal(result, 0);
  const int32_t id = ArgBounded(args, 0, kRefPath, Path_Count());
  // Covers an empty slot as well as an index outside the table, so Path_Duplicate is called only
  // for an existing path.
  if (!Path_Exists(id)) {
    vm::RuntimeError("Trying to duplicate non-existing path.");
    return;
  }
  SetReal(result, Path_Duplicate(id));
}

void F_PathAssign(RValue&, void*, void*, int32_t, RValue* args) {
  const int32_t target = ArgBounded(args, 0, kRefPath, Path_Count());
  const int32_t source = ArgBounded(args, 1, kRefPath, Path_Count());
  // The two sides have different rules. The source must exist, but the target only has to lie
  // inside the table, so an empty slot can be filled this way.
  if (!Path_Exists(source) || target < 0 || target >= Path_Count()) {
    vm::RuntimeError("Error assigning a path.");
    return;
  }
  // Tested after the range check, so an invalid pair gets the general message. Assigning a path to
  // itself gives two reports and changes nothing.
  if (target == source) {
    vm::RuntimeError("ERROR: Can not assign a path to itself!");
    vm::RuntimeError("Error assigning a path.");
    return;
  }
  Path_Assign(target, source);
}

void F_PathAppend(RValue&, void*, void*, int32_t, RValue* args) {
  CPath* target = PathArg(args, 0);
  const CPath* source = PathArg(args, 1);
  // The target is checked first, so when both paths are missing its message is the one given
  // first.
  if (!target) {
    vm::RuntimeError("Appending to non-existing path.");
    return;
  }
  if (!source) {
    vm::RuntimeError("Appending a non-existing path.");
    return;
  }
  // An empty source is no error: there is nothing to add, and the target is left as it is without
  // being recomputed.
  if (source->pointCount > 0) target->Append(source);
}

void F_PathDelete(RValue& result, void*, void*, int32_t, RValue* args) {
  SetReal(result, 0);
  const int32_t id = ArgBounded(args, 0, kRefPath, Path_Count());
  if (!Path_Exists(id)) {
    vm::RuntimeError("Trying to delete non-existing path.");
    return;
  }
  // Passes on the answer of Path_Delete; the 0 set above is for a path that does not exist.
  SetReal(result, Path_Delete(id));
}

void F_PathAddPoint(RValue&, void*, void*, int32_t, RValue* args) {
  CPath* p = PathArg(args, 0);
  // The commas separate declarations and not call arguments, so the three values are read strictly
  // from left to right.
  const float x = vm::GetArgFloat(args, 1), y = vm::GetArgFloat(args, 2), speed = vm::GetArgFloat(args, 3);
  // Adding is inserting at pointCount, the place just behind the last point; for an empty path
  // that is 0.
  if (p) p->InsertPoint(p->pointCount, x, y, speed);
}
void F_PathInsertPoint(RValue&, void*, void*, int32_t, RValue* args) {
  CPath* p = PathArg(args, 0);
  const int32_t n = vm::GetArgInt32(args, 1);
  const float x = vm::GetArgFloat(args, 2), y = vm::GetArgFloat(args, 3), speed = vm::GetArgFloat(args, 4);
  // n may equal pointCount, which appends. With 3 points, 0 to 3 are accepted, and other numbers
  // are ignored without a report.
  if (p && n >= 0 && n <= p->pointCount) p->InsertPoint(n, x, y, speed);
}
void F_PathChangePoint(RValue&, void*, void*, int32_t, RValue* args) {
  CPath* p = PathArg(args, 0);
  const int32_t n = vm::GetArgInt32(args, 1);
  const float x = vm::GetArgFloat(args, 2), y = vm::GetArgFloat(args, 3), speed = vm::GetArgFloat(args, 4);
  // The point must already exist, so the upper end is strict here: with 3 points, 3 is ignored
  // although path_insert_point accepts it.
  if (p && n >= 0 && n < p->pointCount) p->ChangePoint(n, x, y, speed);
}
void F_PathDeletePoint(RValue&, void*, void*, int32_t, RValue* args) {
  CPath* p = PathArg(args, 0);
  const int32_t n = vm::GetArgInt32(args, 1);
  // Same strict range as for changing a point; on an empty path no number passes, so nothing is
  // deleted.
  if (p && n >= 0 && n < p->pointCount) p->DeletePoint(n);
}

// Takes the CPath operation as a template argument, so one body serves clear, reverse, mirror and
// flip. It fits operations without parameters or result; the ones below need arguments and have
// bodies of their own.
template <void (CPath::*Op)()>
void F_PathWhole(RValue&, void*, void*, int32_t, RValue* args) {
  if (CPath* p = PathArg(args, 0)) (p->*Op)();
}

void F_PathRotate(RValue&, void*, void*, int32_t, RValue* args) {
  CPath* p = PathArg(args, 0);
  const float angle = vm::GetArgFloat(args, 1);
  if (p) p->Rotate(angle);
}
void F_PathRescale(RValue&, void*, void*, int32_t, RValue* args) {
  CPath* p = PathArg(args, 0);
  // The two factors are separate, so a path can be stretched along one axis; 2 and 1 double only
  // the first.
  const float sx = vm::GetArgFloat(args, 1), sy = vm::GetArgFloat(args, 2);
  if (p) p->Scale(sx, sy);
}
void F_PathShift(RValue&, void*, void*, int32_t, RValue* args) {
  CPath* p = PathArg(args, 0);
  const float dx = vm::GetArgFloat(args, 1), dy = vm::GetArgFloat(args, 2);
  if (p) p->Shift(dx, dy);
}

struct Named {
  const char* name;
  vm::BuiltinFn fn;
};
// Each number is the highest argument index read plus one: F_PathInsertPoint reads args[0] to
// args[4], hence 5. path_add reads none and is entered without Padded.
constexpr Named kBuiltins[] = {
    {"path_exists", Padded<F_PathExists, 1>},
    {"path_get_name", Padded<F_PathGetName, 1>},
    {"path_get_length", Padded<F_PathGetLength, 1>},
    {"path_get_kind", Padded<F_PathGetKind, 1>},
    {"path_get_closed", Padded<F_PathGetClosed, 1>},
    {"path_get_precision", Padded<F_PathGetPrecision, 1>},
    {"path_get_number", Padded<F_PathGetNumber, 1>},
    {"path_get_point_x", Padded<F_PathGetPoint<0>, 2>},
    {"path_get_point_y", Padded<F_PathGetPoint<1>, 2>},
    {"path_get_point_speed", Padded<F_PathGetPoint<2>, 2>},
    {"path_get_x", Padded<F_PathGetAt<0>, 2>},
    {"path_get_y", Padded<F_PathGetAt<1>, 2>},
    {"path_get_speed", Padded<F_PathGetAt<2>, 2>},
    {"path_set_kind", Padded<F_PathSetKind, 2>},
    {"path_set_closed", Padded<F_PathSetClosed, 2>},
    {"path_set_precision", Padded<F_PathSetPrecision, 2>},
    {"path_add", F_PathAdd},
    {"path_duplicate", Padded<F_PathDuplicate, 1>},
    {"path_assign", Padded<F_PathAssign, 2>},
    {"path_append", Padded<F_PathAppend, 2>},
    {"path_delete", Padded<F_PathDelete, 1>},
    {"path_add_point", Padded<F_PathAddPoint, 4>},
    {"path_insert_point", Padded<F_PathInsertPoint, 5>},
    {"path_change_point", Padded<F_PathChangePoint, 5>},
    {"path_delete_point", Padded<F_PathDeletePoint, 2>},
    {"path_clear_points", Padded<F_PathWhole<&CPath::Clear>, 1>},
    {"path_reverse", Padded<F_PathWhole<&CPath::Reverse>, 1>},
    {"path_mirror", Padded<F_PathWhole<&CPath::Mirror>, 1>},
    {"path_flip", Padded<F_PathWhole<&CPath::Flip>, 1>},
    {"path_rotate", Padded<F_PathRotate, 2>},
    {"path_rescale", Padded<F_PathRescale, 3>},
    {"path_shift", Padded<F_PathShift, 3>},
};

}  // namespace

// The first exact match gives the handler and null means no such path built-in; name must not be
// null, as strcmp reads it.
vm::BuiltinFn PathBuiltin(const char* name) {
  for (const Named& b : kBuiltins)
    if (std::strcmp(b.name, name) == 0) return b.fn;
  return nullptr;
}

}  // namespace resource
