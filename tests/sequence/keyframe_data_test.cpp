// The keyframe-data kinds: defaults, conversions and messages of their properties, curves.
#include "sequence/sequence.h"
#include "sequence_test_util.h"

namespace seqtest {
namespace {

using KeyframeData = SequenceTest;

TEST_F(KeyframeData, DefaultsAndBindings) {
  // One row per kind: the type number, the expected class name and the numeric properties with
  // their defaults.
  struct Case {
    int32_t type;
    const char* className;
    std::vector<std::pair<const char*, double>> numbers;
  } cases[] = {
      {1, "SequenceGraphicKeyframeData", {{"channel", -1}, {"spriteIndex", -1}}},
      {2, "SequenceAudioKeyframeData", {{"soundIndex", -1}, {"emitterIndex", -1}, {"playbackMode", 0}}},
      {3, "SequenceRealKeyframeData", {{"value", 0}, {"curve", -1}}},
      {4, "SequenceColourKeyframeData", {{"curve", -1}}},
      {5, "SequenceBoolKeyframeData", {{"value", 0}}},
      {7, "SequenceSequenceKeyframeData", {{"sequence", -1}}},
      {13, "SequenceSpriteFramesKeyframeData", {{"imageIndex", 0}}},
      {14, "SequenceInstanceKeyframeData", {{"objectIndex", -1}}},
      {16, "SequenceKeyframeData", {{"channel", -1}}},
      {17, "SequenceTextKeyframeData", {{"wrap", 0}, {"alignmentH", 0}, {"alignmentV", 0}, {"fontIndex", -1}}},
      {18, "SequenceParticleKeyframeData", {{"particleSystemIndex", -1}}},
      {19, "SequenceAudioEffectKeyframeData", {{"value", 0}, {"curve", -1}}},
  };
  for (const Case& c : cases) {
    CSequenceKeyframeData* d = KeyframeData_Create(c.type);
    // Stops the test here on null, since the following lines read through the pointer.
    ASSERT_NE(d, nullptr) << c.type;
    EXPECT_STREQ(d->className, c.className);
    // Each kind's prototype carries the class name with "Prototype" appended.
    EXPECT_STREQ(d->prototype->className, (std::string(c.className) + "Prototype").c_str());
    for (auto [name, value] : c.numbers) EXPECT_EQ(GetReal(d, name), value) << c.className << "." << name;
  }
  // Numbers without a kind, below, between and above the used ones, give null instead of an
  // object.
  for (int32_t bad : {0, 8, 12, 20, -1}) EXPECT_EQ(KeyframeData_Create(bad), nullptr) << bad;
  // A new colour is opaque white, read as four components of 1.
  EXPECT_EQ(GetReals(KeyframeData_Create(4), "color"), (std::vector<double>{1, 1, 1, 1}));
  EXPECT_EQ(GetString(KeyframeData_Create(17), "text"), "");
  const RValue* event = KeyframeData_Create(16)->FindVarByName("event");
  ASSERT_NE(event, nullptr) << "a moment's plain variable";
  EXPECT_EQ(event->val, -1);
  // Instance and Particle data, made in either order, each keep their own prototype.
  CSequenceKeyframeData* p = KeyframeData_Create(18);
  CSequenceKeyframeData* i = KeyframeData_Create(14);
  EXPECT_NE(p->prototype, i->prototype);
  EXPECT_EQ(GetReal(i, "objectIndex"), -1);
  // Indexing a property that holds a single number reports an error, and GetReal gives -999 in
  // that case.
  EXPECT_EQ(GetReal(KeyframeData_Create(1), "spriteIndex", 0), -999);
  EXPECT_EQ(TakeErrors(), std::vector<std::string>{"trying to index a property which is not an array"});
}

TEST_F(KeyframeData, Colour) {
  CSequenceKeyframeData* d = KeyframeData_Create(kKeyframeColour);
  auto* c = static_cast<CSequenceColourKeyframeData*>(d);
  // The array order is alpha, red, green, blue, while the packed value holds alpha, blue, green,
  // red from the high byte down. Fractions are cut off: 0.5 x 255 = 127.5 becomes 127 and 0.25 x
  // 255 = 63.75 becomes 63.
  Set(d, "color", Array({Real(1), Real(0.5), Real(0), Real(0.25)}));
  EXPECT_EQ(c->colour, 0xFF3F007Fu) << "alpha 255, red 127, green 0, blue 63";
  // Reading divides the stored bytes by 255, so 0.5 comes back as 127 / 255 and 0.25 as 63 / 255.
  EXPECT_EQ(GetReals(d, "color"), (std::vector<double>{1, 0.49803921580314636, 0, 0.24705882370471954}));
  EXPECT_EQ(GetReals(d, "colour"), GetReals(d, "color"));
  // Element 2 is green, the third component.
  EXPECT_EQ(GetReal(d, "color", 2), 0);
  EXPECT_EQ(GetReal(d, "color", 4), -999);
  EXPECT_EQ(GetReal(d, "color", -1), -999);
  // An array of three is refused, and so is setting one element; the colour stays as it was.
  Set(d, "color", Array({Real(1), Real(1), Real(1)}));
  Set(d, "colour", Real(1), 0);
  EXPECT_EQ(TakeErrors(), (std::vector<std::string>{"trying to access index 4 from an array with 4 elements",
                                                     "trying to access index -1 from an array with 4 elements",
                                                     "Invalid array passed to color property",
                                                     "trying to index a property which is not an array"}));
  EXPECT_EQ(c->colour, 0xFF3F007Fu);
  // Out-of-range components: negative and NaN give 0, large values keep their low byte.
  Set(d, "color", Array({Real(-1), Real(std::nan("")), Real(2), Real(1e300)}));
  // Green is 2 x 255 = 510, or 0x1FE, whose low byte is 254.
  EXPECT_EQ(c->colour, 0x00FFFE00u) << "alpha 0, blue 255, green 254, red 0";
  // A plain number is taken as the packed value itself, so 255 means full red with alpha 0.
  Set(d, "color", Real(255));
  EXPECT_EQ(c->colour, 255u);
}

TEST_F(KeyframeData, RealValueAndCurves) {
  CSequenceKeyframeData* d = KeyframeData_Create(kKeyframeReal);
  auto* r = static_cast<CSequenceRealKeyframeData*>(d);
  // The two curves differ in ownership: this one sits in the curve table and has an index, the
  // loose one does not.
  CAnimationCurve* table = AnimationCurve_Create();
  auto* loose = new CAnimationCurve;

  Set(d, "curve", Obj(loose));
  EXPECT_EQ(Get(d, "curve").obj, loose);
  // A curve outside the table has no index to refer to, so the keyframe holds the object itself.
  EXPECT_TRUE(r->curve.embedded());
  Set(d, "curve", Obj(table));
  EXPECT_EQ(Get(d, "curve").obj, table);
  // For a table curve no object pointer is kept, yet reading the property still gives the curve.
  EXPECT_EQ(r->curve.curve, nullptr);
  Set(d, "curve", Obj(loose));
  // Setting by number also replaces the embedded curve put in just above, and reading gives the
  // object, not the number.
  Set(d, "curve", Real(table->index));
  EXPECT_EQ(Get(d, "curve").obj, table);
  // Neither -1 nor 5 names a curve in the table. Both are refused and the earlier curve stays, so
  // -1 cannot be used to clear it.
  Set(d, "curve", Real(-1));
  Set(d, "curve", Real(5));
  EXPECT_EQ(TakeErrors(), (std::vector<std::string>{"Invalid curve passed to curve property of keyframe channel",
                                                     "Invalid curve passed to curve property of keyframe channel"}));
  EXPECT_EQ(Get(d, "curve").obj, table);

  Set(d, "value", Real(0.1));
  // The value is stored as a 32-bit float, so 0.1 returns with that rounding.
  EXPECT_EQ(GetReal(d, "value"), 0.10000000149011612);
  EXPECT_EQ(GetReal(d, "curve"), -1) << "a value clears the curve";
  // The colour setter clears it too.
  CSequenceKeyframeData* c = KeyframeData_Create(kKeyframeColour);
  Set(c, "curve", Obj(table));
  Set(c, "colour", Real(0));
  EXPECT_EQ(GetReal(c, "curve"), -1);
}

TEST_F(KeyframeData, TextStringBoolAndSequence) {
  CSequenceKeyframeData* t = KeyframeData_Create(kKeyframeText);
  // Alignments keep only their low byte: 300 - 256 = 44, and 258 - 256 = 2 below. Setting one must
  // leave the other untouched.
  Set(t, "alignmentV", Real(300));
  EXPECT_EQ(GetReal(t, "alignmentV"), 44);
  Set(t, "alignmentH", Real(258));
  EXPECT_EQ(GetReal(t, "alignmentH"), 2);
  EXPECT_EQ(GetReal(t, "alignmentV"), 44);
  RValue v = Get(t, "alignmentH");
  EXPECT_EQ(RValue_GetKind(&v), VALUE_INT32);
  Set(t, "text", Str("first"));
  // A number replaces the text and is converted with two decimals.
  Set(t, "text", Real(2.5));
  EXPECT_EQ(GetString(t, "text"), "2.50");
  // 0.6 counts as true here, while 0.4 counts as false for the bool keyframe below.
  Set(t, "wrap", Real(0.6));
  EXPECT_EQ(GetReal(t, "wrap"), 1);

  CSequenceKeyframeData* s = KeyframeData_Create(kKeyframeString);
  Set(s, "value", Str("hello"));
  EXPECT_EQ(GetString(s, "value"), "hello");
  CSequenceKeyframeData* b = KeyframeData_Create(kKeyframeBool);
  Set(b, "value", Real(0.4));
  EXPECT_EQ(GetReal(b, "value"), 0);

  CSequenceKeyframeData* q = KeyframeData_Create(kKeyframeSequence);
  CSequence* s0 = Sequence_Create();
  CSequence* s1 = Sequence_Create();
  // The number is an index into the sequence table, where the first sequence created has index 0.
  Set(q, "sequence", Real(0));
  RValue read = Get(q, "sequence");
  // The kind is checked before the object is read, so a wrong kind fails the comparison instead of
  // being read as a pointer.
  EXPECT_EQ(RValue_GetKind(&read) == VALUE_OBJECT ? read.obj : nullptr, s0) << "the sequence itself";
  RValue_Free(&read);
  Set(q, "sequence", Obj(s1));
  // A sequence given as an object is stored as its table index.
  EXPECT_EQ(static_cast<CSequenceSequenceKeyframeData*>(q)->sequence, 1);
  // Only indices 0 and 1 exist, so 3 is refused and the stored index stays 1.
  Set(q, "sequence", Real(3));
  EXPECT_EQ(TakeErrors(), std::vector<std::string>{"Invalid sequence passed to sequence property of keyframe channel"});
  EXPECT_EQ(static_cast<CSequenceSequenceKeyframeData*>(q)->sequence, 1);
  // Empties the table so that the sequences made here do not shift the indices in later tests.
  SequenceTable_Free();
}

TEST_F(KeyframeData, Events) {
  CSequenceKeyframeData* d = KeyframeData_Create(kKeyframeMessageEvent);
  Set(d, "events", Array({Str("a"), Str("b")}));
  EXPECT_EQ(GetString(d, "events", 1), "b");
  // Entries must be strings already; unlike the text property, a number is not converted and the
  // whole array is refused.
  Set(d, "events", Array({Str("a"), Real(5)}));
  GetString(d, "events", 5);
  Set(d, "events", Str("x"), 0);
  // A value that is not an array is ignored without a message, so four bad calls leave only three
  // errors.
  Set(d, "events", Real(3));
  EXPECT_EQ(TakeErrors(), (std::vector<std::string>{"Entry 1 in array passed to events property is not a string",
                                                     "Trying to access entry 5 in an array with 2 elements",
                                                     "Can't currently set an individual element of the events property"}));
  EXPECT_EQ(static_cast<CSequenceMessageEventKeyframeData*>(d)->events, (std::vector<std::string>{"a", "b"}));
  // An empty array is valid and clears the list.
  Set(d, "events", Array({}));
  EXPECT_TRUE(static_cast<CSequenceMessageEventKeyframeData*>(d)->events.empty());
}

}  // namespace
}  // namespace seqtest
