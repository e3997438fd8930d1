// A game-shaped frame through the whole runner against Lua 5.4 doing the same work the way a LÖVE
// user writes it. N balls (16 x 16, origin in the middle) move by their speed and bounce inside
// 640 x 480 in their Step event; in End Step each counts the other balls whose centre lies within
// 16 px: the runner through collision_rectangle_list (or collision_circle_list) into a ds_list and a
// filter over it (ds_list_find_value, o.x - x, o.y - y), Lua through a uniform grid of 16 px cells
// rebuilt every frame. Unthrottled, offscreen (no display), nothing drawn.
//
// The runner's time per frame is taken from two runs of the same game, F and 3F frames long, so
// that start-up and loading cancel out (manual time: the difference over 2F frames; wall clock, or
// the process's CPU time in the Cpu forms, to set beside Lua's CPU time on a busy machine). The
// counter "hits_per_frame" is the counted neighbours (close on both sides; the runner keeps f32
// positions). Targets: the runner within 2x of Lua at 10,000 balls, 1.5x at 1,000; the circle query
// within 1.5x of the rectangle query. QUERY_FRAME_RUNNER=<runner> times another runner build on the
// same games (a before and after); QUERY_FRAME_KEEP=<folder> writes the games there and keeps them.
// BM_RunnerResidentPerInstance: the runner's resident growth an instance (below).
//
// BM_RunnerBulletFrame: a bullet-hell frame through the whole runner. N bullets (8 x 8) fly by their
// speed and direction, each with a Collision event against eight still players (32 x 32), so every
// bullet sits in the collision tree, moves in it every frame and is searched around by the
// collision pass; each lives 100 frames (the first N staggered), and a controller makes N / 100 new
// ones a frame, so 1 % are destroyed and 1 % created every frame. Nothing is drawn. The counter
// "hits_per_frame" is the Collision events run. BM_LuaBulletFrame: the same in Lua.
#include <benchmark/benchmark.h>

#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_spawn.h"
#include "bench_temp.h"
#include "game_builder.h"

