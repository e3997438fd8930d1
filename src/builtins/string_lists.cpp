// Texts to arrays and back, trimming and iteration: string_split(_ext), string_join(_ext),
// string_concat(_ext), string_trim_start, string_trim_end, string_trim and string_foreach.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "builtins/builtins_internal.h"
#include "builtins/string_text_internal.h"
#include "builtins/text_internal.h"
#include "core/memory_manager.h"
#include "vm/args.h"
#include "vm/builtins.h"
#include "vm/errors.h"
#include "vm/vm.h"

namespace builtins {
namespace {

struct Piece {
  size_t off, n;
};

// The result array of the pieces, allocated once.
void SetPieces(RValue& result, const char* p, const std::vector<Piece>& pieces) {
  RefArray* a = NewArray(int32_t(pieces.size()));
  for (size_t i = 0; i < pieces.size(); ++i) {
    RValue* cell = &a->items[i];
    cell->str = NewText(p + pieces[i].off, pieces[i].n);
    cell->flags = 0;
    cell->kind = VALUE_STRING;
  }
  RValue_Free(&result);
  SetArray(result, a);
}

void SetFirstArgument(RValue& result, const RValue* args) {
  RefArray* a = NewArray(1);
  ArrayStore(a, 0, &args[0]);
  RValue_Free(&result);
  SetArray(result, a);
}

struct SplitOptions {
  bool removeEmpty = false;
  double max = 2147483647.0;
};
SplitOptions ReadSplitOptions(const RValue* args, int32_t argc) {
  SplitOptions o;
  if (argc > 2) o.removeEmpty = vm::GetArgBool(args, 2);
  if (argc > 3) o.max = vm::GetArgReal(args, 3);
  return o;
}

// Collects the pieces of a split. find(i) gives the first delimiter at a character start at or
// after i as {offset, length}, length 0 for none; scanning stops there or after max splits.
template <typename Find>
void SplitPieces(size_t n, const SplitOptions& o, Find find, std::vector<Piece>* pieces) {
  size_t start = 0;
  double splits = 0;
  while (start < n) {
    const Piece d = find(start);
    if (d.n == 0) break;
    if (d.off > start || !o.removeEmpty) pieces->push_back({start, d.off - start});
    start = d.off + d.n;
    if (++splits >= o.max) break;
  }
  if (n > start || !o.removeEmpty) pieces->push_back({start, n - start});
}

// Item texts of an array in range order, each as a getter converts an argument. The array is read
// afresh for every item: a struct's toString may change it.
template <typename Each>
void ForRange(const RefArray* a, const Range& r, Each each) {
  for (int32_t k = 0; k < r.count; ++k) {
    const int32_t i = r.At(k);
    if (!a || i < 0 || i >= a->length) return;
    std::string text;
    ArgText(text, a->items, i);
    each(text);
  }
}

// Which ends a trim works on.
enum TrimEnds { kStart = 1, kEnd = 2, kBoth = 3 };

// Code point at off for the white-space test; a character cut short is no white space.
uint32_t SpaceCodePoint(const char* p, size_t n, size_t off) {
  const auto* b = reinterpret_cast<const uint8_t*>(p + off);
  const size_t len = CharLen(p, n, off);
  if (len < LeadLength(b[0])) return 0xFFFFFFFFu;
  switch (len) {
    case 1: return b[0];
    case 2: return (b[0] & 0x1Fu) << 6 | (b[1] & 0x3Fu);
    case 3: return (b[0] & 0x0Fu) << 12 | (b[1] & 0x3Fu) << 6 | (b[2] & 0x3Fu);
    default: return 0xFFFFFFFFu;
  }
}
bool IsSpace(uint32_t c) {
  return (c >= 9 && c <= 13) || c == 32 || c == 0x85 || c == 0xA0 || c == 0x1680 || c == 0x180E ||
         (c >= 0x2000 && c <= 0x200D) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x2060 ||
         c == 0x3000 || c == 0xFEFF;
}

void Trim(RValue& result, int32_t argc, RValue* args, TrimEnds ends, const char* name, const char* countError) {
  if (argc != 1 && argc != 2) {
    vm::RuntimeError("%s", countError);
    return;
  }
  std::vector<std::string> list;
  if (argc == 2) {
    RefArray* a;
    if (!ArgArray(args, 1, &a)) return;
    const int32_t count = a ? a->length : 0;
    for (int32_t i = 0; i < count; ++i) {
      if (RValue_GetKind(&a->items[i]) != VALUE_STRING) {
        vm::RuntimeError("%s :: argument1 should be an array of strings", name);
        return;
      }
    }
    for (int32_t i = 0; i < count; ++i) {
      const RValue* item = &a->items[i];
      // An empty entry would match forever without moving: it takes no part.
      if (RefString_Length(item->str) > 0) list.emplace_back(item->str->text, RefString_Length(item->str));
    }
  }
  const TextArg t(args, argc, 0);
  size_t from = 0, to = t.n;
  if (argc == 1) {
    if (ends & kStart) {
      while (from < to && IsSpace(SpaceCodePoint(t.p, t.n, from))) from += CharLen(t.p, t.n, from);
    }
    if (ends & kEnd) {
      size_t keep = from;
      for (size_t i = from; i < to; i += CharLen(t.p, t.n, i))
        if (!IsSpace(SpaceCodePoint(t.p, t.n, i))) keep = i + CharLen(t.p, t.n, i);
      to = keep;
    }
  } else {
    if (ends & kStart) {
      for (bool again = true; again;) {
        again = false;
        for (const std::string& e : list) {
          if (to - from >= e.size() && std::memcmp(t.p + from, e.data(), e.size()) == 0) {
            from += e.size();
            again = true;
            break;
          }
        }
      }
    }
    if (ends & kEnd) {
      for (bool again = true; again;) {
        again = false;
        for (const std::string& e : list) {
          if (to - from >= e.size() && std::memcmp(t.p + to - e.size(), e.data(), e.size()) == 0) {
            to -= e.size();
            again = true;
            break;
          }
        }
      }
    }
  }
  SetText(result, t.p + from, to - from);
}

}  // namespace

void F_StringSplit(RValue& result, void*, void*, int32_t argc, RValue* args) {
  const TextArg t(args, argc, 0), delim(args, argc, 1);
  const SplitOptions o = ReadSplitOptions(args, argc);
  if (!(o.max > 0) || delim.n == 0) {
    if (argc > 0) return SetFirstArgument(result, args);
    return SetPieces(result, "", {{0, 0}});
  }
  std::vector<Piece> pieces;
  SplitPieces(t.n, o,
              [&](size_t i) -> Piece {
                Cursor c;
                c.off = i;
                if (NextMatch(t.p, t.n, c, delim.p, delim.n)) return {c.off, delim.n};
                return {t.n, 0};
              },
              &pieces);
  SetPieces(result, t.p, pieces);
}

void F_StringSplitExt(RValue& result, void*, void*, int32_t argc, RValue* args) {
  if (argc < 2 || !IsArray(&args[1])) {
    vm::RuntimeError("string_split_ext :: argument 1 is not an array");
    RValue_Free(&result);
    SetArray(result, NewArray(0));
    return;
  }
  const TextArg t(args, argc, 0);
  std::vector<std::string> delims;
  // Read afresh per item: a struct's toString may change the array.
  for (int32_t i = 0; args[1].arr && i < args[1].arr->length; ++i) {
    std::string d;
    ArgText(d, args[1].arr->items, i);
    delims.push_back(std::move(d));
  }
  const SplitOptions o = ReadSplitOptions(args, argc);
  if (!(o.max > 0)) return SetFirstArgument(result, args);
  size_t shortest = SIZE_MAX;
  for (const std::string& d : delims)
    if (!d.empty()) shortest = std::min(shortest, d.size());
  std::vector<Piece> pieces;
  SplitPieces(t.n, o,
              [&](size_t i) -> Piece {
                for (; i < t.n && t.n - i >= shortest; i += CharLen(t.p, t.n, i))
                  for (const std::string& d : delims)
                    if (!d.empty() && t.n - i >= d.size() && std::memcmp(t.p + i, d.data(), d.size()) == 0)
                      return {i, d.size()};
                return {t.n, 0};
              },
              &pieces);
  SetPieces(result, t.p, pieces);
}

void F_StringJoin(RValue& result, void*, void*, int32_t argc, RValue* args) {
  std::string out;
  if (argc >= 2) {
    const TextArg delim(args, argc, 0);
    for (int32_t i = 1; i < argc; ++i) {
      if (i > 1) out.append(delim.p, delim.n);
      ArgText(out, args, i);
    }
  }
  SetText(result, out);
}

// The range's items joined by delim. The string items' lengths are known before any text is
// converted: a result they alone take past the limit is refused before anything is built, and
// the other items' texts are checked as they come.
void JoinRange(RValue& result, const RefArray* a, const Range& r, const char* delim, size_t delimLength) {
  uint64_t known = 0;
  int32_t items = 0;
  for (int32_t k = 0; k < r.count; ++k, ++items) {
    const int32_t i = r.At(k);
    if (!a || i < 0 || i >= a->length) break;
    if (RValue_GetKind(&a->items[i]) == VALUE_STRING) known += RefString_Length(a->items[i].str);
  }
  if (items > 1) known += uint64_t(items - 1) * delimLength;
  if (known > kMaxTextBytes) return RefuseTooLong(result);
  std::string out;
  out.reserve(size_t(known));
  bool first = true, tooLong = false;
  ForRange(a, r, [&](const std::string& text) {
    if (tooLong) return;
    if (out.size() + (first ? 0 : delimLength) + text.size() > kMaxTextBytes) {
      tooLong = true;
      return;
    }
    if (!first) out.append(delim, delimLength);
    first = false;
    out += text;
  });
  if (tooLong) return RefuseTooLong(result);
  SetText(result, out);
}

void F_StringJoinExt(RValue& result, void*, void*, int32_t argc, RValue* args) {
  if (argc < 2) return SetText(result, "", 0);
  if (!IsArray(&args[1])) {
    vm::RuntimeError("string_join_ext :: argument 1 is not an array");
    return;
  }
  const TextArg delim(args, argc, 0);
  const RefArray* a = args[1].arr;
  JoinRange(result, a, ArgRange(a ? a->length : 0, argc, args, 2, 3), delim.p, delim.n);
}

void F_StringConcat(RValue& result, void*, void*, int32_t argc, RValue* args);

namespace {

// "s = string_concat(s, ...)" on a local whose string nobody else holds (the local and the
// argument are its two references): the text grows in place when its block has room, and
// otherwise moves to a block with room to spare, as "s = s + t" does, so that appending in a loop
// costs the appended bytes, not the whole text. False: not that shape; nothing done.
bool AppendToLocal(RValue& result, int32_t argc, RValue* args) {
  if (RValue_GetKind(&args[0]) != VALUE_STRING) return false;
  RefString* s = args[0].str;
  if (!s || !s->text || (uint32_t(s->length) & kRefStringNotOwned)) return false;
  if (std::atomic_ref<uint32_t>(s->count).load(std::memory_order_acquire) != 2) return false;
  const vm::BuiltinFunction* running = vm::Builtin_Current();
  if (!running || running->function != &F_StringConcat) return false;  // not called by a script
  const RValue* dst = vm::VM_CallResultLocal(args, argc);
  if (!dst || RValue_GetKind(dst) != VALUE_STRING || dst->str != s) return false;
  std::string tail;
  for (int32_t i = 1; i < argc; ++i) {
    if (RValue_GetKind(&args[i]) == VALUE_STRING && args[i].str == s) return false;
    ArgText(tail, args, i);
  }
  const uint64_t ll = RefString_Length(s), total = ll + tail.size();
  if (total > 0x3FFFFFFFu) return false;
  RValue_Free(&result);
  if (MemoryManager::UsableSize(s->text) >= total + 1) {
    std::memcpy(s->text + ll, tail.data(), tail.size());
    s->text[total] = 0;
    s->length = int32_t(total);
    RefString_AddRef(s);  // the result's reference
    result.str = s;
  } else {
    RefString* grown = RefString_NewStatic(nullptr);
    grown->text = static_cast<char*>(MemoryManager::AllocChecked(2 * total + 64));
    std::memcpy(grown->text, s->text, ll);
    std::memcpy(grown->text + ll, tail.data(), tail.size());
    grown->text[total] = 0;
    grown->length = int32_t(total);
    result.str = grown;
  }
  result.flags = 0;
  result.kind = VALUE_STRING;
  return true;
}

}  // namespace

void F_StringConcat(RValue& result, void*, void*, int32_t argc, RValue* args) {
  if (argc < 1) {
    vm::RuntimeError("string_concat :: needs at least 1 argument to operate on");
    return;
  }
  if (argc >= 2 && AppendToLocal(result, argc, args)) return;
  std::string out;
  for (int32_t i = 0; i < argc; ++i) ArgText(out, args, i);
  SetText(result, out);
}

void F_StringConcatExt(RValue& result, void*, void*, int32_t argc, RValue* args) {
  if (argc < 1 || !IsArray(&args[0])) {
    vm::RuntimeError("string_concat_ext :: argument 0 is not an array");
    return;
  }
  const RefArray* a = args[0].arr;
  JoinRange(result, a, ArgRange(a ? a->length : 0, argc, args, 1, 2), "", 0);
}

void F_StringTrimStart(RValue& result, void*, void*, int32_t argc, RValue* args) {
  Trim(result, argc, args, kStart, "string_trim_start",
       "string_trim_start:: function expects either 1 or 2 arguments");
}
void F_StringTrimEnd(RValue& result, void*, void*, int32_t argc, RValue* args) {
  Trim(result, argc, args, kEnd, "string_trim_end", "string_trim_end :: function expects either 1 or 2 arguments");
}
void F_StringTrim(RValue& result, void*, void*, int32_t argc, RValue* args) {
  Trim(result, argc, args, kBoth, "string_trim", "string_trim :: function expects either 1 or 2 arguments");
}

// Calls fn(character, position) over the range of characters, forwards or backwards.
void F_StringForeach(RValue&, void* self, void* other, int32_t argc, RValue* args) {
  if (argc < 2) {
    vm::RuntimeError("%s :: argument 1 is neither a method or a function", CurrentName());
    return;
  }
  CMethodObject* m = ArgCallback(args, 1, self, other);
  if (m == nullptr) return;
  // The text is held: the callback must not release it under us.
  RValue text;
  RValue_SetUndefined(&text);
  if (RValue_GetKind(&args[0]) == VALUE_STRING) {
    RValue_Assign(&text, &args[0]);
  } else {
    std::string own;
    ArgText(own, args, 0);
    SetText(text, own);
  }
  struct Release {
    RValue* v;
    ~Release() { RValue_Free(v); }
  } release{&text};
  const TextArg t(&text, 1, 0);
  const int64_t length = CharCount(t.p, t.n);
  if (length == 0) return;
  const double pos = argc > 2 ? vm::GetArgReal(args, 2) : 1.0;
  const double offset = pos > 0 ? pos - 1 : pos;
  const double count = argc > 3 ? vm::GetArgReal(args, 3) : double(length);
  const Range r = RangeOf(int32_t(length), offset, count);
  if (r.count <= 0) return;
  // Byte offsets of the visited characters, lowest first, and the end of the last.
  std::vector<size_t> offsets(size_t(r.count) + 1);
  Cursor c;
  Skip(t.p, t.n, c, r.Lowest());
  for (int32_t k = 0; k <= r.count; ++k) {
    offsets[size_t(k)] = c.off;
    if (k < r.count) Skip(t.p, t.n, c, 1);
  }
  for (int32_t k = 0; k < r.count; ++k) {
    const int32_t slot = r.dir > 0 ? k : r.count - 1 - k;
    RValue call[2];
    RValue_SetUndefined(&call[0]);
    call[0].str = NewText(t.p + offsets[size_t(slot)], offsets[size_t(slot) + 1] - offsets[size_t(slot)]);
    call[0].kind = VALUE_STRING;
    RValue_SetReal(&call[1], double(r.Lowest() + slot + 1));
    RValue out;
    RValue_SetUndefined(&out);
    struct Cells {
      RValue* a;
      RValue* b;
      ~Cells() {
        RValue_Free(a);
        RValue_Free(b);
      }
    } cells{&call[0], &out};
    if (!CallCallback(m, self, other, &out, 2, call)) return;
  }
}

}  // namespace builtins
