// Random numbers, rounding, powers, trigonometry, min / max / mean / median, conversions and
// handle_parse.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "builtins/builtins_internal.h"
#include "builtins/handles.h"
#include "core/random.h"
#include "core/timing.h"
#include "vm/args.h"
#include "vm/conversions.h"
#include "vm/errors.h"
#include "vm/value_text.h"
#include "vm/vm.h"

namespace {
// The table owners' answers for handles, set at start-up: functions only, the same for every game.
HandleServices g_HandleServices;
constexpr double kPi = 3.141592653589793;
}  // namespace

// Hands out the shared struct itself, so a hook assigned through the reference is seen by the next
// Handle_Exists or handle_parse.
HandleServices& Handle_Services() { return g_HandleServices; }

namespace builtins {
namespace {

// A missing argument reads as 0 instead of running past the array, so power(2) computes 2 to the
// 0, which is 1.
inline double Arg(const RValue* args, int32_t argc, int32_t n) { return n < argc ? vm::GetArgReal(args, n) : 0.0; }

// Two generator steps: a + (b without its top bit) * 2^32, reduced modulo m (0 stands for 2^64,
// the span of a full 64-bit range). Unsigned so that the extreme spans wrap instead of overflowing.
uint64_t RandomBelow(uint64_t m) {
  // The two steps are separate statements to fix their order. In one expression the compiler could
  // swap them, and the same seed would give other numbers.
  const uint64_t a = Random_Next32();
  const uint64_t b = Random_Next32() & 0x7FFFFFFFu;
  const uint64_t v = a + (b << 32);
  // For example a = 5 and b = 2 make 8589934597, which modulo 10 is 7. With m = 0 the division
  // must be skipped, and v, always below 2^63, is returned whole.
  return m == 0 ? v : v % m;
}

// True tells the caller to stop: the report has been made and the seed must stay as it is.
bool SeedReadOnly() {
  if (!Random_SeedReadOnly()) return false;
  vm::RuntimeError("The random number seed is set to be read-only");
  return true;
}

// Values just outside -1..1 by up to the comparison epsilon are let in, since rounding can produce
// them; ClampUnit then pulls them back, or asin and acos would return NaN. NaN itself fails both
// comparisons and is refused.
bool InUnitDomain(double x) { return x >= -1.0 - vm::Compare_Epsilon() && x <= 1.0 + vm::Compare_Epsilon(); }
double ClampUnit(double x) { return x < -1.0 ? -1.0 : (x > 1.0 ? 1.0 : x); }

}  // namespace

// ---- Random numbers -------------------------------------------------------------------------------

void F_Random(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, Arg(args, argc, 0) * Random_Real(1.0));
}

void F_RandomRange(RValue& result, void*, void*, int32_t argc, RValue* args) {
  const double a = Arg(args, argc, 0), b = Arg(args, argc, 1);
  // The bounds may come in either order: 10 and 4 give a width of 6 and a base of 4, so a draw of
  // 0.5 yields 7.
  SetReal(result, Random_Real(1.0) * std::fabs(b - a) + std::min(a, b));
}

void F_IRandom(RValue& result, void*, void*, int32_t argc, RValue* args) {
  const int64_t n = argc >= 1 ? vm::GetArgInt64(args, 0) : 0;
  // 0 .. n, or n .. 0 for a negative n (the result's sign is n's).
  if (n >= 0) {
    // The + 1 makes n itself reachable: irandom(5) asks for a number below 6.
    SetReal(result, double(RandomBelow(uint64_t(n) + 1)));
  } else {
    // Negated as unsigned because the smallest int64 has no positive signed counterpart. For n =
    // -3 the draw is 0 to 3, and subtracting it from 0 gives 0 to -3.
    const uint64_t r = RandomBelow((uint64_t(0) - uint64_t(n)) + 1);
    SetReal(result, double(int64_t(uint64_t(0) - r)));
  }
}

void F_IRandomRange(RValue& result, void*, void*, int32_t argc, RValue* args) {
  const int64_t a = argc >= 1 ? vm::GetArgInt64(args, 0) : 0;
  const int64_t b = argc >= 2 ? vm::GetArgInt64(args, 1) : 0;
  // The distance is taken unsigned so that far-apart bounds cannot overflow. Bounds -5 and 3 give
  // 8, and a draw below 9 is added to -5. For the full 64-bit range span + 1 wraps to 0, which
  // RandomBelow takes as 2^64.
  const uint64_t span = a > b ? uint64_t(a) - uint64_t(b) : uint64_t(b) - uint64_t(a);
  SetReal(result, double(int64_t(uint64_t(std::min(a, b)) + RandomBelow(span + 1))));
}