namespace {

std::string D(double v) { return "push.d " + std::to_string(v) + "\nconv.d.v\n"; }

// The ball's start as the controller's creation loop gives it (k = 0, 1, ...), on both sides.
const char* kBallCreate =
    "push.g global.k\npop.v.v local.k\n"
    "push.l local.k\npush.d 97\nconv.d.v\nmul.v.v\npush.d 560\nconv.d.v\nmod.v.v\npush.d 40\nconv.d.v\nadd.v.v\npop.v.v self.x\n"
    "push.l local.k\npush.d 61\nconv.d.v\nmul.v.v\npush.d 400\nconv.d.v\nmod.v.v\npush.d 40\nconv.d.v\nadd.v.v\npop.v.v self.y\n"
    "push.l local.k\npush.d 3\nconv.d.v\nmul.v.v\npush.d 7\nconv.d.v\nmod.v.v\npush.d 2.5\nconv.d.v\nsub.v.v\npop.v.v self.hs\n"
    "push.l local.k\npush.d 2\nconv.d.v\nmul.v.v\npush.d 5\nconv.d.v\nmod.v.v\npush.d 1.5\nconv.d.v\nsub.v.v\npop.v.v self.vs\n"
    "push.g global.k\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v global.k\nexit.i\n";

// x += hs; y += vs; a speed turns when its coordinate leaves the box.
const char* kBallStep =
    "push.v self.x\npush.v self.hs\nadd.v.v\npop.v.v self.x\n"
    "push.v self.y\npush.v self.vs\nadd.v.v\npop.v.v self.y\n"
    "push.v self.x\npush.d 0\nconv.d.v\nset.lt.v.v\nbt flipx\npush.v self.x\npush.d 640\nconv.d.v\nset.gt.v.v\nbf donex\n"
    "flipx:\npush.v self.hs\nneg.v\npop.v.v self.hs\ndonex:\n"
    "push.v self.y\npush.d 0\nconv.d.v\nset.lt.v.v\nbt flipy\npush.v self.y\npush.d 480\nconv.d.v\nset.gt.v.v\nbf doney\n"
    "flipy:\npush.v self.vs\nneg.v\npop.v.v self.vs\ndoney:\nexit.i\n";

// n = query(..., o_ball, false, true, list, false); count the hits within 16 px of the centre.
std::string BallEndStep(bool circle) {
  std::string q = "push.g global.list\ncall.i ds_list_clear, 1\npopz.v\n";
  // Arguments are pushed last first: ordered, list, notme, precise, object, then the shape.
  q += "push.d 0\nconv.d.v\npush.g global.list\npush.d 1\nconv.d.v\npush.d 0\nconv.d.v\npush.d @o_ball\nconv.d.v\n";
  if (circle) {
    q += "push.d 16\nconv.d.v\npush.v self.y\npush.v self.x\ncall.i collision_circle_list, 8\n";
  } else {
    q += "push.v self.y\npush.d 17\nconv.d.v\nadd.v.v\npush.v self.x\npush.d 17\nconv.d.v\nadd.v.v\n"
         "push.v self.y\npush.d 17\nconv.d.v\nsub.v.v\npush.v self.x\npush.d 17\nconv.d.v\nsub.v.v\n"
         "call.i collision_rectangle_list, 9\n";
  }
  q += "pop.v.v local.n\npush.d 0\nconv.d.v\npop.v.v local.i\npush.d 0\nconv.d.v\npop.v.v local.c\n"
       "loop:\npush.l local.i\npush.l local.n\nset.lt.v.v\nbf done\n"
       "push.l local.i\npush.g global.list\ncall.i ds_list_find_value, 2\npop.v.v local.o\n"
       "push.l local.o\npush.v stacktop.x\npush.v self.x\nsub.v.v\npop.v.v local.dx\n"
       "push.l local.o\npush.v stacktop.y\npush.v self.y\nsub.v.v\npop.v.v local.dy\n"
       "push.l local.dx\npush.l local.dx\nmul.v.v\npush.l local.dy\npush.l local.dy\nmul.v.v\nadd.v.v\n"
       "push.d 256\nconv.d.v\nset.lt.v.v\nbf next\npush.l local.c\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v local.c\n"
       "next:\npush.l local.i\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v local.i\nb loop\n"
       "done:\npush.g global.total\npush.l local.c\nadd.v.v\npop.v.v global.total\nexit.i\n";
  return q;
}

// The controller makes the balls and the list, counts frames in End Step and ends the game after
// `frames`, printing the total count.
std::string ControlCreate(int balls) {
  return "push.d 0\nconv.d.v\npop.v.v global.k\npush.d 0\nconv.d.v\npop.v.v global.total\npush.d 0\nconv.d.v\npop.v.v global.frame\n"
         "call.i ds_list_create, 0\npop.v.v global.list\n"
         "push.d 0\nconv.d.v\npop.v.v local.i\nloop:\npush.l local.i\n" +
         D(balls) +
         "set.lt.v.v\nbf done\n"
         "push.d @o_ball\nconv.d.v\npush.d 0\nconv.d.v\npush.d 0\nconv.d.v\npush.d 0\nconv.d.v\ncall.i instance_create_depth, 4\npopz.v\n"
         "push.l local.i\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v local.i\nb loop\ndone:\nexit.i\n";
}

std::string ControlEndStep(int frames) {
  return "push.g global.frame\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v global.frame\npush.g global.frame\n" + D(frames) +
         "set.lt.v.v\nbt more\n"
         "push.s \"total \"\nconv.s.v\npush.g global.total\ncall.i string, 1\nadd.v.v\ncall.i show_debug_message, 1\npopz.v\n"
         "call.i game_end, 0\npopz.v\nmore:\nexit.i\n";
}

tools::GameEvent Ev(const char* name, const std::string& code) {
  tools::GameEvent e = *tools::EventFromName(name);
  e.code = tools::GameCode{code, name};
  return e;
}

// Writes the game into `folder`; the file's path, empty on failure (`error` says why).
std::string WriteGame(const std::string& folder, int balls, int frames, bool circle, std::string* error) {
  tools::GameSpec spec;
  spec.speed = 100000;
  tools::GameImage px;
  px.width = px.height = 16;
  px.rgba.assign(16 * 16 * 4, 255);
  spec.sprites.push_back(tools::GameSprite{"spr_ball", {px}, 8, 8, 1.0f});
  tools::GameObject ball;
  ball.name = "o_ball";
  ball.sprite = "spr_ball";
  ball.visible = false;
  ball.events = {Ev("create", kBallCreate), Ev("step", kBallStep), Ev("step_end", BallEndStep(circle))};
  tools::GameObject control;
  control.name = "o_control";
  control.visible = false;
  control.events = {Ev("create", ControlCreate(balls)), Ev("step_end", ControlEndStep(frames))};
  spec.objects = {ball, control};
  tools::GameRoom room;
  room.name = "rm";
  room.speed = 100000;
  room.instances.push_back(tools::GameInstance{"o_control", 0, 0, {}});
  spec.rooms = {room};
  const tools::GameBuild game = tools::BuildGame(spec);
  if (!game) {
    *error = game.error;
    return "";
  }
  const std::string file = folder + "/frame_" + std::to_string(balls) + "_" + std::to_string(frames) +
                           (circle ? "_circle" : "_rect") + ".win";
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(game.bytes.data()), std::streamsize(game.bytes.size()));
  if (!out) *error = "cannot write " + file;
  return out ? file : "";
}

