// The geometry and scheduler built-ins, called through their registered bodies.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <vector>

#include "runner/geometry.h"
#include "runner/runner.h"
#include "runner/runner_internal.h"

namespace {

// Runs the geometry built-ins through the function pointers they were registered with, so a wrong
// registration fails here as well as wrong arithmetic. Call looks a body up by name, packs its
// arguments into real cells and turns the result cell back into a plain number for the tests to
// compare. The table test feeds it rows of name, arguments and expected value, while the
// circle-in-rectangle test calls its C++ function directly. The scheduler test works on
// process-wide flags, so it ends by setting the resolution back to 0.
double Call(const char* name, std::initializer_list<double> args) {
  vm::BuiltinFn fn = Geometry_Builtin(name);
  EXPECT_NE(fn, nullptr) << name;
  std::vector<RValue> cells(args.size());
  size_t i = 0;
  for (double a : args) RValue_SetReal(&cells[i++], a);
  RValue result;
  // Start from undefined, so a body that never writes its result is told apart from one that
  // answers 0.
  RValue_SetUndefined(&result);
  fn(result, nullptr, nullptr, int32_t(cells.size()), cells.data());
  // The value -99 is not expected by any case here, so a result of another kind cannot pass by
  // accident.
  return RValue_GetKind(&result) == VALUE_REAL ? result.val : -99;
}

TEST(Geometry, TableOfCases) {
  const double nan = NAN;
  const struct {
    const char* name;
    // The list only refers to its backing array; brace-initialising the struct in place keeps that
    // array alive as long as cases itself.
    std::initializer_list<double> args;
    // The point rows expect 0 or 1. The rectangle rows expect 1 when the first shape lies wholly
    // inside the second, 2 for another overlap, including when the first contains the second, and
    // 0 otherwise.
    double expected;
  } cases[] = {
      {"point_in_rectangle", {5, 5, 0, 0, 5, 5}, 1},  // edges inside
      {"point_in_rectangle", {5, 5, 10, 10, 0, 0}, 0},  // corners taken as given
      {"point_in_rectangle", {5.5, 2, 0, 0, 5, 5}, 0},
      {"point_in_rectangle", {nan, 2, 0, 0, 5, 5}, 0},
      {"point_in_circle", {3, 4, 0, 0, 5}, 1},  // boundary inside
      {"point_in_circle", {3, 4.01, 0, 0, 5}, 0},
      {"point_in_circle", {3, 4, 0, 0, nan}, 0},
      {"point_in_triangle", {5, 0, 0, 0, 10, 0, 0, 10}, 1},
      {"point_in_triangle", {0, 5, 0, 0, 10, 0, 0, 10}, 1},
      {"point_in_triangle", {0, 0, 0, 0, 10, 0, 0, 10}, 1},
      {"point_in_triangle", {5, 5, 0, 0, 10, 0, 0, 10}, 0},  // the edge from vertex 2 to 3
      {"point_in_triangle", {10, 0, 0, 0, 10, 0, 0, 10}, 0},
      {"point_in_triangle", {0, 10, 0, 0, 10, 0, 0, 10}, 0},
      {"point_in_triangle", {1, 1, 0, 0, 10, 0, 20, 0}, 0},  // degenerate
      {"point_in_triangle", {nan, 1, 0, 0, 10, 0, 0, 10}, 0},
      {"rectangle_in_rectangle", {2, 2, 4, 4, 0, 0, 10, 10}, 1},
      {"rectangle_in_rectangle", {4, 4, 2, 2, 10, 10, 0, 0}, 1},  // reversed corners
      {"rectangle_in_rectangle", {0, 0, 10, 10, 2, 2, 4, 4}, 2},  // destination inside the source
      {"rectangle_in_rectangle", {10, 10, 0, 0, 4, 4, 2, 2}, 2},
      {"rectangle_in_rectangle", {0, 0, 10, 10, 10, 10, 20, 20}, 2},  // a shared corner
      {"rectangle_in_rectangle", {0, 0, 1, 1, 2, 2, 3, 3}, 0},
      {"rectangle_in_rectangle", {1, 1, 0, 0, 3, 3, 2, 2}, 0},
      {"rectangle_in_rectangle", {4, 0, 6, 10, 0, 4, 10, 6}, 2},  // a cross
      {"rectangle_in_rectangle", {6, 10, 4, 0, 10, 6, 0, 4}, 2},
      {"rectangle_in_rectangle", {nan, 0, 1, 1, 0, 0, 1, 1}, 2},  // three corners still inside
      {"rectangle_in_rectangle", {nan, nan, nan, nan, 0, 0, 1, 1}, 0},
      {"rectangle_in_triangle", {-1, -1, 11, 11, 0, 0, 10, 0, 0, 10}, 2},
      {"rectangle_in_triangle", {5, 5, 10, 10, 0, 0, 10, 0, 0, 10}, 0},  // touches the third edge
      {"rectangle_in_triangle", {1, 1, 2, 2, 0, 0, 10, 0, 0, 10}, 1},
      {"rectangle_in_triangle", {4, 4, 8, 8, 0, 0, 10, 0, 0, 10}, 2},  // one corner inside
      {"rectangle_in_triangle", {20, 20, 30, 30, 0, 0, 10, 0, 0, 10}, 0},
      {"rectangle_in_triangle", {nan, nan, nan, nan, 0, 0, 10, 0, 0, 10}, 0},
      {"rectangle_in_triangle", {1, 1, 2, 2, 0, 0, 10, 0, nan, 10}, 0},
      {"rectangle_in_circle", {-1, -1, 1, 1, 0, 0, 2}, 1},
      {"rectangle_in_circle", {-1, -1, 1, 1, 0, 0, 1}, 2},
      {"rectangle_in_circle", {3, 3, 4, 4, 0, 0, 1}, 0},
      {"rectangle_in_circle", {-1, -1, 1, 1, nan, 0, 2}, 0},
      {"rectangle_in_circle", {-1, -1, 1, 1, 0, 0, nan}, 0},
  };
  // Names repeat between rows, so the message adds the row's index, taken from its distance to the
  // start of the array.
  for (const auto& c : cases) EXPECT_EQ(Call(c.name, c.args), c.expected) << c.name << " case " << (&c - cases);
}

TEST(Geometry, CircleInRectangleNeedsClearanceFromEveryEdge) {
  // A radius of 2 around (5, 5) spans 3 to 7 on both axes, clear of the edges at 0 and 10.
  EXPECT_EQ(CircleInRectangle(0, 0, 10, 10, 5, 5, 2), 1);
  EXPECT_EQ(CircleInRectangle(0, 0, 10, 10, 5, 5, 5), 2);  // touching the edges
  // The circle spans 18 to 22 in x, past the right edge at 10.
  EXPECT_EQ(CircleInRectangle(0, 0, 10, 10, 20, 5, 2), 0);
}

TEST(Geometry, SchedulerResolutionSetAndGet) {
  RunFlags& f = Flags();
  // Read before a resolution is set, to have the value that the last check must find again.
  const int32_t margin = f.SleepMargin;
  Timing_SetSchedulerResolution(0);
  EXPECT_EQ(Call("scheduler_resolution_get", {}), -1);
  Call("scheduler_resolution_set", {5});
  EXPECT_EQ(Call("scheduler_resolution_get", {}), 5);
  // Setting 0 drops the resolution: the getter then answers -1, not 0.
  Call("scheduler_resolution_set", {0});
  EXPECT_EQ(Call("scheduler_resolution_get", {}), -1);
  EXPECT_EQ(f.SleepMargin, margin) << "the sleep margin is restored";
}

}  // namespace