void F_RandomSetSeed(RValue& result, void*, void*, int32_t argc, RValue* args) {
  if (SeedReadOnly()) return;
  SetReal(result, 0);
  Random_SetSeed(argc >= 1 ? vm::GetArgUInt32(args, 0) : 0);
}

void F_RandomGetSeed(RValue& result, void*, void*, int32_t, RValue*) { SetReal(result, double(Random_GetSeed())); }

void F_Randomize(RValue& result, void*, void*, int32_t, RValue*) {
  if (SeedReadOnly()) return;
  const uint64_t s = uint64_t(Timing_GetTime());
  const uint32_t hi = uint32_t(s >> 32), lo = uint32_t(s);
  // Folds 64 bits of time into 32. The two shifts swap the halves of lo, so its fast-changing low
  // bits reach the upper half of the seed as well: hi = 0 and lo = 0x00012345 give 0x23442344.
  const uint32_t seed = (hi + lo) ^ (lo >> 16) ^ (lo << 16);
  Random_SetSeed(seed);
  // The seed is returned, so a script can keep it and repeat the sequence later with
  // random_set_seed.
  SetReal(result, double(seed));
}

void F_Choose(RValue& result, void*, void*, int32_t argc, RValue* args) {
  if (argc < 1) {
    SetReal(result, 0);
    return;
  }
  const uint32_t r = Random_Next32();
  int32_t i = int32_t(float(r % uint32_t(argc)));
  // A float holds whole numbers exactly only up to 2^24. With a larger argc the conversion could
  // round the index up to argc, and this keeps it inside the array.
  if (i >= argc) i = argc - 1;
  SetCopy(result, &args[i]);
}

// ---- Arithmetic --------------------------------------------------------------------------------

#define UNARY(fn, expr)                                                   \
  void fn(RValue& result, void*, void*, int32_t argc, RValue* args) {      \
    const double x = Arg(args, argc, 0);                                   \
    SetReal(result, (expr));                                               \
  }

// In the whole list x is argument 0, or 0 when it is missing. Nothing here raises a script error:
// F_Ln gives minus infinity for 0 and NaN for a negative number. F_Sign gives 1 for NaN, because
// both of its comparisons fail. The degree forms convert first, so F_DSin of 180 is a tiny number
// close to 0, not exactly 0.
UNARY(F_Abs, std::fabs(x))
UNARY(F_Floor, std::floor(x))
UNARY(F_Ceil, std::ceil(x))
UNARY(F_Sign, x < 0 ? -1.0 : (x == 0 ? 0.0 : 1.0))
UNARY(F_Sqr, x * x)
UNARY(F_Exp, std::exp(x))
UNARY(F_Ln, std::log(x))
UNARY(F_Log2, std::log(x) / std::log(2.0))
UNARY(F_Log10, std::log10(x))
UNARY(F_Sin, std::sin(x))
UNARY(F_Cos, std::cos(x))
UNARY(F_Tan, std::tan(x))
UNARY(F_Arctan, std::atan(x))
UNARY(F_DSin, std::sin(x * kPi / 180.0))
UNARY(F_DCos, std::cos(x * kPi / 180.0))
UNARY(F_DTan, std::tan(x * kPi / 180.0))
UNARY(F_DArctan, std::atan(x) * 180.0 / kPi)
UNARY(F_DegToRad, x * kPi / 180.0)
UNARY(F_RadToDeg, x * 180.0 / kPi)
#undef UNARY

void F_Round(RValue& result, void*, void*, int32_t argc, RValue* args) {
  const double x = Arg(args, argc, 0);
  // NaN and the infinities come back unchanged, ahead of the size test below that would turn an
  // infinity into 0.
  if (std::isnan(x) || std::isinf(x)) {
    SetReal(result, x);
    return;
  }
  const double r = std::nearbyint(x);  // ties to even; keeps the sign of -0.5
  // Results of 2^63 or more in size, beyond the int64 range, become 0: 1e19 rounds to 0, while 2.5
  // gives 2 and 3.5 gives 4.
  SetReal(result, std::fabs(r) >= 9223372036854775808.0 ? 0.0 : r);
}

void F_Frac(RValue& result, void*, void*, int32_t argc, RValue* args) {
  double whole;
  // modf keeps the sign, so -2.75 gives -0.75.
  SetReal(result, std::modf(Arg(args, argc, 0), &whole));
}