// The bullet's start: spread over the room, one of 360 directions, speeds 1..3; the first N live
// 1..100 frames, later ones 100.
std::string BulletCreate(int bullets) {
  return "push.g global.k\npop.v.v local.k\n"
         "push.l local.k\npush.d 97\nconv.d.v\nmul.v.v\npush.d 1200\nconv.d.v\nmod.v.v\npush.d 40\nconv.d.v\nadd.v.v\npop.v.v self.x\n"
         "push.l local.k\npush.d 61\nconv.d.v\nmul.v.v\npush.d 640\nconv.d.v\nmod.v.v\npush.d 40\nconv.d.v\nadd.v.v\npop.v.v self.y\n"
         "push.l local.k\npush.d 37\nconv.d.v\nmul.v.v\npush.d 360\nconv.d.v\nmod.v.v\npop.v.v self.direction\n"
         "push.l local.k\npush.d 3\nconv.d.v\nmod.v.v\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v self.speed\n"
         "push.d 100\nconv.d.v\npop.v.v self.life\n"
         "push.l local.k\n" + D(bullets) + "set.lt.v.v\nbf later\n"
         "push.l local.k\npush.d 100\nconv.d.v\nmod.v.v\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v self.life\nlater:\n"
         "push.g global.k\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v global.k\nexit.i\n";
}

// life -= 1; at 0 the bullet is destroyed.
const char* kBulletStep =
    "push.v self.life\npush.d 1\nconv.d.v\nsub.v.v\npop.v.v self.life\n"
    "push.v self.life\npush.d 0\nconv.d.v\nset.gt.v.v\nbt alive\ncall.i instance_destroy, 0\npopz.v\nalive:\nexit.i\n";

const char* kBulletHit = "push.g global.total\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v global.total\nexit.i\n";

// Makes `count` objects of `object` at (0, 0), their Create placing them.
std::string CreateLoop(const std::string& object, int count) {
  return "push.d 0\nconv.d.v\npop.v.v local.i\nloop:\npush.l local.i\n" + D(count) +
         "set.lt.v.v\nbf done\n"
         "push.d @" + object + "\nconv.d.v\npush.d 0\nconv.d.v\npush.d 0\nconv.d.v\npush.d 0\nconv.d.v\n"
         "call.i instance_create_depth, 4\npopz.v\n"
         "push.l local.i\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v local.i\nb loop\ndone:\nexit.i\n";
}

