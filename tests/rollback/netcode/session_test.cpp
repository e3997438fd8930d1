// The C-style API, the offline session and the sync-test session, driven like the engine does.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "rollback/netcode/netcode.h"
#include "rollback/netcode/support.h"
#include "rollback/netcode/sync.h"
#include "rollback/netcode/toy_game.h"

namespace rbnet {
namespace {

using ::testing::HasSubstr;

// Installs a holder as the global one for the test and closes whatever session is left.
struct HolderFixture : ::testing::Test {
  HolderFixture() { SetGlobalSessionHolder(&holder); }
  // The session is closed while the holder is still installed. If a test has closed it already,
  // this close just returns RB_NO_SESSION.
  ~HolderFixture() override {
    rb_close_session(&holder);
    SetGlobalSessionHolder(nullptr);
  }
  SessionHolder holder;
};

// Records how it is called.
struct FakeSession : RollbackSession {
  // The flag has to outlive the session, whose destructor writes to it. Operations not overridden
  // here keep the base class's answers, which CallsReachTheSession checks.
  explicit FakeSession(bool* destroyed = nullptr) : destroyed(destroyed) {}
  ~FakeSession() override {
    if (destroyed) *destroyed = true;
  }
  int32_t AddPlayer(const RollbackPlayer&, int32_t*) override { return 0; }
  int32_t AddLocalInput(int32_t, const void*, int32_t) override { return 0; }
  int32_t SyncInput(void*, int32_t, int32_t*) override { return 0; }
  int32_t GetNetworkStats(NetworkStats* stats, int32_t handle) override {
    seen_stats = stats;
    seen_handle = handle;
    return 0;
  }
  void GetStats(SessionStats* stats) override { stats->fps = 59; }
  bool* destroyed;
  NetworkStats* seen_stats = nullptr;
  int32_t seen_handle = -1;
};

using RollbackApi = HolderFixture;

// An empty holder answers RB_NO_SESSION, except that the confirmed-frame call, which returns a
// frame number, gives -1. A null holder stands for the global one, here the same empty holder.
TEST_F(RollbackApi, NoSession) {
  uint8_t in[1] = {1};
  EXPECT_EQ(rb_get_confirmed_frame(&holder), -1);
  EXPECT_EQ(rb_add_local_input(&holder, 0, in, 1), RB_NO_SESSION);
  EXPECT_EQ(rb_idle(&holder), RB_NO_SESSION);
  EXPECT_EQ(rb_chat(nullptr, "hi", 0), RB_NO_SESSION);
  EXPECT_EQ(rb_close_session(&holder), RB_NO_SESSION);
  SetGlobalSessionHolder(nullptr);
  EXPECT_EQ(rb_advance_frame(&holder), RB_NO_SESSION);
  EXPECT_EQ(rb_get_confirmed_frame(nullptr), -1);
}

// A factory that succeeds destroys the session held before and puts its own in place; the
// statistics in the holder outlive the change.
TEST_F(RollbackApi, FactoriesReplaceTheSessionAndKeepTheStatistics) {
  bool destroyed = false;
  holder.session.reset(new FakeSession(&destroyed));
  holder.stats.rollback_frames = 77;
  rbtest::ToyGame game;
  EXPECT_EQ(rb_start_local_session(&holder, &game, false, false), RB_OK);
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(holder.stats.rollback_frames, 77);
  EXPECT_EQ(rb_close_session(&holder), RB_OK);
  EXPECT_EQ(rb_close_session(&holder), RB_NO_SESSION);

  // Sizes outside 1..30, or all players' inputs above 30 bytes: no session, 11.
  struct Case {
    // The third case has a valid size, but 4 players of 8 bytes make 32, above the limit of 30.
    int players, size;
  } bad[] = {{1, 0}, {1, 31}, {4, 8}, {0, 1}, {-1, 4}};
  for (const Case& c : bad) {
    // A fresh session before each bad request shows that the refusal also drops the session
    // already there.
    EXPECT_EQ(rb_start_local_session(&holder, &game, false, false), RB_OK);
    EXPECT_EQ(rb_start_synctest(&holder, &game, nullptr, c.players, c.size, false, false), RB_INVALID_REQUEST);
    EXPECT_FALSE(holder.session) << c.players << " x " << c.size;
  }
  // 3 times 10 is exactly 30, the largest total taken.
  EXPECT_EQ(rb_start_synctest(&holder, &game, nullptr, 3, 10, false, false), RB_OK);
  EXPECT_TRUE(holder.session);

  // The network factories fill the holder they are given; a bad user token keeps the session.
  EXPECT_EQ(rb_start_session(&holder, &game, nullptr, 2, 1, "127.0.0.1", 9000, 5, "", false, false),
            RB_INVALID_USER_TOKEN);
  EXPECT_TRUE(holder.session);
  // 31 players of 1 byte exceed 30. The token is the same as in the call before, yet the sizes are
  // reported, so they are checked ahead of it. Unlike the token error, this one drops the session.
  EXPECT_EQ(rb_start_session(&holder, &game, nullptr, 31, 1, "127.0.0.1", 9000, 5, "", false, false),
            RB_INVALID_REQUEST);
  EXPECT_FALSE(holder.session);
  EXPECT_EQ(rb_start_spectating(&holder, &game, nullptr, 2, 2, 0, "127.0.0.1", 9000), RB_OK);
  EXPECT_TRUE(holder.session);
  EXPECT_EQ(rb_start_spectating(&holder, &game, nullptr, 4, 8, 0, "127.0.0.1", 9000), RB_INVALID_REQUEST);
  EXPECT_FALSE(holder.session);
}

TEST_F(RollbackApi, CallsReachTheSession) {
  auto* fake = new FakeSession;
  holder.session.reset(fake);
  NetworkStats stats;
  EXPECT_EQ(rb_get_network_stats(&holder, 2, &stats), RB_OK);
  EXPECT_EQ(fake->seen_stats, &stats);
  EXPECT_EQ(fake->seen_handle, 2);
  // Null reaches the fake through the global holder, and the idle call brings the session's
  // statistics into holder.stats.
  EXPECT_EQ(rb_idle(nullptr), RB_OK);
  EXPECT_EQ(holder.stats.fps, 59);
  // Operations a session does not have.
  EXPECT_EQ(rb_set_frame_delay(&holder, 3), RB_UNSUPPORTED);
  EXPECT_EQ(rb_set_disconnect_timeout(&holder, 3), RB_UNSUPPORTED);
  EXPECT_EQ(rb_set_network_delay(&holder, 3), RB_UNSUPPORTED);
  EXPECT_EQ(rb_send_player_prefs_for(&holder, "x", 1, 0), RB_UNSUPPORTED);
  EXPECT_EQ(rb_get_confirmed_frame(&holder), -1);
}

// Player numbers start at 1 and handles at 0, so this player gets handle 0.
const RollbackPlayer kPlayer1{RB_PLAYERTYPE_LOCAL, 1, 0, 0};

std::vector<int32_t> Codes(const rbtest::ToyGame& game) {
  std::vector<int32_t> codes;
  for (const RollbackEvent& e : game.events) codes.push_back(e.code);
  return codes;
}

using LocalSession = HolderFixture;

TEST_F(LocalSession, MergesInputAndCountsFrames) {
  rbtest::ToyGame game;
  ASSERT_EQ(rb_start_local_session(&holder, &game, false, false), RB_OK);
  int32_t handle = -1;
  RollbackPlayer two = kPlayer1;
  two.player_num = 2;
  EXPECT_EQ(rb_add_player(&holder, &two, &handle), RB_INVALID_PLAYER_HANDLE);
  EXPECT_EQ(rb_add_player(&holder, &kPlayer1, &handle), RB_OK);
  EXPECT_EQ(handle, 0);

  const uint8_t a = 0x01, b = 0x02;
  EXPECT_EQ(rb_add_local_input(&holder, 0, &a, 1), RB_NOT_SYNCHRONIZED);  // not running yet
  EXPECT_EQ(rb_get_confirmed_frame(&holder), -1);
  EXPECT_EQ(rb_set_frame_delay(&holder, 2), RB_UNSUPPORTED);
  EXPECT_EQ(rb_idle(&holder), RB_OK);
  EXPECT_EQ(rb_idle(&holder), RB_OK);
  EXPECT_EQ(Codes(game), std::vector<int32_t>{RB_EVENT_RUNNING});

  // Two inputs for one handle in the same frame are combined, 0x01 and 0x02 into 0x03, instead of
  // the later one replacing the earlier.
  EXPECT_EQ(rb_add_local_input(&holder, 0, &a, 1), RB_OK);
  EXPECT_EQ(rb_add_local_input(&holder, 0, &b, 1), RB_OK);
  uint8_t out = 0;
  int32_t flags = -1;
  EXPECT_EQ(rb_synchronize_input(&holder, &out, 1, &flags), RB_OK);
  EXPECT_EQ(out, 0x03);
  EXPECT_EQ(flags, 0);
  EXPECT_EQ(rb_advance_frame(&holder), RB_OK);
  EXPECT_EQ(rb_get_confirmed_frame(&holder), 0);
  EXPECT_EQ(rb_synchronize_input(&holder, &out, 1, &flags), RB_OK);
  EXPECT_EQ(out, 0);  // cleared by the frame end

  // Out-of-range handles and sizes are refused, never read past.
  uint8_t big[40] = {};
  EXPECT_EQ(rb_add_local_input(&holder, 1, &a, 1), RB_INVALID_PLAYER_HANDLE);
  // The array holds 40 bytes, so 31 is refused for passing the limit of 30, not for lack of room.
  EXPECT_EQ(rb_add_local_input(&holder, 0, big, 31), RB_INVALID_REQUEST);
  EXPECT_EQ(rb_add_local_input(&holder, 0, big, 0), RB_INVALID_REQUEST);
  EXPECT_EQ(rb_synchronize_input(&holder, big, 31, &flags), RB_INVALID_REQUEST);
  EXPECT_EQ(rb_sync_on_frame(&holder, true), RB_OK);

  EXPECT_EQ(rb_chat(&holder, "hello", 3), RB_OK);
  ASSERT_EQ(game.events.back().code, RB_EVENT_CHAT);
  EXPECT_STREQ(game.events.back().u.chat.text, "hello");
  EXPECT_EQ(game.events.back().u.chat.destination, 3);
}

// The last factory flag turns preferences on. The start then needs three steps in order: accepted
// preferences, rb_start_game, and an idle call that sends RB_EVENT_RUNNING. Until the preferences
// are in, rb_start_game fails.
TEST_F(LocalSession, PlayerPreferencesGateTheStart) {
  rbtest::ToyGame game;
  ASSERT_EQ(rb_start_local_session(&holder, &game, false, true), RB_OK);
  std::vector<uint8_t> prefs(801, 7);
  EXPECT_EQ(rb_start_game(&holder), RB_INVALID_REQUEST);
  EXPECT_EQ(rb_send_player_prefs(&holder, prefs.data(), 801), RB_PLAYER_PREFS_TOO_LONG);
  rb_idle(&holder);
  EXPECT_TRUE(game.events.empty());
  // 800 bytes is the longest accepted. The event comes from this call itself, with no idle call
  // between.
  EXPECT_EQ(rb_send_player_prefs(&holder, prefs.data(), 800), RB_OK);
  ASSERT_EQ(game.events.size(), 1u);
  EXPECT_EQ(game.events[0].code, RB_EVENT_PLAYER_PREFS);
  EXPECT_EQ(game.events[0].u.player_prefs.length, 800u);
  EXPECT_EQ(game.events[0].u.player_prefs.data[799], 7);
  rb_idle(&holder);
  EXPECT_EQ(game.events.size(), 1u);  // still waiting for StartGame
  EXPECT_EQ(rb_start_game(&holder), RB_OK);
  rb_idle(&holder);
  rb_idle(&holder);
  EXPECT_EQ(Codes(game), (std::vector<int32_t>{RB_EVENT_PLAYER_PREFS, RB_EVENT_RUNNING}));
  EXPECT_EQ(rb_send_player_prefs(&holder, prefs.data(), 4), RB_INVALID_REQUEST);  // the game runs

  // Without preferences in use they are refused and the start needs nothing.
  ASSERT_EQ(rb_start_local_session(&holder, &game, true, false), RB_OK);
  EXPECT_EQ(rb_send_player_prefs(&holder, prefs.data(), 4), RB_INVALID_REQUEST);
  EXPECT_EQ(rb_start_game(&holder), RB_OK);
}

// A sync-test game driven as the engine does: poll, local input, then the frame.
struct SyncTestSession : HolderFixture {
  // The close in the base destructor would come too late: the game member is destroyed before it
  // runs, and a closing session still hands states back to the game. The base's own close then
  // finds no session.
  ~SyncTestSession() override { rb_close_session(&holder); }  // before the game goes
  // A failed ASSERT_EQ in here leaves Start but not the test that called it.
  void Start(int players, int size, rbtest::ToyGame* of = nullptr) {
    played = of ? of : &game;
    played->players = players;
    played->input_size = size;
    ASSERT_EQ(rb_start_synctest(&holder, played, nullptr, players, size, false, false), RB_OK);
    rb_idle(&holder);
  }
  // Handle 0 gets one byte even when Start set a larger size. Other players get no input from
  // here.
  void Frame(uint8_t local) {
    rb_idle(&holder);
    rb_add_local_input(&holder, 0, &local, 1);
    played->RunFrame();
  }
  rbtest::ToyGame game;
  rbtest::ToyGame* played = &game;
};

// From the second frame on, the session goes back one frame after each new one, plays it again and
// compares the results. It writes to stderr and has the game log its states on a mismatch, so both
// must stay empty here.
TEST_F(SyncTestSession, DeterministicGameRunsSilently) {
  // Two neighbouring random values could be equal by chance and fail the EXPECT_NE below; a fixed
  // seed gives the same values in every run.
  SeedRandomWith(1);
  Start(2, 2);
  EXPECT_EQ(rb_get_confirmed_frame(&holder), 0);
  EXPECT_EQ(rb_set_frame_delay(&holder, 2), RB_UNSUPPORTED);
  int32_t handle = -1;
  RollbackPlayer three = kPlayer1;
  three.player_num = 3;
  EXPECT_EQ(rb_add_player(&holder, &three, &handle), RB_INVALID_PLAYER_HANDLE);
  EXPECT_EQ(rb_add_local_input(&holder, 2, "\x01", 1), RB_INVALID_PLAYER_HANDLE);

  testing::internal::CaptureStderr();
  for (int f = 0; f < 100; ++f) {
    Frame(uint8_t(f * 7));
    if (f == 4) {
      // Five frames are played and the last check re-ran frame 4, so 4 is the confirmed frame.
      EXPECT_EQ(rb_get_confirmed_frame(&holder), 4);
    }
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(game.calls.empty());
  EXPECT_EQ(game.state.frame, 100);
  // The first check is at frame 2: frames 1..99 are re-run once each.
  EXPECT_EQ(game.advances, 99);
  EXPECT_EQ(game.rerun_starts.front(), 1);

  // Player 1's random bytes change every frame; a re-run sees the inputs of the first run.
  for (int f = 1; f < 100; ++f) {
    // With 2 bytes per player, player 1's input lies at offsets 2 and 3 and is joined here into
    // one 16-bit value.
    EXPECT_NE(game.first_inputs[f - 1][2] | game.first_inputs[f - 1][3] << 8,
              game.first_inputs[f][2] | game.first_inputs[f][3] << 8)
        << f;
    EXPECT_EQ(game.first_inputs[f][0], uint8_t(f * 7));
    EXPECT_EQ(game.rerun_inputs[f], game.first_inputs[f]) << f;
  }

  // The session keeps a state until it is closed, so live can be empty only after this.
  rb_close_session(&holder);
  EXPECT_EQ(game.bad_frees, 0);
  EXPECT_TRUE(game.live.empty());
}

// Each case runs with a game that saves the re-run's state and with one whose check finds it equal
// to the first run's (CheckGameState): the reports must not tell them apart.
TEST_F(SyncTestSession, StateOutsideTheSaveIsReportedAndTheGameGoesOn) {
  for (const bool checks : {false, true}) {
    SCOPED_TRACE(checks ? "compared" : "saved");
    rbtest::ToyGame g;
    g.leak_outside = true;
    g.checks = checks;
    Start(1, 1, &g);
    testing::internal::CaptureStderr();
    // The first frame has no earlier one to re-run, so the check of frame 2 is the first to see
    // the leak.
    Frame(1);
    Frame(1);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(g.calls, (std::vector<std::string>{"log state-original.log", "log state-rollback.log", "diff"}));
    ASSERT_EQ(g.logged.size(), 2u);
    // The checksums are computed from the logged bytes, so the message must speak of the same two
    // states that were logged. The first run's state is logged first but printed second.
    const uint32_t saved = Fletcher32(g.logged[0].data(), g.logged[0].size());
    const uint32_t current = Fletcher32(g.logged[1].data(), g.logged[1].size());
    EXPECT_EQ(err, "Checksum for frame 2 does not match saved (" + std::to_string(current) + " != " +
                       std::to_string(saved) + ")\n");
    testing::internal::CaptureStderr();
    // A mismatch does not stop the game: frames 3 to 7 are still played, and frame 7 is reported
    // as well.
    for (int f = 0; f < 5; ++f) Frame(0);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("Checksum for frame 7 does not match"));
    EXPECT_EQ(g.state.frame, 7);
    EXPECT_EQ(g.checked, 0);
    // The game lives for one pass of the loop and the session calls back into it, so the session
    // is closed inside the pass.
    rb_close_session(&holder);
    EXPECT_EQ(g.bad_frees, 0);
    EXPECT_TRUE(g.live.empty());
  }
}

TEST_F(SyncTestSession, ARerunThatStopsBeforeItSavesKeepsTheFirstRun) {
  for (const bool checks : {false, true}) {
    SCOPED_TRACE(checks ? "compared" : "saved");
    rbtest::ToyGame g;
    g.checks = checks;
    Start(1, 1, &g);
    Frame(1);
    Frame(1);
    // The hook removes itself, so just one re-run plays nothing: the check goes back to frame 2
    // and stays there, while the saved first run is at 3.
    g.on_advance = [&] { g.on_advance = nullptr; };  // the check of frame 3 runs nothing
    testing::internal::CaptureStderr();
    Frame(1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("Frame number 2 does not match saved frame number 3"));
    ASSERT_EQ(g.logged.size(), 2u);
    rbtest::ToyGame::State first;
    ASSERT_EQ(g.logged[0].size(), sizeof first);
    std::memcpy(&first, g.logged[0].data(), sizeof first);
    EXPECT_EQ(first.frame, 3);
    // The frame is played again and every later check passes; no state is lost or freed twice.
    testing::internal::CaptureStderr();
    // The failed check left the game at frame 2, so five more frames end at 7, not 8.
    for (int f = 0; f < 5; ++f) Frame(1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(g.state.frame, 7);
    rb_close_session(&holder);
    EXPECT_EQ(g.bad_frees, 0);
    EXPECT_TRUE(g.live.empty());
  }
}

TEST_F(SyncTestSession, ARerunThatGoesPastItsFrameIsReportedWithBothStates) {
  for (const bool checks : {false, true}) {
    SCOPED_TRACE(checks ? "compared" : "saved");
    rbtest::ToyGame g;
    g.checks = checks;
    Start(1, 1, &g);
    Frame(1);
    Frame(1);
    g.on_advance = [&] {  // the check of frame 3 plays two frames
      g.on_advance = nullptr;
      g.RunFrame();
      g.RunFrame();
    };
    testing::internal::CaptureStderr();
    Frame(1);
    const std::string err = testing::internal::GetCapturedStderr();
    // The check goes back to frame 2, and the two frames played there end at 4 instead of 3.
    EXPECT_THAT(err, HasSubstr("Frame number 4 does not match saved frame number 3"));
    EXPECT_THAT(err, HasSubstr("Checksum for frame 3 does not match saved"));
    EXPECT_EQ(g.calls, (std::vector<std::string>{"log state-original.log", "log state-rollback.log", "diff"}));
    rb_close_session(&holder);
    EXPECT_EQ(g.bad_frees, 0);
    EXPECT_TRUE(g.live.empty());
  }
}

TEST_F(SyncTestSession, AStateTheCheckFindsUnchangedStandsForTheRerunsSave) {
  // The same game with and without the check: the same frames, inputs and loaded states, one save
  // fewer for every re-run, and every buffer handed back once.
  std::vector<int> loaded[2];
  std::map<int, std::vector<uint8_t>> inputs[2];
  for (const bool checks : {false, true}) {
    SCOPED_TRACE(checks ? "compared" : "saved");
    // Seeded anew for each pass, so both games get the same random inputs and can be compared at
    // the end.
    SeedRandomWith(1);
    rbtest::ToyGame g;
    g.checks = checks;
    Start(2, 2, &g);
    testing::internal::CaptureStderr();
    for (int f = 0; f < 30; ++f) {
      Frame(uint8_t(f * 7));
      // Only the last verified frame can be loaded again: the states before it are handed back.
      EXPECT_EQ(g.live.size(), 1u) << f;
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(g.advances, 29);
    EXPECT_EQ(g.checked, checks ? 29 : 0);
    // 31 is the save of frame 0 plus one for each of the 30 frames; the 29 re-runs, when they save
    // as well, make it 60.
    EXPECT_EQ(g.saves, checks ? 31 : 60);
    EXPECT_EQ(rb_get_confirmed_frame(&holder), 29);
    loaded[checks] = g.loaded_frames;
    inputs[checks] = g.rerun_inputs;
    rb_close_session(&holder);
    EXPECT_EQ(g.bad_frees, 0);
    EXPECT_TRUE(g.live.empty());
  }
  EXPECT_EQ(loaded[1], loaded[0]);
  EXPECT_EQ(inputs[1], inputs[0]);
}

TEST_F(SyncTestSession, SyncOnFrameSkipsTheNextTwoChecks) {
  SeedRandomWith(3);
  Start(1, 1);
  for (int f = 0; f < 50; ++f) {
    // The call comes before this pass plays its frame. The re-runs from 40 and 41 are left out,
    // and the next check starts from 42.
    if (f == 40) {
      EXPECT_EQ(rb_sync_on_frame(&holder, true), RB_OK);
    }
    Frame(1);
    EXPECT_EQ(game.live.size(), 1u) << f;  // the frames a skipped check passes over go as well
  }
  std::vector<int> expected;
  for (int f = 1; f < 50; ++f) {
    if (f != 40 && f != 41) expected.push_back(f);
  }
  EXPECT_EQ(game.rerun_starts, expected);
}

TEST_F(SyncTestSession, EmptyStatesAndStartGate) {
  // A game that saves nothing: nothing is loaded back, every checksum is that of no bytes.
  game.empty_states = true;
  Start(1, 1);
  testing::internal::CaptureStderr();
  for (int f = 0; f < 10; ++f) Frame(1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(rb_get_confirmed_frame(&holder), 9);
  EXPECT_EQ(game.bad_frees, 0);
  uint8_t small[1];
  EXPECT_EQ(rb_synchronize_input(&holder, small, 0, nullptr), RB_INVALID_REQUEST);

  rbtest::ToyGame other;
  // The flag before the last holds the session back until rb_start_game: before that, an idle call
  // sends no event and input is refused. The last flag is off, so preferences are refused too.
  ASSERT_EQ(rb_start_synctest(&holder, &other, nullptr, 2, 1, true, false), RB_OK);
  EXPECT_EQ(rb_add_local_input(&holder, 0, "\x01", 1), RB_NOT_SYNCHRONIZED);
  rb_idle(&holder);
  EXPECT_TRUE(other.events.empty());
  EXPECT_EQ(rb_send_player_prefs_for(&holder, "x", 1, 1), RB_INVALID_REQUEST);
  EXPECT_EQ(rb_start_game(&holder), RB_OK);
  rb_idle(&holder);
  EXPECT_EQ(Codes(other), std::vector<int32_t>{RB_EVENT_RUNNING});
  // The game named other ends with this body, before the fixture's destructors run, so its session
  // is closed here.
  rb_close_session(&holder);
}

}  // namespace
}  // namespace rbnet