void F_Sqrt(RValue& result, void*, void*, int32_t argc, RValue* args) {
  const double x = Arg(args, argc, 0);
  SetReal(result, 0);
  // A negative number within the epsilon counts as 0 and raises no error. NaN fails this
  // comparison, which is why it is sorted out in the next branch.
  if (x >= -vm::Compare_Epsilon()) {
    SetReal(result, x <= 0 ? 0.0 : std::sqrt(x));
  } else if (std::isnan(x)) {
    vm::RuntimeError("Cannot apply sqrt to NaN");
  } else {
    vm::RuntimeError("Cannot apply sqrt to negative number.");
  }
}

namespace {
void UnitFunction(RValue& result, double x, double (*fn)(double), double scale, const char* error) {
  // Set before the domain test, so a refused argument leaves 0 behind the report.
  SetReal(result, 0);
  if (!InUnitDomain(x)) {
    vm::RuntimeError("%s", error);
    return;
  }
  SetReal(result, fn(ClampUnit(x)) * scale);
}
// std::asin is overloaded, so these wrappers give UnitFunction one plain double function to point
// to; Acos is there for the same reason.
double Asin(double x) { return std::asin(x); }
double Acos(double x) { return std::acos(x); }
}  // namespace

void F_Arcsin(RValue& result, void*, void*, int32_t argc, RValue* args) {
  // Read at float precision, unlike the other inverse functions here: 0.1 enters as about
  // 0.1000000015.
  UnitFunction(result, argc >= 1 ? double(vm::GetArgFloat(args, 0)) : 0.0, Asin, 1.0, "Error in function arcsin().");
}
void F_Arccos(RValue& result, void*, void*, int32_t argc, RValue* args) {
  UnitFunction(result, Arg(args, argc, 0), Acos, 1.0, "Error in function arccos().");
}
void F_DArcsin(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, 0);
  const double x = Arg(args, argc, 0);
  if (!InUnitDomain(x)) {
    vm::RuntimeError("Error in function arcsin().");
    return;
  }
  SetReal(result, std::asin(ClampUnit(x)) * 180.0 / kPi);
}
void F_DArccos(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, 0);
  const double x = Arg(args, argc, 0);
  if (!InUnitDomain(x)) {
    vm::RuntimeError("Error in function arccos().");
    return;
  }
  SetReal(result, std::acos(ClampUnit(x)) * 180.0 / kPi);
}

void F_Arctan2(RValue& result, void*, void*, int32_t argc, RValue* args) {
  // The vertical part comes first, as in atan2: arguments 1 and 0 give a quarter turn, and two
  // zeros give 0 without an error.
  SetReal(result, std::atan2(Arg(args, argc, 0), Arg(args, argc, 1)));
}
void F_DArctan2(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, std::atan2(Arg(args, argc, 0), Arg(args, argc, 1)) * 180.0 / kPi);
}
void F_Power(RValue& result, void*, void*, int32_t argc, RValue* args) {
  SetReal(result, std::pow(Arg(args, argc, 0), Arg(args, argc, 1)));
}
void F_Logn(RValue& result, void*, void*, int32_t argc, RValue* args) {
  // Argument 0 is the base: logn(2, 8) divides log 8 by log 2 and gives about 3.
  SetReal(result, std::log(Arg(args, argc, 1)) / std::log(Arg(args, argc, 0)));
}

namespace {
void Extreme(RValue& result, int32_t argc, RValue* args, bool smallest) {
  if (argc < 1) {
    SetReal(result, 0);
    return;
  }
  int32_t best = 0;
  double value = vm::GetArgReal(args, 0);
  for (int32_t i = 1; i < argc; ++i) {
    const double v = vm::GetArgReal(args, i);
    // Strict comparisons, so the first of several equal arguments wins. A NaN after the first
    // argument never wins, and a NaN in first place is never replaced.
    if (smallest ? v < value : v > value) {
      best = i;
      value = v;
    }
  }
  // Copies the argument itself, not the double it was compared by, so the result keeps its kind
  // and a large int64 loses no digits.
  SetCopy(result, &args[best]);
}
}  // namespace

void F_Min(RValue& result, void*, void*, int32_t argc, RValue* args) { Extreme(result, argc, args, true); }
void F_Max(RValue& result, void*, void*, int32_t argc, RValue* args) { Extreme(result, argc, args, false); }