std::string WriteBulletGame(const std::string& folder, int bullets, int frames, std::string* error) {
  tools::GameSpec spec;
  spec.speed = 100000;
  auto square = [](const char* name, int side) {
    tools::GameImage px;
    px.width = px.height = side;
    px.rgba.assign(size_t(side * side * 4), 255);
    return tools::GameSprite{name, {px}, side / 2, side / 2, 1.0f};
  };
  spec.sprites = {square("spr_bullet", 8), square("spr_player", 32)};
  tools::GameObject bullet;
  bullet.name = "o_bullet";
  bullet.sprite = "spr_bullet";
  bullet.visible = false;
  tools::GameEvent hit = *tools::EventFromName("collision:o_player");
  hit.code = tools::GameCode{kBulletHit, "collision"};
  bullet.events = {Ev("create", BulletCreate(bullets)), Ev("step", kBulletStep), hit};
  tools::GameObject player;
  player.name = "o_player";
  player.sprite = "spr_player";
  player.visible = false;
  tools::GameObject control;
  control.name = "o_control";
  control.visible = false;
  control.events = {Ev("create", "push.d 0\nconv.d.v\npop.v.v global.k\npush.d 0\nconv.d.v\npop.v.v global.total\n"
                                 "push.d 0\nconv.d.v\npop.v.v global.frame\n" + CreateLoop("o_bullet", bullets)),
                    Ev("step", CreateLoop("o_bullet", bullets / 100)), Ev("step_end", ControlEndStep(frames))};
  spec.objects = {bullet, player, control};
  tools::GameRoom room;
  room.name = "rm";
  room.width = 1280;
  room.height = 720;
  room.speed = 100000;
  room.instances.push_back(tools::GameInstance{"o_control", 0, 0, {}});
  for (int p = 0; p < 8; ++p)
    room.instances.push_back(tools::GameInstance{"o_player", 160 + 320 * (p % 4), 240 + 240 * (p / 4), {}});
  spec.rooms = {room};
  const tools::GameBuild game = tools::BuildGame(spec);
  if (!game) {
    *error = game.error;
    return "";
  }
  const std::string file = folder + "/bullets_" + std::to_string(bullets) + "_" + std::to_string(frames) + ".win";
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(game.bytes.data()), std::streamsize(game.bytes.size()));
  if (!out) *error = "cannot write " + file;
  return out ? file : "";
}

// QUERY_FRAME_KEEP=<folder>: the games are written there and kept (to profile one run alone).
struct Folder {
  std::string path;
  Folder() {
    const char* keep = std::getenv("QUERY_FRAME_KEEP");
    std::error_code ec;
    if (keep && *keep && std::filesystem::create_directories(keep, ec) | std::filesystem::is_directory(keep, ec))
      path = keep;
    else
      path = bench::NewTempFolder("query_frame");
  }
  ~Folder() {
    std::error_code ec;
    if (!path.empty() && !std::getenv("QUERY_FRAME_KEEP")) std::filesystem::remove_all(path, ec);
  }
};

Folder& Work() {
  static Folder f;
  return f;
}

// One run without a display; the seconds it took (wall clock, or the process's CPU time), or a
// negative number when it failed. `total` receives the printed count; `peakKb`, when given, the
// process's peak resident size in KiB.
double RunGame(const std::string& file, bool cpu, double* total, long* peakKb = nullptr) {
  const std::string outFile = file + ".out";
  std::vector<std::string> args = {"-game", file, "-noaudio", "-noerrors", "-output", outFile};
  // QUERY_FRAME_RUNNER names another runner build to compare with this one.
  const char* program = std::getenv("QUERY_FRAME_RUNNER") ? std::getenv("QUERY_FRAME_RUNNER") : RUNNER_PROGRAM;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = bench::SpawnQuiet(program, args, "/dev/null", Work().path);
  if (pid < 0) return -1;
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  if (peakKb) *peakKb = usage.ru_maxrss;
  auto secondsOf = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
  const double seconds = cpu ? secondsOf(usage.ru_utime) + secondsOf(usage.ru_stime)
                             : std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::ifstream in(outFile);
  std::string line;
  *total = -1;
  while (std::getline(in, line))
    if (line.rfind("total ", 0) == 0) *total = std::atof(line.c_str() + 6);
  return *total < 0 ? -1 : seconds;
}

// Big rooms take longer frames: fewer of them.
int FramesFor(int count) { return count >= 25000 ? 4 : count >= 5000 ? 10 : 100; }

enum class Game { Rectangle, Circle, Bullets };

