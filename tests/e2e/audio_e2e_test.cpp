// The sound built-ins through the real runner on the library's dummy device: instance ids, voice
// stealing by priority with its async event, library errors raised and then printed, the
// minimum-count and struct errors, and a run with audio switched off.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "bcasm.h"
#include "chunk_writers.h"
#include "e2e_harness.h"

namespace {

using e2e::Asm;

constexpr int kLimit = 60;  // seconds: sanitizer builds on a busy machine are slow

// The text is pasted unescaped into an assembler string literal, so it must not hold a double
// quote. In create code a '{' would also be taken for a label by WithOffsets.
std::string S(const std::string& text) { return "push.s \"" + text + "\"\nconv.s.v\n"; }
std::string N(double d) { return "push.d " + std::to_string(d) + "\nconv.d.v\n"; }
std::string B(bool b) { return N(b ? 1 : 0); }
const std::string kUndefined = "push.v builtin.undefined\n";
// name(args...): the last argument is pushed first.
std::string F(const std::string& name, std::initializer_list<std::string> args) {
  // Walks the list backwards so that the first argument ends on top of the stack: for arguments 0,
  // 5, 1 the code of 1 comes first, then 5, then 0, then the call with count 3. Every argument
  // string must leave exactly one value on the stack. An argument may itself be the result of
  // another F.
  std::string code;
  for (auto it = args.end(); it != args.begin();) code += *--it;
  return code + "call.i " + name + ", " + std::to_string(args.size()) + "\n";
}
// The call leaves its result on the stack; popping it keeps the stack level for the statement that
// follows.
std::string Do(const std::string& value) { return value + "popz.v\n"; }
std::string Set(const std::string& name, const std::string& value) { return value + "pop.v.v self." + name + "\n"; }
// Prints the label and the value as one line. The tests find values by label, so a label that is
// the tail of another one matters: Count looks for substrings, and "gain 0\n" would also match
// inside "main gain 0\n".
std::string Print(const std::string& label, const std::string& value) {
  return Do(F("show_debug_message", {S(label) + F("string", {value}) + "add.v.v\n"}));
}
std::string AsyncValue(const std::string& key) { return F("ds_map_find_value", {"push.v builtin.async_load\n", S(key)}); }

// Replaces "{label}" with the label's byte offset in the assembled code ("{none}": -1), as the
// try hook needs.
std::string WithOffsets(std::string text) {
  // Works in two passes because an offset is known only once the code has been assembled. The
  // first pass puts 0 in every placeholder and assembles that to get the label table; the second
  // writes the real offsets into the original text. This relies on the operand's value not
  // changing the size of the instruction, otherwise the offsets would shift.
  std::string zeroed = text;
  for (size_t at; (at = zeroed.find('{')) != std::string::npos;) zeroed.replace(at, zeroed.find('}', at) - at + 1, "0");
  tools::NameTable names(true);
  const tools::Assembly a = tools::Assemble(zeroed, names.Resolver());
  EXPECT_TRUE(a.ok) << a.error.ToString();
  // Searching from the start again each time is fine, since the replacement is a plain number
  // without a brace and the next search finds the next placeholder.
  for (size_t at; (at = text.find('{')) != std::string::npos;) {
    const size_t end = text.find('}', at);
    const std::string label = text.substr(at + 1, end - at - 1);
    const auto it = a.labels.find(label);
    EXPECT_TRUE(label == "none" || it != a.labels.end()) << label;
    // An unknown label has already failed the expectation above; writing -1 still removes the
    // placeholder, so the loop ends.
    text.replace(at, end - at + 1, label == "none" || it == a.labels.end() ? "-1" : std::to_string(it->second));
  }
  return text;
}

// try { body } catch (e) { show_debug_message("caught: " + e.message) }; `tag` keeps labels apart.
std::string Try(const std::string& tag, const std::string& body) {
  // The catch offset is pushed last and so is the hook's first argument; the second, -1, stands
  // for no finally block. When the body finishes, it unhooks and branches over the handler. When
  // it raises, the rest of the body is skipped and control arrives at the catch label with the
  // exception on the stack, which goes to self.e. The text holds placeholders, so it must pass
  // through WithOffsets before it is built.
  return "push.i.d {none}\nconv.i.v\npush.i.d {catch" + tag + "}\nconv.i.v\ncall.i @@try_hook@@, 2\npopz.v\n" + body +
         "call.i @@try_unhook@@, 0\npopz.v\nb done" + tag + "\ncatch" + tag +
         ":\npop.v.v self.e\ncall.i @@finish_catch@@, 0\npopz.v\n"
         "push.s \"caught: \"\nconv.s.v\npush.v self.e\npush.v stacktop.message\nadd.v.v\n"
         "call.i show_debug_message, 1\npopz.v\ndone" + tag + ":\n";
}

// The game ends when alarm 0 rings, `frames` after the start.
tools::GameSpec SoundGame(const std::string& create, const std::string& other80 = "", int frames = 4) {
  tools::GameSpec spec;
  tools::GameSound snd;
  // The game's single sound, so scripts reach it as asset index 0.
  snd.name = "snd_tone";
  snd.image = tools::MakeWaveImage(48000);  // one second
  spec.sounds.push_back(snd);
  tools::GameObject o;
  o.name = "obj";
  // The alarm is set after the test's own code has run. Offsets are resolved over the whole create
  // event, including this tail, as they count from the start of the event's code.
  o.events.push_back(e2e::Event(
      "create", WithOffsets(create + "push.d " + std::to_string(frames) + "\npush.i 0\npop.v.d self.alarm[]\nexit.i\n")));
  o.events.push_back(e2e::Event("alarm0", "call.i game_end, 0\npopz.v\nexit.i\n"));
  // This code does not go through WithOffsets, so it cannot contain a Try block.
  if (!other80.empty()) o.events.push_back(e2e::Event("other:80", other80 + "exit.i\n"));
  spec.objects.push_back(o);
  tools::GameRoom room;
  room.name = "rm";
  room.instances.push_back(tools::GameInstance{"obj", 0, 0, {}});
  spec.rooms.push_back(room);
  return spec;
}

e2e::RunResult RunWithAudio(e2e::Sandbox& box, const tools::GameSpec& spec, std::vector<std::string> extra = {}) {
  const std::string file = box.Build(spec);
  std::vector<std::string> args = {"-game", file, "-noerrors"};
  args.insert(args.end(), extra.begin(), extra.end());
  e2e::Sandbox::Options o;
  o.limit_seconds = kLimit;
  // SDL has no driver of this name, so it cannot open real hardware here, whatever the machine
  // offers.
  o.env = {"SDL_AUDIODRIVER=nonexistent"};
  return box.RunProgram(e2e::RunnerPath(), args, o);
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // Moves on by one character after a match, so overlapping matches count too.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string Play(double priority, bool loop) { return F("audio_play_sound", {N(0), N(priority), B(loop)}); }

TEST(EndToEndAudio, PlaysStealsReportsAndRefuses) {
  std::string code;
  // Ids are expected to run upwards from 400001 in the order of the plays.
  code += Print("first ", Play(0, false)) + Print("second ", Play(0, false));
  code += Do(F("audio_channel_num", {N(2)}));
  // With two voices, two looping sounds at priority 5 take both, and looping keeps them from
  // ending by themselves. A third at 5 is then refused with -1, while one at 6 takes the voice of
  // `a`.
  code += Set("a", Play(5, true)) + Print("a ", "push.v self.a\n") + Do(Play(5, true));
  code += Print("third at 5 ", Play(5, true)) + Print("third at 6 ", Play(6, true));
  // Here the library error is raised, so the inner Print never prints and only the caught message
  // appears. After audio_throw_on_error(false) the same call prints the error and returns 0.
  code += Try("1", Print("gain ", F("audio_sound_get_gain", {N(99999)})));
  code += Do(F("audio_throw_on_error", {B(false)}));
  code += Print("gain ", F("audio_sound_get_gain", {N(99999)}));
  // An id in the range of played instances gives the message about a sound instance, where 99999
  // above gives the one about an audio asset.
  code += Print("asset ", F("audio_sound_get_asset", {N(450000)}));
  // Argument errors are still raised with library errors switched to printing. Tries 2 to 5 pass
  // one argument fewer than the minimum (2 of 3, 3 of 4, 8 of 9, 0 of 1); try 6 passes a number in
  // place of a struct.
  code += Try("2", Do(F("audio_play_sound", {N(0), N(0)})));
  code += Try("3", Do(F("audio_play_sound_on", {N(0), N(0), N(0)})));
  code += Try("4", Do(F("audio_play_sound_at", {N(0), N(0), N(0), N(0), N(0), N(0), N(0), N(0)})));
  code += Try("5", Do(F("audio_effect_create", {})));
  code += Try("6", Do(F("audio_play_sound_ext", {N(5)})));
  code += Print("exists ", F("audio_exists", {kUndefined}));
  code += Print("system ", F("typeof", {F("audio_system", {})})) + Print("system ", F("audio_system", {}));
  // The struct is built from name and value pairs. Both voices are in use by now, at priorities 5
  // and 6, so priority 9 has to take one of them.
  code += Print("ext ", F("audio_play_sound_ext", {F("@@NewObject@@", {S("sound"), N(0), S("priority"), N(9)})}));
  // Buses and effects as scripts see them.
  code += Print("main gain ", "push.v builtin.audio_bus_main\npush.v stacktop.gain\n");
  code += Set("bus", F("audio_bus_create", {})) + Set("em", F("audio_emitter_create", {}));
  code += Do(F("audio_emitter_bus", {"push.v self.em\n", "push.v self.bus\n"}));
  code += Print("emitters ", F("audio_bus_get_emitters", {"push.v self.bus\n"}));
  // For a store through stacktop the value is pushed first and the struct last.
  code += Set("fx", F("audio_effect_create", {N(1)})) + N(0.1) + "push.v self.fx\npop.v.v stacktop.mix\n";
  code += Print("mix ", "push.v self.fx\npush.v stacktop.mix\n");
  // The gain is written through self.bus and read back both directly and through the emitter,
  // which shows that the emitter hands out the same bus.
  code += N(2.5) + "push.v self.bus\npop.v.v stacktop.gain\n" + Print("bus gain ", "push.v self.bus\npush.v stacktop.gain\n");
  code += Print("via emitter ", F("audio_emitter_get_bus", {"push.v self.em\n"}) + "push.v stacktop.gain\n");
  code += Try("7", Do(F("audio_emitter_bus", {"push.v self.em\n", N(5)})));
  code += Do(F("audio_bus_clear_emitters", {"push.v self.bus\n"}));
  code += Print("cleared ", F("audio_bus_get_emitters", {"push.v self.bus\n"}));
  const std::string other80 =
      Print("ended ", AsyncValue("sound_id")) + Print("was_stopped ", AsyncValue("was_stopped"));
  e2e::Sandbox box;
  const e2e::RunResult r = RunWithAudio(box, SoundGame(code, other80));
  EXPECT_TRUE(e2e::ExitedWith(r, 0));
  // Expected exactly once each. Entries without a final newline match just the beginning of a
  // longer message.
  for (const char* line :
       {"first 400001\n", "second 400002\n", "third at 5 -1\n", "caught: Index did not map to an existing audio asset\n",
        "Error: Index did not map to an existing audio asset\n", "gain 0\n",
        "Error: Index did not map to an existing sound instance\n", "asset undefined\n",
        "caught: audio_play_sound requires at least 3 arguments", "caught: audio_play_sound_on requires at least 4 arguments",
        "caught: audio_play_sound_at requires at least 9 arguments",
        "caught: audio_effect_create requires at least 1 argument",
        "caught: Error: audio_play_sound_ext -> argument must be a struct", "exists 0\n", "system int32\n",
        "system 1\n", "main gain 1\n", "emitters [ 0 ]\n", "mix 0.10\n", "bus gain 2.50\n",
        "via emitter 2.50\n",
        "caught: audio_emitter_bus argument 2 incorrect type (number) expecting a Struct.AudioBus", "cleared [  ]\n"})
    EXPECT_EQ(Count(r.out, line), 1u) << line << r.Describe();
  EXPECT_EQ(Count(r.out, "Setting audio channel count to 2\n"), 1u) << r.Describe();
  const auto a = r.LinesWith("a ");
  const auto stolen = r.LinesWith("third at 6 ");
  ASSERT_EQ(a.size(), 1u) << r.Describe();
  ASSERT_EQ(stolen.size(), 1u) << r.Describe();
  EXPECT_NE(stolen[0], "third at 6 -1") << "priority 6 takes a voice from priority 5";
  // Drops the "a " label: "a 400003" leaves "400003".
  const std::string firstId = a[0].substr(2);
  // The stolen voice ends with one event; the two that ran to their end before channel_num are
  // stopped by it.
  EXPECT_EQ(Count(r.out, "ended " + firstId + "\n"), 1u) << r.Describe();
  // Each event prints "ended" and then "was_stopped", so the same index in both lists belongs to
  // the same event.
  const auto ended = r.LinesWith("ended ");
  const auto stopped = r.LinesWith("was_stopped ");
  ASSERT_EQ(ended.size(), stopped.size()) << r.Describe();
  for (size_t i = 0; i < ended.size(); ++i)
    if (ended[i] == "ended " + firstId) {
      EXPECT_EQ(stopped[i], "was_stopped 1");
    }
  std::vector<std::string> sorted = ended;
  // adjacent_find sees only neighbours, so sorting is needed to bring equal ids together.
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "one event per instance";
  const auto ext = r.LinesWith("ext ");
  ASSERT_EQ(ext.size(), 1u) << r.Describe();
  EXPECT_NE(ext[0], "ext -1") << "priority 9 gets a voice";
  EXPECT_FALSE(r.Has("ERROR!!!")) << r.Describe();
}

TEST(EndToEndAudio, AudioOffRefusesQuietly) {
  std::string code;
  // The system counts as initialised but not available when audio is off.
  code += Print("initialised ", F("audio_system_is_initialised", {}));
  code += Print("available ", F("audio_system_is_available", {}));
  // Without audio the calls give neutral answers: -1 for a play, 1 for a pitch, an empty list for
  // a group.
  code += Print("play ", Play(0, false));
  code += Print("pitch ", F("audio_emitter_get_pitch", {N(0)}));
  code += Print("name ", F("audio_get_name", {N(0)}));
  code += Print("assets ", F("audio_group_get_assets", {N(0)}));
  // By the usual formula 0.5 is about -6 dB, yet -inf is expected here, so the conversion does not
  // compute its input when audio is off.
  code += Print("lin ", F("lin_to_db", {N(0.5)}));
  code += Do(F("audio_music_is_playing", {}));
  // A wrong argument type is still raised with audio off.
  code += Try("1", Do(F("audio_stop_sound", {S("x")})));
  e2e::Sandbox box;
  const e2e::RunResult r = RunWithAudio(box, SoundGame(code), {"-noaudio"});
  EXPECT_TRUE(e2e::ExitedWith(r, 0));
  for (const char* line : {"initialised 1\n", "available 0\n", "play -1\n", "pitch 1\n", "name <undefined>\n",
                           "assets [  ]\n", "lin -inf\n", "audio_music_is_playing :: deprecated function\n",
                           "caught: audio_stop_sound argument 1 incorrect type"})
    EXPECT_EQ(Count(r.out, line), 1u) << line << r.Describe();
  EXPECT_FALSE(r.Has("Prevented call")) << r.Describe();
  EXPECT_FALSE(r.Has("Error: ")) << r.Describe();
}

// A buffer sound holds its engine buffer until it is freed; the id comes free again with it.
// Recording is refused as a live wallpaper; the decibel conversions.
TEST(EndToEndAudio, BufferSoundsHoldTheirBuffer) {
  // Fills 96000 bytes and makes a 48000 Hz sound over all of them. At two bytes a sample that is
  // 96000 / 2 / 48000 = 1 second, the length expected below. The sound goes to self.s on each use,
  // so the earlier one must be freed first or its id is lost.
  auto bufferSound = [](const std::string& var) {
    return Set(var, F("buffer_create", {N(96000), N(0), N(1)})) +
           Do(F("buffer_fill", {"push.v self." + var + "\n", N(0), N(4), N(16384), N(96000)})) +
           Set("s", F("audio_create_buffer_sound", {"push.v self." + var + "\n", N(4), N(48000), N(0), N(96000), N(0)}));
  };
  std::string code = bufferSound("b");
  code += Print("sound ", "push.v self.s\n") + Print("length ", F("audio_sound_length", {"push.v self.s\n"}));
  code += Print("name ", F("audio_get_name", {"push.v self.s\n"}));
  // The order matters: deleting the buffer raises while the sound exists, and the same delete
  // succeeds once the sound is freed.
  code += Try("1", Do(F("buffer_delete", {"push.v self.b\n"})));
  code += Print("freed ", F("audio_free_buffer_sound", {"push.v self.s\n"}));
  code += Do(F("buffer_delete", {"push.v self.b\n"})) + Print("deleted ", F("buffer_exists", {"push.v self.b\n"}));
  code += bufferSound("c") + Print("again ", "push.v self.s\n");
  // 10^(-6/20) is about 0.501, printed as 0.50.
  code += Print("lin ", F("lin_to_db", {N(0)})) + Print("db ", F("db_to_lin", {N(-6)}));
  code += Print("recorders ", F("audio_get_recorder_count", {}));
  code += Try("2", Do(F("audio_start_recording", {N(0)})));
  e2e::Sandbox box;
  const e2e::RunResult r = RunWithAudio(box, SoundGame(code), {"-wallpaper"});
  EXPECT_TRUE(e2e::ExitedWith(r, 0));
  const auto sound = r.LinesWith("sound ");
  ASSERT_EQ(sound.size(), 1u) << r.Describe();
  EXPECT_NE(sound[0].find("100000"), std::string::npos) << sound[0];
  for (const char* line : {"length 1\n", "name <undefined>\n", "caught: Cannot delete buffer, it's in use by 1 others",
                           "freed 1\n", "deleted 0\n", "lin -inf\n", "db 0.50", "recorders 0\n",
                           "caught: Error :: audio_start_recording invalid in a Live Wallpaper\n"})
    EXPECT_EQ(Count(r.out, line), 1u) << line << r.Describe();
  const auto again = r.LinesWith("again ");
  ASSERT_EQ(again.size(), 1u) << r.Describe();
  // "sound " and "again " are both six characters long, so this compares the bare ids.
  EXPECT_EQ(again[0].substr(6), sound[0].substr(6));
}

// A play queue plays a PCM slice and reports it finished with an Other-74 event; a sync group
// takes its tracks in order and is both playing and paused after a pause.
TEST(EndToEndAudio, QueuesAndSyncGroups) {
  std::string code;
  code += Set("q", F("audio_create_play_queue", {N(4), N(48000), N(0)})) + Print("q id ", "push.v self.q\n");
  // 4800 bytes at two bytes a sample are 2400 samples, or 50 ms at 48000 Hz.
  code += Set("qb", F("buffer_create", {N(4800), N(0), N(1)}));
  code += Do(F("buffer_fill", {"push.v self.qb\n", N(0), N(4), N(1000), N(4800)}));
  code += Do(F("audio_queue_sound", {"push.v self.q\n", "push.v self.qb\n", N(0), N(4800)}));
  // The queue's id is passed where a sound index would go.
  code += Print("queue plays ", F("audio_play_sound", {"push.v self.q\n", N(0), N(0)}));
  code += Set("g", F("audio_create_sync_group", {N(0)})) + Print("group ", "push.v self.g\n");
  code += Print("track ", F("audio_play_in_sync_group", {"push.v self.g\n", N(0), N(1), N(2)}));
  code += Print("track ", F("audio_play_in_sync_group", {"push.v self.g\n", N(0)}));
  // The group is started before it is paused; both queries below then answer 1.
  code += Do(F("audio_start_sync_group", {"push.v self.g\n"})) + Do(F("audio_pause_sync_group", {"push.v self.g\n"}));
  code += Print("playing ", F("audio_sync_group_is_playing", {"push.v self.g\n"}));
  code += Print("paused ", F("audio_sync_group_is_paused", {"push.v self.g\n"}));
  // The queue's 50 ms play out in real time on the null device: the game ends on its event (the
  // alarm is only a bound), so a loaded machine cannot end it first.
  const std::string other74 = Print("queue event ", AsyncValue("queue_id")) +
                              Print("buffer event ", AsyncValue("buffer_id")) + "call.i game_end, 0\npopz.v\n";
  // 300 frames replace the default 4, leaving the queue time to finish.
  tools::GameSpec spec = SoundGame(code, "", 300);
  spec.objects[0].events.push_back(e2e::Event("other:74", other74 + "exit.i\n"));
  e2e::Sandbox box;
  const e2e::RunResult r = RunWithAudio(box, spec);
  EXPECT_TRUE(e2e::ExitedWith(r, 0));
  for (const char* line : {"q id 200000\n", "group 0\n", "track 0\n", "track 1\n", "playing 1\n", "paused 1\n",
                           "queue event 200000\n", "buffer event 0\n"})
    EXPECT_EQ(Count(r.out, line), 1u) << line << r.Describe();
  // The instance id is not fixed here; it only has to differ from -1, the answer of a refused
  // play.
  const auto plays = r.LinesWith("queue plays ");
  ASSERT_EQ(plays.size(), 1u) << r.Describe();
  EXPECT_NE(plays[0], "queue plays -1");
}

// Recording on SDL's dummy capture device: the recorder is listed, a start gives channel 0 and a
// second start raises the library's refusal, captured silence arrives as Other-73 events with a buffer of that
// many bytes, and the stop succeeds.
TEST(EndToEndAudio, RecordingDeliversBuffers) {
  std::string create = Print("recorders ", F("audio_get_recorder_count", {}));
  create += Set("info", F("audio_get_recorder_info", {N(0)}));
  create += Print("recorder name ", F("ds_map_find_value", {"push.v self.info\n", S("name")}));
  create += Set("ch", F("audio_start_recording", {N(0)})) + Print("started ", "push.v self.ch\n");
  create += Try("r", Print("again ", F("audio_start_recording", {N(0)})));
  // Twenty frames give the capture time to deliver several buffers.
  create += "push.d 20\npush.i 0\npop.v.d self.alarm[]\nexit.i\n";
  // Needed here because this event does not pass through SoundGame, and the Try block above holds
  // placeholders.
  create = WithOffsets(create);
  // Stops the recording before the game ends, so that the result can still be printed.
  const std::string alarm = Print("stop ", F("audio_stop_recording", {"push.v self.ch\n"})) +
                            "call.i game_end, 0\npopz.v\nexit.i\n";
  const std::string other73 = Print("rec channel ", AsyncValue("channel_index")) +
                              Print("rec len ", AsyncValue("data_len")) +
                              Print("rec size ", F("buffer_get_size", {AsyncValue("buffer_id")}));
  tools::GameSpec spec = SoundGame("");
  // Replaces the whole event list, so the four-frame alarm and the create event from SoundGame are
  // gone.
  spec.objects[0].events = {e2e::Event("create", create), e2e::Event("alarm0", alarm),
                            e2e::Event("other:73", other73 + "exit.i\n")};
  e2e::Sandbox box;
  const std::string file = box.Build(spec);
  e2e::Sandbox::Options o;
  o.limit_seconds = kLimit;
  // RunWithAudio is not used because capture needs a driver that SDL really has; its dummy driver
  // offers a silent capture device.
  o.env = {"SDL_AUDIODRIVER=dummy"};
  const e2e::RunResult r = box.RunProgram(e2e::RunnerPath(), {"-game", file, "-noerrors"}, o);
  EXPECT_TRUE(e2e::ExitedWith(r, 0)) << r.Describe();
  for (const char* line : {"recorders 1\n", "recorder name System audio capture device\n", "started 0\n",
                           "caught: Audio input device is already active", "stop 0\n"})
    EXPECT_EQ(Count(r.out, line), 1u) << line << r.Describe();
  const auto lens = r.LinesWith("rec len "), sizes = r.LinesWith("rec size ");
  // Without this the loop below would pass with no buffer delivered at all. The equal sizes
  // checked next make the shared index valid.
  ASSERT_FALSE(lens.empty()) << r.Describe();
  ASSERT_EQ(lens.size(), sizes.size());
  EXPECT_EQ(Count(r.out, "rec channel 0\n"), lens.size());
  for (size_t i = 0; i < lens.size(); ++i) {
    // Skips the labels, 8 characters for "rec len " and 9 for "rec size ".
    const int len = std::stoi(lens[i].substr(8)), size = std::stoi(sizes[i].substr(9));
    EXPECT_GT(len, 0);
    // An odd length would cut a two-byte sample in half.
    EXPECT_EQ(len % 2, 0);
    EXPECT_EQ(size, len);
  }
}

}  // namespace