void F_Mean(RValue& result, void*, void*, int32_t argc, RValue* args) {
  if (argc < 1) {
    SetReal(result, 0);
    return;
  }
  double sum = 0;
  for (int32_t i = 0; i < argc; ++i) {
    const RValue* v = &args[i];
    switch (RValue_GetKind(v)) {
      case VALUE_REAL: case VALUE_BOOL: sum += v->val; break;
      case VALUE_INT32: case VALUE_REF: sum += v->v32; break;
      case VALUE_INT64: sum += double(v->v64); break;
      case VALUE_STRING: {
        const char* t = RValue_GetStringText(v);
        // Only text that starts with a digit is converted. "12" is added as 12, while "-5" or ".5"
        // falls through to the type error below.
        if (t && t[0] >= '0' && t[0] <= '9') {
          sum += vm::GetArgReal(args, i);
          break;
        }
        [[fallthrough]];
      }
      default:
        // Strings arrive here too through the fall-through, so the kind is asked again; only
        // objects go on to GetArgReal.
        if (RValue_GetKind(v) == VALUE_OBJECT) {
          sum += vm::GetArgReal(args, i);
          break;
        }
        vm::RuntimeError("%s argument %d incorrect type (%s) expecting a Number (RKGR)", CurrentName(), i + 1,
                         vm::KindName(v));
        break;
    }
  }
  SetReal(result, sum / argc);
}

void F_Median(RValue& result, void*, void*, int32_t argc, RValue* args) {
  if (argc < 1) {
    SetReal(result, 0);
    return;
  }
  std::vector<double> values(static_cast<size_t>(argc));
  for (int32_t i = 0; i < argc; ++i) values[size_t(i)] = vm::GetArgReal(args, i);
  // NaN sorts last, so the order stays a strict weak one.
  std::sort(values.begin(), values.end(), [](double a, double b) {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a < b;
  });
  // An even count takes the upper of the two middle values and no average: 1, 2, 3, 4 gives index
  // 2, the value 3.
  SetReal(result, values[size_t(argc / 2)]);
}

void F_Clamp(RValue& result, void*, void*, int32_t argc, RValue* args) {
  const double x = Arg(args, argc, 0), lo = Arg(args, argc, 1), hi = Arg(args, argc, 2);
  // The lower bound is applied first and the upper one last, so hi wins when the bounds are
  // crossed: x = 5, lo = 10, hi = 3 gives 10, then 3. A NaN x fails the comparison and becomes lo.
  const double t = lo <= x ? x : lo;
  SetReal(result, t <= hi ? t : hi);
}

void F_Lerp(RValue& result, void*, void*, int32_t argc, RValue* args) {
  const double a = Arg(args, argc, 0), b = Arg(args, argc, 1), t = Arg(args, argc, 2);
  // t is not limited to 0..1: from 10 to 20, a t of 1.5 gives 25.
  SetReal(result, t * (b - a) + a);
}

// ---- Conversions -------------------------------------------------------------------------------

void F_Real(RValue& result, void*, void*, int32_t argc, RValue* args) {
  if (argc < 1) return;
  SetReal(result, args[0].kind == VALUE_REAL ? args[0].val : vm::ValueToReal(&args[0]));
}

void F_Bool(RValue& result, void*, void*, int32_t argc, RValue* args) {
  if (argc < 1) return;
  SetBool(result, vm::ValueToBool(&args[0]));
}

void F_Int64(RValue& result, void*, void*, int32_t argc, RValue* args) {
  if (argc < 1) return;
  SetInt64(result, vm::ValueToInt64(&args[0]));
}

void F_Ptr(RValue& result, void*, void*, int32_t argc, RValue* args) {
  if (argc < 1) return;
  const int64_t p = vm::ValueToPtr(&args[0]);
  result.v64 = p;
  result.flags = 0;
  result.kind = VALUE_PTR;
}

namespace {

// The reference types handle_parse knows, by name.
int32_t RefTypeByName(const std::string& name) {
  // A type missing from this list cannot be parsed, whatever Handle_Exists knows about it. The top
  // byte is the group that Handle_Exists switches on.
  static const int32_t kIds[] = {0x4000001, 0x2000001, 0x2000002, 0x2000004, 0x2000008, 0x2000010, 0x2000020,
                                 0x1000000, 0x1000001, 0x1000002, 0x1000003, 0x1000004, 0x1000005, 0x1000006,
                                 0x1000007, 0x1000008, 0x1000009, 0x100000A, 0x100000B, 0x4000002, 0x4000004,
                                 0x4000008, 0x4000010, 0x8000001, 0x8000002, 0x8000003, 0x8000004, 0x8000005,
                                 0x8000006, 0x8000007, 0x100000C, 0x100000D};
  for (int32_t id : kIds)
    if (name == vm::RefTypeName(id)) return id;
  // No listed id is 0, so 0 can stand for an unknown name.
  return 0;
}

bool TableIndexExists(int32_t type, int32_t index) {
  const int32_t count = g_HandleServices.tableCount ? g_HandleServices.tableCount(type) : -1;
  // A missing hook and a hook that answers -1 are treated alike: the index is accepted, even a
  // negative one.
  if (count < 0) return true;  // no table to ask
  return index >= 0 && index < count;
}

}  // namespace