std::string WriteFrameGame(Game game, int count, int frames, std::string* error) {
  if (game == Game::Bullets) return WriteBulletGame(Work().path, count, frames, error);
  return WriteGame(Work().path, count, frames, game == Game::Circle, error);
}

void BM_RunnerFrame(benchmark::State& state, Game game, bool cpu) {
  const int count = int(state.range(0)), f = FramesFor(count);
  std::string error;
  const std::string shortGame = WriteFrameGame(game, count, f, &error);
  const std::string longGame = shortGame.empty() ? "" : WriteFrameGame(game, count, 3 * f, &error);
  if (longGame.empty()) return state.SkipWithError(error.c_str());
  double hits = 0;
  for (auto _ : state) {
    double shortTotal = 0, longTotal = 0;
    const double a = RunGame(shortGame, cpu, &shortTotal);
    const double b = RunGame(longGame, cpu, &longTotal);
    if (a < 0 || b < 0) return state.SkipWithError("the runner failed or printed no total");
    state.SetIterationTime((b - a) / (2.0 * f));
    hits = (longTotal - shortTotal) / (2.0 * f);
  }
  state.counters["hits_per_frame"] = hits;
}

// Resident growth an instance as the process sees it: the peak resident size of the game with N
// balls less that of the same game with 1,000, over the N - 1,000 balls between (two variables a
// ball; everything an instance costs counts: its slot and the pool's growth, the id table, the
// layer element, the tree's leaf, the list entries). Two frames, the median of three runs each.
// Target: at most 600 bytes an instance at 10,000 (counter bytes_per_instance).
void BM_RunnerResidentPerInstance(benchmark::State& state) {
  const int balls = int(state.range(0));
  std::string error;
  const std::string base = WriteGame(Work().path, 1000, 2, false, &error);
  const std::string many = base.empty() ? "" : WriteGame(Work().path, balls, 2, false, &error);
  if (many.empty()) return state.SkipWithError(error.c_str());
  auto peak = [](const std::string& game) {
    std::vector<long> kb;
    for (int k = 0; k < 3; ++k) {
      double total = 0;
      long v = 0;
      if (RunGame(game, true, &total, &v) < 0) return -1L;
      kb.push_back(v);
    }
    std::sort(kb.begin(), kb.end());
    return kb[1];
  };
  double bytes = 0;
  for (auto _ : state) {
    const long a = peak(base), b = peak(many);
    if (a < 0 || b < 0) return state.SkipWithError("the runner failed or printed no total");
    bytes = double(b - a) * 1024.0 / double(balls - 1000);
  }
  state.counters["bytes_per_instance"] = bytes;
}

// The same frame in Lua: a table per ball, a grid of 16 px cells keyed by cx + cy * 64.
const char* kLuaSetup = R"(
local n = ...
balls = {}
for k = 0, n - 1 do
  balls[k + 1] = {x = 40 + (k * 97) % 560, y = 40 + (k * 61) % 400, hs = (k * 3) % 7 - 2.5, vs = (k * 2) % 5 - 1.5}
end
total = 0
)";
const char* kLuaFrame = R"(
local floor = math.floor
local grid = {}
for _, b in ipairs(balls) do
  b.x = b.x + b.hs
  b.y = b.y + b.vs
  if b.x < 0 or b.x > 640 then b.hs = -b.hs end
  if b.y < 0 or b.y > 480 then b.vs = -b.vs end
  local key = floor(b.x / 16) + floor(b.y / 16) * 64
  local cell = grid[key]
  if cell then cell[#cell + 1] = b else grid[key] = {b} end
end
local count = 0
for _, b in ipairs(balls) do
  local x, y = b.x, b.y
  for cy = floor((y - 16) / 16), floor((y + 16) / 16) do
    for cx = floor((x - 16) / 16), floor((x + 16) / 16) do
      local cell = grid[cx + cy * 64]
      if cell then
        for i = 1, #cell do
          local o = cell[i]
          if o ~= b then
            local dx, dy = o.x - x, o.y - y
            if dx * dx + dy * dy < 256 then count = count + 1 end
          end
        end
      end
    end
  end
end
total = total + count
return count
)";

