// ds text: exact bytes, round trips of every kind, older versions, legacy map text, hostile text.
#include <string>

#include "ds_test_util.h"
#include "vm/arrays.h"

using namespace dstest;

namespace {

class TextTest : public DsTest {};

// Every number is written as little-endian hex. "2F010000" is 0x12F, version 303, followed by the
// count. A real is kind 0 and eight bytes, 1.0 ending in F03F. A string is kind 1, its length and
// its bytes, so "ab" is 01000000 02000000 6162.
TEST_F(TextTest, ListBytes) {
  struct Case {
    std::vector<RValue> values;
    const char* text;
  };
  std::vector<Case> cases = {
      {{}, "2F01000000000000"},
      {{Num(1)}, "2F0100000100000000000000000000000000F03F"},
      {{Str("ab")}, "2F0100000100000001000000020000006162"},
  };
  for (Case& c : cases) {
    CDS_List l;
    for (RValue& v : c.values) l.Add(&v);
    char* out = nullptr;
    l.WriteToString(&out);
    EXPECT_EQ(Take(out), c.text);
    for (RValue& v : c.values) RValue_Free(&v);
  }
  CDS_Map m;
  m.AddPair("a", nullptr, 1);
  char* out = nullptr;
  m.WriteToString(&out);
  // Version 0x193 is 403, then one pair: the key with its kind, length and byte 61, and the value
  // as a real. Keys and values share the cell layout used by lists.
  EXPECT_EQ(Take(out), "930100000100000001000000010000006100000000000000000000F03F");
}

TEST_F(TextTest, EveryKindRoundTrips) {
  RValue s = Str("hello"), n = Num(2.5), b = Bool(true), i = Int32(-4);
  RValue arr;
  RValue_SetUndefined(&arr);
  vm::Array_MakeEmpty(&arr);
  vm::Array_SetElementValue(&arr, &n, nullptr, 0);
  vm::Array_SetElementValue(&arr, &s, nullptr, 1);

  CDS_List l;
  for (RValue* v : {&s, &n, &b, &i, &arr}) l.Add(v);
  // A marked cell carries an extra bit in its kind that tells encoders the number is a map id. The
  // text drops it, so the cell comes back as a plain real 3.
  RValue marked = Num(3);
  marked.kind |= kDsMarkMap;
  l.Add(&marked);
  char* out = nullptr;
  l.WriteToString(&out);
  std::string text = Take(out);
  // The writer prints capital hex digits, but the reader must take both cases, so the same text is
  // read a second time in lower case. The cast keeps tolower within the range it is defined for.
  std::string lower = text;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  for (const std::string& t : {text, lower}) {
    CDS_List back;
    ASSERT_TRUE(back.ReadFromString(t.c_str()));
    ASSERT_EQ(back.m_count, 6);
    EXPECT_EQ(Text(&back.m_cells[0]), "hello");
    EXPECT_EQ(back.m_cells[1].val, 2.5);
    EXPECT_EQ(back.m_cells[2].kind, uint32_t(VALUE_BOOL));
    EXPECT_EQ(back.m_cells[3].v32, -4);
    ASSERT_EQ(back.m_cells[4].kind, uint32_t(VALUE_ARRAY));
    ASSERT_EQ(back.m_cells[4].arr->length, 2);
    EXPECT_EQ(Text(&back.m_cells[4].arr->items[1]), "hello");
    EXPECT_EQ(back.m_cells[5].kind, uint32_t(VALUE_REAL));  // the mark is not written
  }

  CDS_Stack st;
  st.Push(&s);
  st.Push(&n);
  CDS_Priority pq;
  pq.Add(&s, &n);
  CDS_Grid g(2, 3);
  // Column 1, row 2 is the last cell of a 2 by 3 grid, so swapped axes or a wrong stride would
  // show when it is read back.
  g.CellOpAt(0, DS_OP_SET, 1, 2, &s);
  CDS_Map m;
  m.Add(&n, &s);
  m.Add(&s, &arr);

  st.WriteToString(&out);
  CDS_Stack st2;
  ASSERT_TRUE(st2.ReadFromString(Take(out).c_str()));
  EXPECT_EQ(st2.m_count, 2);
  EXPECT_EQ(st2.m_cells[1].val, 2.5);

  pq.WriteToString(&out);
  CDS_Priority pq2;
  ASSERT_TRUE(pq2.ReadFromString(Take(out).c_str()));
  EXPECT_EQ(Text(&pq2.m_values[0]), "hello");
  EXPECT_EQ(pq2.m_priorities[0].val, 2.5);

  g.WriteToString(&out);
  // Starts empty, so both dimensions have to come from the text.
  CDS_Grid g2(0, 0);
  ASSERT_TRUE(g2.ReadFromString(Take(out).c_str()));
  EXPECT_EQ(g2.m_width, 2);
  EXPECT_EQ(g2.m_height, 3);
  EXPECT_EQ(Text(g2.Cell(1, 2)), "hello");

  m.WriteToString(&out);
  CDS_Map m2;
  ASSERT_TRUE(m2.ReadFromString(Take(out).c_str()));
  EXPECT_EQ(m2.Size(), 2);
  EXPECT_EQ(Text(&m2.Find(&n)->value), "hello");
  EXPECT_EQ(m2.Find(&s)->value.arr->length, 2);

  // The numbers own no memory; the string and the array are the cells that need releasing.
  for (RValue* v : {&s, &arr}) RValue_Free(v);
}

// Three values go in and one comes out, which leaves head 1 and tail 3. Cell 0 lies below the head
// and is written as a zero, so positions in the text still match positions in the array.
TEST_F(TextTest, QueueKeepsHeadTailAndZerosBelowHead) {
  const int32_t id = DsQueue_Create();
  const double nums[3] = {1, 2, 3};
  DsQueue_EnqueueValues(id, 3, nums, nullptr);
  RValue r = Num(0);
  DsQueue_Dequeue(id, &r);
  CDS_Queue* q = DS_QueuePool().Get(id);
  char* out = nullptr;
  q->WriteToString(&out);
  std::string text = Take(out);
  // version 203, tail 3, head 1, capacity 16, then cell 0 is the number 0.
  EXPECT_EQ(text.substr(0, 48), "CB00000003000000010000001000000000000000" "00000000");
  // 48 hex digits are 24 bytes: four 32-bit header fields, the kind of cell 0 and the first half
  // of its double.
  CDS_Queue back;
  ASSERT_TRUE(back.ReadFromString(text.c_str()));
  EXPECT_EQ(back.m_head, 1);
  EXPECT_EQ(back.m_tail, 3);
  EXPECT_EQ(back.m_capacity, 16);
  EXPECT_EQ(back.Dequeue()->val, 2);
  // Another kind's version leaves a queue as it was and answers false.
  EXPECT_FALSE(back.ReadFromString("2F01000000000000"));
  // The earlier Dequeue moved the head to 2, so with tail 3 one value is left; a failed read that
  // reset the queue would change this.
  EXPECT_EQ(back.Size(), 1);
}

TEST_F(TextTest, UnsupportedKindsWriteNothingAndReadUndefined) {
  CDS_List l;
  RValue obj;
  obj.v64 = 0;
  obj.flags = 0;
  obj.kind = VALUE_VEC3;  // no payload either way
  l.Add(&obj);
  char* out = nullptr;
  l.WriteToString(&out);
  const std::string text = Take(out);
  // Version, a count of 1 and kind 4, with nothing after the kind. The cell still counts, so the
  // reader meets a kind without a payload.
  EXPECT_EQ(text, "2F0100000100000004000000");
  EXPECT_TRUE(console_.Saw("Attempting to WriteValue for unsupported type 4\n"));
  CDS_List back;
  ASSERT_TRUE(back.ReadFromString("2F0100000100000006000000"));
  // An unknown kind does not fail the whole read: the cell becomes undefined and the console gets
  // a line.
  EXPECT_EQ(back.m_cells[0].kind, uint32_t(VALUE_UNDEFINED));
  EXPECT_TRUE(console_.Saw("Attempting to ReadValue for unsupported type 6\n"));
}

TEST_F(TextTest, OlderVersionsAndLegacyMode) {
  // Version 302: a first count of 1 is a one-level array of the next count.
  CDS_List l;
  // 0x12E is version 302. After the count and kind 2 (array) come 1 and 2, meaning one level with
  // two items, then the reals 1 and 2.
  ASSERT_TRUE(l.ReadFromString("2E010000" "01000000" "02000000" "01000000" "02000000"
                               "00000000" "000000000000F03F" "00000000" "0000000000000040"));
  ASSERT_EQ(l.m_cells[0].kind, uint32_t(VALUE_ARRAY));
  ASSERT_EQ(l.m_cells[0].arr->length, 2);
  EXPECT_EQ(l.m_cells[0].arr->items[1].val, 2);
  // Version 302, first count 2: two rows.
  ASSERT_TRUE(l.ReadFromString("2E010000" "01000000" "02000000" "02000000"
                               "01000000" "00000000" "000000000000F03F"
                               "00000000"));
  // Here each row brings its own count: the first has one item, the real 1, and the second has
  // none, giving an empty array and not a missing one.
  ASSERT_EQ(l.m_cells[0].arr->length, 2);
  EXPECT_EQ(l.m_cells[0].arr->items[0].arr->items[0].val, 1);
  EXPECT_EQ(l.m_cells[0].arr->items[1].arr->length, 0);
  // Legacy flag: kind, double, string for every value.
  ASSERT_TRUE(l.ReadFromString("2F010000" "01000000" "00000000" "0000000000000840" "00000000", true));
  // 0840 at the end of the little-endian double is 3.0; the empty string after it is read past and
  // kind 0 picks the number.
  EXPECT_EQ(l.m_cells[0].val, 3);
  // A cut text reads zeros.
  ASSERT_TRUE(l.ReadFromString("2F01000001000000000000000000"));
  // The text stops two bytes into the eight of the double, and the missing bytes count as zero.
  EXPECT_EQ(l.m_cells[0].val, 0);
}

// Entries are tag:key:value, separated by commas. Tag 1 is a string key with a real, 3 is two
// strings and 0 is two reals. Strings are hex bytes; reals are hex with the high digits first, and
// short ones are filled with zeros on the right, so 4000 is 2.0 and 4008 is 3.0.
TEST_F(TextTest, LegacyMapText) {
  CDS_Map m;
  ASSERT_TRUE(m.ReadFromString("1:61:3FF0000000000000"));
  RValue a = Str("a");
  ASSERT_NE(m.Find(&a), nullptr);
  EXPECT_EQ(m.Find(&a)->value.val, 1);
  ASSERT_TRUE(m.ReadFromString("3:6B:76,0:4000:4008"));
  RValue k = Str("k"), two = Num(2);
  EXPECT_EQ(Text(&m.Find(&k)->value), "v");
  EXPECT_EQ(m.Find(&two)->value.val, 3);
  // An unknown tag, a missing value, a digit that is not hex, and a real of 20 digits where 16
  // fill a double.
  for (const char* bad : {"7:61:3F", "1:61", "1:6G:3F", "0:3FF00000000000000000:40"}) {
    CDS_Map b;
    b.ReadFromString(bad);  // false or a defined map, never a crash
  }
  EXPECT_FALSE(m.ReadFromString("7:61:3F"));
  RValue_Free(&a);
  RValue_Free(&k);
}

TEST_F(TextTest, MapGivenAListVersionEmptiesAndFails) {
  CDS_Map m;
  m.AddPair("x", nullptr, 1);
  EXPECT_FALSE(m.ReadFromString("2F01000000000000"));
  // Unlike the queue, which keeps its contents when given another kind's version, the map is
  // cleared before it answers false.
  EXPECT_EQ(m.Size(), 0);
}

TEST_F(TextTest, HostileText) {
  const char* texts[] = {
      "",
      "2",
      "2F0100",
      "ZZZZ",
      "2F010000FFFFFF7F",                          // 2^31 - 1 values in a short text
      "2F01000001000000" "01000000" "FFFFFF7F",    // a string longer than the text
      "2F01000001000000" "02000000" "FFFFFFFF",    // an array of -1 items
      "5B02000000000100000001000002000000",        // grid far beyond 32 bits of cells
      "CB000000" "10000000" "05000000" "01000000", // tail beyond capacity
  };
  for (const char* t : texts) {
    // New objects for each text, so nothing left by one read can affect the next, and each
    // destructor runs on whatever state the read left behind.
    CDS_List l;
    CDS_Stack s;
    CDS_Queue q;
    CDS_Priority p;
    CDS_Grid g(1, 1);
    CDS_Map m;
    // The list has to refuse only the texts longer than 20 characters, the last four. For the
    // shorter ones either answer will do, as long as the read returns.
    EXPECT_FALSE(l.ReadFromString(t) && std::string(t).size() > 20) << t;
    (void)s.ReadFromString(t);
    (void)q.ReadFromString(t);
    (void)p.ReadFromString(t);
    (void)g.ReadFromString(t);
    (void)m.ReadFromString(t);
  }
  // Arrays nested 100,000 deep.
  std::string deep = "2F01000001000000";
  // Each step adds kind 2 and a count of 1, an array holding the next array. A reader that
  // recursed without a limit would run out of stack.
  for (int i = 0; i < 100000; ++i) deep += "0200000001000000";
  CDS_List l;
  EXPECT_FALSE(l.ReadFromString(deep.c_str()));
  EXPECT_EQ(l.m_count, 0);
}

}  // namespace