void F_HandleParse(RValue& result, void*, void*, int32_t argc, RValue* args) {
  if (argc < 1) return;
  const std::string text = vm::GetArgString(args, 0);
  // The expected form is a type name and an index after "ref ". In "ref abc 12" the second space
  // is at 7, so the name is the 3 characters from 4 and the index text starts at 8. Text that does
  // not fit returns with the result untouched.
  if (text.compare(0, 4, "ref ") != 0) return;
  const size_t space = text.find(' ', 4);
  if (space == std::string::npos) return;
  const int32_t type = RefTypeByName(text.substr(4, space - 4));
  if (type == 0) return;
  const size_t end = text.find(' ', space + 1);
  // Ends at the next space, so anything after the index is ignored.
  const std::string indexText = text.substr(space + 1, end == std::string::npos ? std::string::npos : end - space - 1);
  int32_t index = std::atoi(indexText.c_str());
  const char c0 = indexText.empty() ? '\0' : indexText[0];
  // atoi gives 0 for a name as well as for "0", so the first character decides: a digit or a sign
  // means a number. Only asset types, group 0x01, are looked up by name; for the others a name
  // stays index 0.
  if (index == 0 && !(c0 >= '0' && c0 <= '9') && c0 != '+' && c0 != '-' && (uint32_t(type) >> 24) == 0x01 &&
      g_HandleServices.findAsset)
    index = g_HandleServices.findAsset(type & 0xFFFFFF, indexText.c_str());
  // A known type with a dead index still yields a reference of that type, with -4 for instances
  // and -1 for the rest.
  if (Handle_Exists(type, index)) SetRef(result, type, index);
  else SetRef(result, type, type == vm::kRefInstance ? -4 : -1);
}

}  // namespace builtins

// The top byte of the type selects the group. Types that no case knows count as existing, and
// where a hook is missing a weaker default rule answers in its place.
bool Handle_Exists(int32_t type, int32_t index) {

  switch (uint32_t(type) >> 24) {
    case 0x01: {
      const int32_t kind = type & 0xFFFFFF;
      // When the hook is set it decides alone, negative indices included; the look-up below is
      // only the default.
      if (g_HandleServices.assetExists) return g_HandleServices.assetExists(kind, index);
      return index >= 0 && vm::GetAssetByKind(index, kind) != nullptr;
    }
    case 0x02: {
      int32_t kind = 0;
      // The type ids are single bits in another order than the kind numbers dsExists expects:
      // 0x2000001 is kind 2, a list, and 0x2000002 is kind 1, a map. The two numberings must not
      // be mixed up.
      switch (type) {
        case 0x2000001: kind = 2; break;
        case 0x2000002: kind = 1; break;
        case 0x2000004: kind = 5; break;
        case 0x2000008: kind = 4; break;
        case 0x2000010: kind = 3; break;
        case 0x2000020: kind = 6; break;
        default: return true;
      }
      return g_HandleServices.dsExists ? g_HandleServices.dsExists(kind, index) : index >= 0;
    }
    case 0x04:
      switch (type) {
        case 0x4000001:
          // -4 is the index handle_parse gives an instance reference that names nothing, and it
          // passes here before the range test would refuse it.
          if (index == -4) return true;
          if (index < 100000) return false;
          // A range test only: with a next id of 100005, 100004 passes and 100005 does not.
          // Without the hook there is no upper limit.
          return !g_HandleServices.nextInstanceId || index < g_HandleServices.nextInstanceId();
        case 0x4000002: case 0x4000004: case 0x4000010: return builtins::TableIndexExists(type, index);
        default: return true;
      }
    case 0x08:
      switch (type) {
        case 0x8000001: case 0x8000002: case 0x8000003: case 0x8000004:
          return builtins::TableIndexExists(type, index);
        // Without the hook each time source index counts as existing.
        case 0x8000005: return !g_HandleServices.timeSourceExists || g_HandleServices.timeSourceExists(index);
        default: return true;
      }
    default: return true;
  }
}