// The bullet frame in Lua as a LÖVE user writes it: a table per bullet, the dead swapped out, every
// bullet moved and tested against the eight players' boxes in a plain loop.
const char* kLuaBulletSetup = R"(
n = ...
bullets, players, k, total = {}, {}, 0, 0
function spawn(first)
  local dir, speed = math.rad((k * 37) % 360), 1 + k % 3
  bullets[#bullets + 1] = {x = 40 + (k * 97) % 1200, y = 40 + (k * 61) % 640, dx = speed * math.cos(dir),
                           dy = -speed * math.sin(dir), life = first and 1 + k % 100 or 100}
  k = k + 1
end
for i = 1, n do spawn(true) end
for p = 0, 7 do players[p + 1] = {x = 160 + 320 * (p % 4), y = 240 + 240 * (p // 4)} end
)";
const char* kLuaBulletFrame = R"(
local abs = math.abs
local i = 1
while i <= #bullets do
  local b = bullets[i]
  b.life = b.life - 1
  if b.life <= 0 then
    bullets[i] = bullets[#bullets]
    bullets[#bullets] = nil
  else
    i = i + 1
  end
end
for j = 1, n // 100 do spawn(false) end
local count = 0
for _, b in ipairs(bullets) do
  b.x = b.x + b.dx
  b.y = b.y + b.dy
  for _, p in ipairs(players) do
    if abs(b.x - p.x) < 20 and abs(b.y - p.y) < 20 then count = count + 1 end
  end
end
total = total + count
return count
)";

void LuaFrames(benchmark::State& state, const char* setup, const char* frameCode) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  if (luaL_loadstring(L, setup) != LUA_OK) return state.SkipWithError(lua_tostring(L, -1));
  lua_pushinteger(L, lua_Integer(state.range(0)));
  lua_call(L, 1, 0);
  if (luaL_loadstring(L, frameCode) != LUA_OK) return state.SkipWithError(lua_tostring(L, -1));
  const int frame = luaL_ref(L, LUA_REGISTRYINDEX);
  double hits = 0;
  int64_t frames = 0;
  for (auto _ : state) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, frame);
    lua_call(L, 0, 1);
    hits += lua_tonumber(L, -1);
    lua_pop(L, 1);
    ++frames;
  }
  state.counters["hits_per_frame"] = frames ? hits / double(frames) : 0;
  lua_close(L);
}

void BM_LuaGridFrame(benchmark::State& state) { LuaFrames(state, kLuaSetup, kLuaFrame); }
void BM_LuaBulletFrame(benchmark::State& state) { LuaFrames(state, kLuaBulletSetup, kLuaBulletFrame); }

void BM_RunnerRectangleFrame(benchmark::State& state) { BM_RunnerFrame(state, Game::Rectangle, false); }
void BM_RunnerCircleFrame(benchmark::State& state) { BM_RunnerFrame(state, Game::Circle, false); }
void BM_RunnerBulletFrame(benchmark::State& state) { BM_RunnerFrame(state, Game::Bullets, false); }
// The same timed by the runner's CPU time, to set beside Lua's CPU column on a busy machine.
void BM_RunnerRectangleFrameCpu(benchmark::State& state) { BM_RunnerFrame(state, Game::Rectangle, true); }
void BM_RunnerCircleFrameCpu(benchmark::State& state) { BM_RunnerFrame(state, Game::Circle, true); }
void BM_RunnerBulletFrameCpu(benchmark::State& state) { BM_RunnerFrame(state, Game::Bullets, true); }

BENCHMARK(BM_RunnerRectangleFrame)
    ->Arg(1000)->Arg(3000)->Arg(10000)->Arg(30000)
    ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunnerCircleFrame)->Arg(1000)->Arg(10000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunnerBulletFrame)->Arg(20000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunnerRectangleFrameCpu)
    ->Arg(1000)->Arg(3000)->Arg(10000)->Arg(30000)
    ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunnerCircleFrameCpu)->Arg(1000)->Arg(10000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunnerBulletFrameCpu)->Arg(20000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunnerResidentPerInstance)->Arg(11000)->Arg(31000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LuaGridFrame)->Arg(1000)->Arg(3000)->Arg(10000)->Arg(30000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LuaBulletFrame)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
