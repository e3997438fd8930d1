// The "File.." group through the real runner: an HTTP game against the loopback server the test
// runs (its address in the environment), and files, INI and CSV written and read back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/fs.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <ostream>
#include <string>
#include <thread>

#include "e2e_harness.h"
#include "support/http_test_server.h"
#include "support/tls_files.h"

namespace {

using e2e::Asm;
using e2e::Event;

std::string S(const std::string& text) { return "push.s \"" + text + "\"\nconv.s.v\n"; }
std::string N(double d) { return "push.d " + std::to_string(d) + "\nconv.d.v\n"; }
std::string V(const std::string& name) { return "push.v self." + name + "\n"; }
std::string F(const std::string& name, std::initializer_list<std::string> args) {
  std::string code;
  for (auto it = args.end(); it != args.begin();) code += *--it;
  return code + "call.i " + name + ", " + std::to_string(args.size()) + "\n";
}
std::string Set(const std::string& name, const std::string& value) { return value + "pop.v.v self." + name + "\n"; }
std::string Do(const std::string& value) { return value + "popz.v\n"; }
std::string Print(const std::string& label, const std::string& value) {
  return Do(F("show_debug_message", {S(label) + F("string", {value}) + "add.v.v\n"}));
}
std::string Load(const std::string& key) { return F("ds_map_find_value", {"push.v builtin.async_load\n", S(key)}); }
const std::string kGameEnd = "call.i game_end, 0\npopz.v\n";

tools::GameSpec OneObjectGame(std::vector<tools::GameEvent> events) {
  tools::GameSpec spec;
  tools::GameObject o;
  o.name = "obj_main";
  o.events = std::move(events);
  spec.objects.push_back(o);
  tools::GameRoom room;
  room.name = "rm_main";
  room.instances = {tools::GameInstance{"obj_main", 0, 0, Asm("", "creation")}};
  spec.rooms = {room};
  return spec;
}

TEST(EndToEndFile, HttpEventsReachTheGame) {
  testsupport::HttpTestServer server;
  e2e::Sandbox box;
  const std::string base = F("environment_get_variable", {S("LOOMCRAFT_TEST_HTTP")});
  std::string create = Set("a", F("http_get", {base + S("/status/200") + "add.v.v\n"}));
  create += Set("b", F("http_get", {base + S("/status/404") + "add.v.v\n"}));
  create += Set("s", F("http_get", {base + S("/slow/20000/200") + "add.v.v\n"}));
  create += Print("ids ", V("b") + V("a") + "sub.v.v\n");
  create += Print("upper ", F("http_get", {S("HTTP://127.0.0.1/")}));
  create += Print("timeout ", F("http_get_connect_timeout", {}));
  create += Do(F("http_set_connect_timeout", {N(0)})) + Print("timeout ", F("http_get_connect_timeout", {}));
  create += Do(F("http_set_connect_timeout", {N(1000000)})) + Print("timeout ", F("http_get_connect_timeout", {}));
  create += Set("done", N(0)) + "exit.i\n";
  // Other 62: one line per event; the game ends once the three requests finished. The slow body
  // takes two seconds, so even a loaded machine runs frames while it arrives.
  std::string other = Print("ev ", F("string", {Load("id")}) + S(" status ") + "add.v.v\n" + F("string", {Load("status")}) + "add.v.v\n");
  other += Load("status") + N(1) + "set.eq.v.v\nbf final\n";
  other += Print("progress ", F("string", {Load("contentLength")}) + S(" ") + "add.v.v\n" +
                                  F("string", {Load("sizeDownloaded")}) + "add.v.v\n");
  other += "exit.i\nfinal:\n";
  other += Print("url ", Load("url")) + Print("result ", Load("result")) + Print("http ", Load("http_status"));
  other += Print("header ", F("ds_map_find_value", {Load("response_headers"), S("X-Test-Server")}));
  other += Set("done", V("done") + N(1) + "add.v.v\n");
  other += V("done") + N(3) + "set.eq.v.v\nbf more\n" + kGameEnd + "more:\nexit.i\n";
  const std::string file = box.Build(OneObjectGame({Event("create", create), Event("other:62", other)}));
  ASSERT_FALSE(file.empty());
  e2e::Sandbox::Options options;
  options.limit_seconds = 60;
  options.env = {"LOOMCRAFT_TEST_HTTP=http://127.0.0.1:" + std::to_string(server.port())};
  const e2e::RunResult r = box.RunProgram(e2e::RunnerPath(), {"-game", file, "-noaudio", "-noerrors"}, options);
  EXPECT_TRUE(e2e::ExitedWith(r, 0));
  for (const char* line : {"ids 1\n", "upper -1\n", "timeout 60000\n", "timeout 1\n", "timeout 600000\n",
                           "result status 200\n", "http 200\n", "http 404\n", "result status 404\n",
                           "header loopback\n", "ev 0 status 0\n", "ev 1 status 0\n", "ev 2 status 0\n"}) {
    EXPECT_TRUE(r.Has(line)) << line << r.Describe();
  }
  EXPECT_TRUE(r.Has("url http://127.0.0.1:" + std::to_string(server.port()) + "/status/200\n")) << r.Describe();
  EXPECT_TRUE(r.Has("progress 20000 ")) << r.Describe();
  const auto seen = server.Seen();
  ASSERT_FALSE(seen.empty());
  EXPECT_NE(seen[0].headers.find("User-Agent: Loomcraft HTTP\r\n"), std::string::npos);
}

// Peers that stop answering, before their headers or before their body, hold a worker only for
// the low-speed time (lowered to a second here): the two healthy requests queued behind eight
// stalled ones still get their answer, and the stalled ones end as failed.
TEST(EndToEndFile, StalledHttpPeersTimeOutAndFreeTheirWorkers) {
  testsupport::HttpTestServer server;
  e2e::Sandbox box;
  std::string create;
  for (int i = 0; i < 8; ++i) create += Do(F("http_get", {S(server.Url(i % 2 == 0 ? "/delay/20000" : "/slow/1000/20000"))}));
  for (int i = 0; i < 2; ++i) create += Do(F("http_get", {S(server.Url("/status/200"))}));
  create += Set("done", N(0)) + "exit.i\n";
  std::string other = Load("status") + N(1) + "set.eq.v.v\nbf final\nexit.i\nfinal:\n";
  other += Print("ev ", F("string", {Load("id")}) + S(" status ") + "add.v.v\n" + F("string", {Load("status")}) +
                            "add.v.v\n" + S(" http ") + "add.v.v\n" + F("string", {Load("http_status")}) + "add.v.v\n");
  other += Set("done", V("done") + N(1) + "add.v.v\n");
  other += V("done") + N(10) + "set.eq.v.v\nbf more\n" + kGameEnd + "more:\nexit.i\n";
  const std::string file = box.Build(OneObjectGame({Event("create", create), Event("other:62", other)}));
  ASSERT_FALSE(file.empty());
  e2e::Sandbox::Options options;
  options.limit_seconds = 40;
  options.env = {"RUNNER_HTTP_LOW_SPEED_TIME=1"};
  const e2e::RunResult r = box.RunProgram(e2e::RunnerPath(), {"-game", file, "-noaudio", "-noerrors"}, options);
  EXPECT_TRUE(e2e::ExitedWith(r, 0)) << r.Describe();
  for (int id = 0; id < 10; ++id) {
    const std::string line = "ev " + std::to_string(id) + (id < 8 ? " status -1 http " : " status 0 http 200\n");
    EXPECT_TRUE(r.Has(line)) << line << r.Describe();
  }
}

// An https GET to a server whose certificate a CA made for the test signed: refused with the
// system store alone, answered once SSL_CERT_FILE names the CA.
TEST(EndToEndFile, HttpsTrustsTheCaOfSslCertFile) {
  testsupport::TlsFiles tls;
  ASSERT_TRUE(tls.ok());
  testsupport::HttpTestServer server(tls.Path("good.pem"), tls.Path("good.key"));
  e2e::Sandbox box;
  const std::string create = Do(F("http_get", {S(server.Url("/status/200"))})) + "exit.i\n";
  const std::string other = Print("status ", Load("status")) + kGameEnd + "exit.i\n";
  const std::string file = box.Build(OneObjectGame({Event("create", create), Event("other:62", other)}));
  ASSERT_FALSE(file.empty());
  for (bool trusted : {false, true}) {
    e2e::Sandbox::Options options;
    options.limit_seconds = 60;
    // CURL_CA_BUNDLE, which would come first, empty as unset; the machine's may be set.
    options.env = {"CURL_CA_BUNDLE=", "SSL_CERT_FILE=" + (trusted ? tls.Path("ca.pem") : "")};
    const e2e::RunResult r = box.RunProgram(e2e::RunnerPath(), {"-game", file, "-noaudio", "-noerrors"}, options);
    EXPECT_TRUE(e2e::ExitedWith(r, 0)) << r.Describe();
    EXPECT_TRUE(r.Has(trusted ? "status 0\n" : "status -1\n")) << trusted << r.Describe();
    EXPECT_EQ(r.Has("HttpError:SSL peer certificate"), !trusted) << r.Describe();
  }
}

TEST(EndToEndFile, FilesIniAndCsvRoundTrip) {
  e2e::Sandbox box;
  std::string code = Set("f", F("file_text_open_write", {S("notes.txt")}));
  code += Do(F("file_text_write_string", {V("f"), S("a,b")})) + Do(F("file_text_writeln", {V("f")}));
  code += Do(F("file_text_write_real", {V("f"), N(0.1)})) + Do(F("file_text_close", {V("f")}));
  code += Set("f", F("file_text_open_read", {S("notes.txt")}));
  code += Print("line ", F("file_text_readln", {V("f")})) + Print("real ", F("file_text_read_real", {V("f")}));
  code += Do(F("file_text_close", {V("f")}));
  code += Set("g", F("load_csv", {S("notes.txt")}));
  code += Print("csv ", F("ds_grid_get", {V("g"), N(1), N(0)}));
  code += Do(F("ini_open", {S("settings.ini")})) + Do(F("ini_write_real", {S("s"), S("k"), N(0.5)}));
  code += Print("ini ", F("ini_close", {}));
  code += Print("exists ", F("file_exists", {S("settings.ini")}));
  code += Print("ext ", F("filename_ext", {S("C:\\\\ver1.2\\\\readme")}));
  code += kGameEnd + "exit.i\n";
  tools::GameSpec spec;
  tools::GameRoom room;
  room.name = "rm";
  room.creation = Asm(code);
  spec.rooms = {room};
  const e2e::RunResult r = box.Run(box.Build(spec));
  EXPECT_TRUE(e2e::ExitedWith(r, 0));
  for (const char* line : {"line a,b", "real 0.10\n", "csv b\n", "exists 1\n", "ext .2\\readme\n"}) {
    EXPECT_TRUE(r.Has(line)) << line << r.Describe();
  }
  EXPECT_TRUE(r.Has("k=\"0.500000\"")) << r.Describe();
  EXPECT_FALSE(r.SavedFile("settings.ini").empty());
  EXPECT_FALSE(r.Has("ERROR")) << r.Describe();
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// How the runner is started for the containment tests: as usual, with no /proc (a mount namespace
// of its own with /proc unmounted: a container or sandbox that does not mount it), with openat2
// answered ENOSYS by a system-call filter (an old kernel, a sandbox's filter), or with neither.
struct Confinement {
  const char* name;
  bool hideProc;
  bool refuseOpenat2;
};
const Confinement kConfinements[] = {
    {"AsUsual", false, false}, {"NoProc", true, false}, {"NoOpenat2", false, true}, {"NoProcNoOpenat2", true, true}};

bool HideProc() {
  return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::umount2("/proc", MNT_DETACH) == 0;
}

bool RefuseOpenat2() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

bool Confine(const Confinement& c) { return (!c.hideProc || HideProc()) && (!c.refuseOpenat2 || RefuseOpenat2()); }

// Options that start the runner so; "" in *skip, or why this machine cannot (the namespace or the
// filter refused, tried first in a child of its own).
e2e::Sandbox::Options Confined(const Confinement& c, std::string* skip) {
  skip->clear();
  e2e::Sandbox::Options options;
  if (!c.hideProc && !c.refuseOpenat2) return options;
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(Confine(c) ? 0 : errno == 0 ? 255 : errno);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *skip = std::string(c.hideProc ? "unshare(CLONE_NEWNS) or unmounting /proc" : "a seccomp filter") +
            " refused here: " + std::strerror(WIFEXITED(status) ? WEXITSTATUS(status) : EPERM);
    return options;
  }
  options.in_child = [c] { return Confine(c); };
  return options;
}

// The run ended by itself with 0. Without /proc LeakSanitizer cannot stop the threads it scans, and
// the sanitizers read their options from /proc/self/environ, so it cannot be switched off there:
// its own fatal error at exit (code 1, after the game ended) is the tool's, not the game's; any
// report of a fault is still a failure.
::testing::AssertionResult EndedWell(const e2e::RunResult& r, const Confinement& c) {
  const bool toolFailed = c.hideProc && r.exit_code == 1 &&
                          r.err.find("LeakSanitizer has encountered a fatal error") != std::string::npos &&
                          r.Has("###game_end###0");
  if (!toolFailed) return e2e::ExitedWith(r, 0);
  for (const char* fault : {"ERROR: AddressSanitizer", "runtime error:"}) {
    if (r.err.find(fault) != std::string::npos) return ::testing::AssertionFailure() << fault << "\n" << r.Describe();
  }
  return ::testing::AssertionSuccess();
}

void PrintTo(const Confinement& c, std::ostream* out) { *out << c.name; }

class EndToEndFileConfined : public ::testing::TestWithParam<Confinement> {};

INSTANTIATE_TEST_SUITE_P(Ways, EndToEndFileConfined, ::testing::ValuesIn(kConfinements),
                         [](const ::testing::TestParamInfo<Confinement>& i) { return std::string(i.param.name); });

// Links an outside program planted in the save area, to a file and to a folder outside it (and to
// an archive outside): every read, write, delete, rename, listing, copy, INI file, asynchronous
// buffer and unzip through them is refused, and the folder outside stays as it was; the save
// area's own files work. The same in every way the runner is started.
TEST_P(EndToEndFileConfined, PlantedLinksOutOfTheSaveAreaAreRefused) {
  std::string skip;
  e2e::Sandbox::Options options = Confined(GetParam(), &skip);
  if (!skip.empty()) GTEST_SKIP() << skip;
  e2e::Sandbox box;
  const std::string xdg = box.path() + "/xdglinks";
  const std::string save = xdg + "/game";
  const std::string outside = box.path() + "/outside";
  std::filesystem::create_directories(save);
  std::filesystem::create_directories(outside);
  std::ofstream(outside + "/secret.txt") << "secret\n";
  std::ofstream(outside + "/victim.txt") << "victim\n";
  std::ofstream(save + "/real.txt") << "real\n";
  const std::string zips = "import zipfile\n"
                           "for p in ('" + save + "/real.zip', '" + outside + "/secret.zip'):\n"
                           "    with zipfile.ZipFile(p, 'w') as z: z.writestr('entry.txt', 'zipped')\n";
  ASSERT_EQ(std::system(("/usr/bin/python3 -c \"" + zips + "\"").c_str()), 0);
  std::filesystem::create_symlink(outside + "/secret.txt", save + "/link.txt");
  std::filesystem::create_symlink(outside + "/secret.zip", save + "/link.zip");
  std::filesystem::create_directory_symlink(outside, save + "/dir");
  std::string code = Print("exists link ", F("file_exists", {S("link.txt")}));
  code += Print("exists real ", F("file_exists", {S("real.txt")}));
  code += Print("read link ", F("file_text_open_read", {S("link.txt")}));
  code += Set("f", F("file_text_open_read", {S("real.txt")}));
  code += Print("read real ", F("file_text_read_string", {V("f")})) + Do(F("file_text_close", {V("f")}));
  code += Set("b", F("buffer_load", {S("dir/secret.txt")}));
  code += Print("buffer load ", F("buffer_exists", {V("b")}));
  code += Print("write ", F("file_text_open_write", {S("dir/new.txt")}));
  code += Set("c", F("buffer_create", {N(4), N(1), N(1)}));
  code += Do(F("buffer_save", {V("c"), S("dir/saved.bin")}));
  code += Print("delete ", F("file_delete", {S("dir/victim.txt")}));
  code += Print("dir exists ", F("directory_exists", {S("dir")}));
  code += Print("dir create ", F("directory_create", {S("dir/made")}));
  code += Do(F("directory_destroy", {S("dir")}));
  code += Print("copy ", F("file_copy", {S("real.txt"), S("dir/copy.txt")}));
  code += Print("rename ", F("file_rename", {S("real.txt"), S("dir/moved.txt")}));
  code += Print("find in dir ", F("file_find_first", {S("dir/*"), N(0)})) + Do(F("file_find_close", {}));
  code += Do(F("ini_open", {S("dir/a.ini")})) + Do(F("ini_write_real", {S("s"), S("k"), N(1)})) + Do(F("ini_close", {}));
  code += Do(F("ini_open", {S("link.txt")})) + Print("ini link ", F("ini_read_string", {S("s"), S("k"), S("none")}));
  code += Do(F("ini_close", {}));
  code += Print("unzip link ", F("zip_unzip", {S("link.zip"), S("unzipped")}));
  code += Print("unzip into dir ", F("zip_unzip", {S("real.zip"), S("dir")}));
  code += Print("unzip real ", F("zip_unzip", {S("real.zip"), S("unzipped")}));
  // Whole paths: a relative name goes below the "default" folder when it is saved on its own.
  code += Set("n", N(0)) + Set("sa", F("buffer_save_async", {V("c"), S(save + "/dir/async.bin"), N(0), N(4)}));
  code += Set("la", F("buffer_load_async", {V("c"), S(save + "/link.txt"), N(0), N(-1)}));
  // Both asynchronous answers, then the end.
  std::string other = Set("n", V("n") + N(1) + "add.v.v\n");
  other += Load("id") + V("sa") + "set.eq.v.v\nbf not_save\n" + Print("save async ", Load("status")) + "not_save:\n";
  other += Load("id") + V("la") + "set.eq.v.v\nbf not_load\n" + Print("load async ", Load("status")) + "not_load:\n";
  other += V("n") + N(2) + "set.eq.v.v\nbf wait\n" + kGameEnd + "wait:\n";
  const std::string file = box.Build(OneObjectGame({Event("create", code), Event("other:72", other + "exit.i\n")}));
  ASSERT_FALSE(file.empty());
  options.limit_seconds = 60;
  options.env.push_back("XDG_DATA_HOME=" + xdg);
  const e2e::RunResult r = box.RunProgram(e2e::RunnerPath(), {"-game", file, "-noaudio", "-noerrors"}, options);
  EXPECT_TRUE(EndedWell(r, GetParam())) << r.Describe();
  for (const char* line : {"exists link 0\n", "exists real 1\n", "read link -1\n", "read real real\n",
                           "buffer load 0\n", "write -1\n", "delete 0\n", "dir exists 0\n", "dir create 0\n",
                           "copy -1\n", "rename 0\n", "find in dir \n", "ini link none\n", "unzip link 0\n",
                           "unzip into dir 0\n", "unzip real 1\n", "save async 0\n", "load async 0\n"}) {
    EXPECT_TRUE(r.Has(line)) << line << r.Describe();
  }
  EXPECT_TRUE(r.Has("Error! not allowing file operation with filename '" + save + "/dir/victim.txt'.\n")) << r.Describe();
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(outside)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"secret.txt", "secret.zip", "victim.txt"}));
  EXPECT_EQ(ReadAll(outside + "/secret.txt"), "secret\n");
  EXPECT_TRUE(std::filesystem::is_symlink(save + "/dir"));
  EXPECT_TRUE(std::filesystem::exists(save + "/real.txt"));
  EXPECT_EQ(ReadAll(save + "/unzipped/entry.txt"), "zipped");
}

// Names in the save area swapped in a loop by another program (renameat2 RENAME_EXCHANGE): a file
// inside with a link to one outside, and a folder with a link to a folder outside. While they
// flip, the game reads through both, deletes through the folder and saves into it, over 10,000
// operations: it never reads an outside file, and the outside folder keeps every file and gains
// none (no temporary either). The same in every way the runner is started.
TEST_P(EndToEndFileConfined, NamesSwappedWhileInUseReachNothingOutside) {
  std::string skip;
  e2e::Sandbox::Options options = Confined(GetParam(), &skip);
  if (!skip.empty()) GTEST_SKIP() << skip;
  e2e::Sandbox box;
  const std::string save = box.path() + "/xdgflip/game";
  const std::string outside = box.path() + "/outside";
  constexpr int kTurns = 3500;
  std::filesystem::create_directories(save + "/dir");
  std::filesystem::create_directories(outside + "/dir");
  std::ofstream(save + "/flip.txt") << "inside";
  std::ofstream(outside + "/secret.txt") << "secret";
  std::ofstream(save + "/dir/inside.txt") << "inside";
  std::ofstream(outside + "/dir/inside.txt") << "secret";
  for (int i = 0; i < kTurns; ++i) {
    std::ofstream(save + "/dir/v" + std::to_string(i) + ".txt") << "mine";
    std::ofstream(outside + "/dir/v" + std::to_string(i) + ".txt") << "victim";
  }
  std::filesystem::create_symlink(outside + "/secret.txt", save + "/swap");
  std::filesystem::create_directory_symlink(outside + "/dir", save + "/dirswap");

  // Per turn: two reads and a delete; a save every 175th turn (each is two syncs to the disk, which
  // a machine busy with other writes makes slow: 20 saves keep the run short there too).
  auto readInto = [](const std::string& name, const std::string& counter) {
    std::string c = Set("f", F("file_text_open_read", {S(name)}));
    c += V("f") + N(0) + "set.ge.v.v\nbf no_" + counter + "\n";
    c += Set("t", F("file_text_read_string", {V("f")})) + Do(F("file_text_close", {V("f")}));
    c += V("t") + S("secret") + "set.eq.v.v\nbf ok_" + counter + "\n";
    c += Set("secret", V("secret") + N(1) + "add.v.v\n") + "b no_" + counter + "\n";
    c += "ok_" + counter + ":\n" + Set(counter, V(counter) + N(1) + "add.v.v\n") + "no_" + counter + ":\n";
    return c;
  };
  std::string code = Set("i", N(0)) + Set("secret", N(0)) + Set("file", N(0)) + Set("folder", N(0)) + Set("saved", N(0));
  code += Set("b", F("buffer_create", {N(16), N(0), N(1)}));
  code += "turn:\n" + V("i") + N(kTurns) + "set.lt.v.v\nbf finished\n";
  code += readInto("flip.txt", "file") + readInto("dir/inside.txt", "folder");
  code += Do(F("file_delete", {S("dir/v") + F("string", {V("i")}) + "add.v.v\n" + S(".txt") + "add.v.v\n"}));
  code += F("frac", {V("i") + N(175) + "div.v.v\n"}) + N(0) + "set.eq.v.v\nbf next\n";
  code += Set("saved", V("saved") + F("buffer_save", {V("b"), S("dir/w.bin")}) + "add.v.v\n");
  code += "next:\n" + Set("i", V("i") + N(1) + "add.v.v\n") + "b turn\nfinished:\n";
  code += Print("secret ", V("secret")) + Print("file ", V("file")) + Print("folder ", V("folder"));
  code += kGameEnd + "exit.i\n";
  tools::GameSpec spec;
  tools::GameRoom room;
  room.name = "rm";
  room.creation = Asm(code);
  spec.rooms = {room};
  const std::string file = box.Build(spec);
  ASSERT_FALSE(file.empty());

  std::atomic<bool> stop{false};
  long swaps[2] = {0, 0};
  std::thread flipper([&] {
    const std::string pairs[2][2] = {{save + "/flip.txt", save + "/swap"}, {save + "/dir", save + "/dirswap"}};
    for (long n = 0; n < 200'000'000 && !stop.load(std::memory_order_relaxed); ++n) {
      const int k = int(n & 1);
      if (::syscall(SYS_renameat2, AT_FDCWD, pairs[k][0].c_str(), AT_FDCWD, pairs[k][1].c_str(), RENAME_EXCHANGE) == 0)
        ++swaps[k];
    }
    // Back as they started.
    for (int k = 0; k < 2; ++k)
      if (swaps[k] % 2 == 1)
        ::syscall(SYS_renameat2, AT_FDCWD, pairs[k][0].c_str(), AT_FDCWD, pairs[k][1].c_str(), RENAME_EXCHANGE);
  });
  options.limit_seconds = 120;
  options.env.push_back("XDG_DATA_HOME=" + box.path() + "/xdgflip");
  const e2e::RunResult r = box.RunProgram(e2e::RunnerPath(), {"-game", file, "-noaudio", "-noerrors"}, options);
  stop = true;
  flipper.join();
  EXPECT_TRUE(EndedWell(r, GetParam())) << r.Describe();
  EXPECT_GT(swaps[0], 100);
  EXPECT_GT(swaps[1], 100);
  EXPECT_TRUE(r.Has("secret 0\n")) << r.Describe();
  // Both names were read through while they were the save area's own.
  for (const char* counter : {"file ", "folder "}) {
    const std::vector<std::string> lines = r.LinesWith(counter);
    ASSERT_EQ(lines.size(), 1u) << counter;
    EXPECT_GT(std::stoi(lines[0].substr(std::strlen(counter))), 0) << lines[0];
  }
  EXPECT_EQ(ReadAll(outside + "/secret.txt"), "secret");
  size_t left = 0;
  for (const auto& e : std::filesystem::directory_iterator(outside + "/dir")) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(name == "inside.txt" || (name[0] == 'v' && ReadAll(e.path()) == "victim")) << name;
    ++left;
  }
  EXPECT_EQ(left, size_t(kTurns) + 1);
  EXPECT_EQ(ReadAll(outside + "/dir/inside.txt"), "secret");
  EXPECT_TRUE(std::filesystem::is_symlink(save + "/dirswap"));
  EXPECT_TRUE(std::filesystem::is_directory(save + "/dir") && !std::filesystem::is_symlink(save + "/dir"));
}

// zip_save while its folder is swapped in a loop for a link to a folder outside: each save lands
// in the save area's own folder or is refused, whole archives only, and nothing is left behind,
// inside or outside. The same in every way the runner is started.
TEST_P(EndToEndFileConfined, ZipSavesIntoASwappedFolderStayInside) {
  std::string skip;
  e2e::Sandbox::Options options = Confined(GetParam(), &skip);
  if (!skip.empty()) GTEST_SKIP() << skip;
  e2e::Sandbox box;
  const std::string save = box.path() + "/xdgzipswap/game";
  const std::string outside = box.path() + "/outside";
  constexpr int kSaves = 600;
  std::filesystem::create_directories(save + "/d");
  std::filesystem::create_directories(outside);
  std::ofstream(outside + "/secret.txt") << "secret";
  std::ofstream(save + "/inside.txt") << std::string(1000, 'i');
  std::filesystem::create_directory_symlink(outside, save + "/d.alt");

  // Four saves a frame, each of a new one-entry archive; a save refused at once counts as refused,
  // the others by their event. The game ends when every save has its answer.
  auto endWhenDone = [](const std::string& tag) {
    return V("done") + N(kSaves) + "set.eq.v.v\nbf open_" + tag + "\n" + V("ended") + N(0) + "set.eq.v.v\nbf open_" +
           tag + "\n" + Set("ended", N(1)) +
           Print("zips ", F("string", {V("ok")}) + S(" ") + "add.v.v\n" + F("string", {V("bad")}) + "add.v.v\n") +
           kGameEnd + "open_" + tag + ":\n";
  };
  std::string create;
  for (const char* v : {"n", "ok", "bad", "done", "ended"}) create += Set(v, N(0));
  create += "exit.i\n";
  std::string step;
  for (int j = 0; j < 4; ++j) {
    const std::string next = "next" + std::to_string(j);
    step += V("n") + N(kSaves) + "set.lt.v.v\nbf " + next + "\n";
    step += Set("z", F("zip_create", {})) + Do(F("zip_add_file", {V("z"), S("a.txt"), S("inside.txt")}));
    const std::string path = S("d/o_") + F("string", {V("n") + N(50) + "mod.v.v\n"}) + "add.v.v\n" + S(".zip") + "add.v.v\n";
    step += Set("r", F("zip_save", {V("z"), path})) + Set("n", V("n") + N(1) + "add.v.v\n");
    step += V("r") + N(0) + "set.lt.v.v\nbf " + next + "\n";
    step += Set("bad", V("bad") + N(1) + "add.v.v\n") + Set("done", V("done") + N(1) + "add.v.v\n") + next + ":\n";
  }
  step += endWhenDone("step") + "exit.i\n";
  std::string answer = Load("status") + N(0) + "set.eq.v.v\nbf failed\n" + Set("ok", V("ok") + N(1) + "add.v.v\n");
  answer += "b counted\nfailed:\n" + Set("bad", V("bad") + N(1) + "add.v.v\n") + "counted:\n";
  answer += Set("done", V("done") + N(1) + "add.v.v\n") + endWhenDone("event") + "exit.i\n";
  const std::string file =
      box.Build(OneObjectGame({Event("create", create), Event("step", step), Event("other:72", answer)}));
  ASSERT_FALSE(file.empty());

  std::atomic<bool> stop{false};
  long swaps = 0;
  std::thread flipper([&] {
    const std::string a = save + "/d", b = save + "/d.alt";
    for (long n = 0; n < 200'000'000 && !stop.load(std::memory_order_relaxed); ++n) {
      if (::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
      if (n % 64 == 0) std::this_thread::yield();
    }
    if (swaps % 2 == 1) ::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
  });
  options.limit_seconds = 300;
  options.env.push_back("XDG_DATA_HOME=" + box.path() + "/xdgzipswap");
  const e2e::RunResult r = box.RunProgram(e2e::RunnerPath(), {"-game", file, "-noaudio", "-noerrors"}, options);
  stop = true;
  flipper.join();
  EXPECT_TRUE(EndedWell(r, GetParam())) << r.Describe();
  const std::vector<std::string> counts = r.LinesWith("zips ");
  ASSERT_EQ(counts.size(), 1u) << r.Describe();
  int ok = -1, bad = -1;
  ASSERT_EQ(std::sscanf(counts[0].c_str(), "zips %d %d", &ok, &bad), 2) << counts[0];
  EXPECT_EQ(ok + bad, kSaves) << counts[0];
  std::string outsideNow;
  for (const auto& e : std::filesystem::directory_iterator(outside)) outsideNow += " " + e.path().filename().string();
  EXPECT_EQ(outsideNow, " secret.txt") << counts[0] << ", " << swaps << " swaps";
  ASSERT_TRUE(std::filesystem::is_directory(save + "/d") && !std::filesystem::is_symlink(save + "/d"));
  EXPECT_TRUE(std::filesystem::is_symlink(save + "/d.alt"));
  for (const auto& e : std::filesystem::directory_iterator(save + "/d")) {
    const std::string name = e.path().filename().string();
    int k = -1;
    char tail = 0;
    EXPECT_TRUE(std::sscanf(name.c_str(), "o_%d.zi%c", &k, &tail) == 2 && tail == 'p' && k >= 0 && k < 50 &&
                name == "o_" + std::to_string(k) + ".zip")
        << name;
    EXPECT_EQ(ReadAll(e.path()).substr(0, 4), std::string("PK\x03\x04", 4)) << name;
  }
  std::string root;
  for (const auto& e : std::filesystem::directory_iterator(save)) root += " " + e.path().filename().string();
  for (const char* kept : {" d", " d.alt", " inside.txt"}) EXPECT_NE(root.find(kept), std::string::npos) << root;
  EXPECT_EQ(std::count(root.begin(), root.end(), ' '), 3) << root;
}

// Every entry below `root` (links not followed) with its bytes, "<dir>" or the link's target.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    const std::string rel = e.path().lexically_relative(root).string();
    if (e.is_symlink()) {
      out[rel] = "<link>" + std::filesystem::read_symlink(e.path()).string();
    } else if (e.is_directory()) {
      out[rel] = "<dir>";
    } else {
      out[rel] = ReadAll(e.path());
    }
  }
  return out;
}

// Folders in the save area swapped in a loop for links to folders outside while the game renames
// files in one, makes folders in it (directly and for a copy), destroys folders in it and lists
// another: every operation works on the save area's own folders, and nothing outside changes.
// An operation can do its work only in the real folder (the link's is refused), so the game takes
// its turns a batch a frame until each operation has done its work at least once and each folder
// was seen swapped (a mark only the real folder holds, looked at before and after the turn): a
// flipper that gets no time for a while (a loaded core, an idle priority), leaving either state in
// place, only makes the run longer, never fails it.
TEST(EndToEndFile, FoldersSwappedWhileManagedReachNothingOutside) {
  e2e::Sandbox box;
  const std::string save = box.path() + "/xdgmanage/game";
  const std::string outside = box.path() + "/outside";
  constexpr int kTurns = 1200;       // names made for each turn
  constexpr int kBatch = 25;         // turns a frame
  constexpr int kMaxTurns = 100000;  // the bound, when a state never ends
  for (const char* f : {"/dir", "/fdir"}) {
    std::filesystem::create_directories(save + f);
    std::filesystem::create_directories(outside + f);
  }
  std::ofstream(save + "/inside.txt") << "inside";
  std::ofstream(save + "/dir/mark.txt") << "mark";
  std::ofstream(save + "/fdir/only_inside.txt") << "inside";
  std::ofstream(outside + "/fdir/only_outside.txt") << "secret";
  for (int i = 0; i < kTurns; ++i) {
    const std::string n = std::to_string(i);
    for (const auto& [root, text] : {std::pair{save, "mine"}, std::pair{outside, "victim"}}) {
      std::ofstream(root + "/dir/r" + n + ".txt") << text;
      std::filesystem::create_directories(root + "/dir/k" + n + "/deep");
      std::ofstream(root + "/dir/k" + n + "/deep/f.txt") << text;
    }
  }
  std::filesystem::create_directory_symlink(outside + "/dir", save + "/dirswap");
  std::filesystem::create_directory_symlink(outside + "/fdir", save + "/fdirswap");
  const std::map<std::string, std::string> before = Snapshot(outside);

  // Names of turn i: the prepared ones by i modulo kTurns (renamed there and back on alternate
  // rounds), the new ones by i.
  auto name = [](const std::string& head, const std::string& index, const std::string& tail) {
    return S(head) + F("string", {index}) + "add.v.v\n" + S(tail) + "add.v.v\n";
  };
  const std::string made = V("i") + N(kTurns) + "mod.v.v\n";
  auto add = [](const std::string& counter, const std::string& amount) {
    return Set(counter, V(counter) + amount + "add.v.v\n");
  };
  // Each operation leaves 1 (did its work) or 0 in its variable "w_<counter>"; `tag` keeps the
  // labels of each turn of the batch apart.
  struct Op {
    std::string counter;
    std::function<std::string(const std::string& tag)> code;
  };
  const std::string markD = F("file_exists", {S("dir/mark.txt")});
  const std::string markF = F("file_exists", {S("fdir/only_inside.txt")});
  // "w_<counter>" = 1 when `test` (code leaving a comparison's bool) holds, else 0.
  auto flag = [](const std::string& counter, const std::string& test, const std::string& tag) {
    const std::string w = "w_" + counter, skip = "not_" + counter + "_" + tag;
    return Set(w, N(0)) + test + "bf " + skip + "\n" + Set(w, N(1)) + skip + ":\n";
  };
  const std::vector<Op> ops = {
      {"renamed", [&](const std::string& tag) {
         const std::string from = V("from") + F("string", {made}) + "add.v.v\n" + S(".txt") + "add.v.v\n";
         const std::string to = V("to") + F("string", {made}) + "add.v.v\n" + S(".txt") + "add.v.v\n";
         return flag("renamed", F("file_rename", {from, to}) + N(1) + "set.eq.v.v\n", tag);
       }},
      {"created", [&](const std::string& tag) {
         return flag("created", F("directory_create", {name("dir/c", V("i"), "/deep")}) + N(1) + "set.eq.v.v\n", tag);
       }},
      {"copied", [&](const std::string& tag) {
         return flag("copied", F("file_copy", {S("inside.txt"), name("dir/p", V("i"), "/copy.txt")}) + N(0) + "set.eq.v.v\n", tag);
       }},
      // Seen gone between two looks at the mark: the real folder's, not a refused look at the link's.
      {"destroyed", [&](const std::string& tag) {
         const std::string k = name("dir/k", made, ""), skip = "kept_" + tag;
         return flag("had", F("directory_exists", {k}) + N(1) + "set.eq.v.v\n", tag) +
                Do(F("directory_destroy", {k})) + Set("w_destroyed", N(0)) + V("w_had") + N(1) + "set.eq.v.v\nbf " + skip +
                "\n" + markD + N(1) + "set.eq.v.v\nbf " + skip + "\n" + F("directory_exists", {k}) + N(0) +
                "set.eq.v.v\nbf " + skip + "\n" + markD + N(1) + "set.eq.v.v\nbf " + skip + "\n" + Set("w_destroyed", N(1)) +
                skip + ":\n";
       }},
      {"found", [&](const std::string& tag) {
         return Set("t", F("file_find_first", {S("fdir/*.txt"), N(0)})) + Do(F("file_find_close", {})) +
                flag("found", V("t") + S("only_inside.txt") + "set.eq.v.v\n", tag) + V("t") + S("only_outside.txt") +
                "set.eq.v.v\nbf no_secret_" + tag + "\n" + add("secret", N(1)) + "no_secret_" + tag + ":\n";
       }},
  };
  std::vector<std::string> counters = {"i", "secret", "real_d", "real_f", "swapped_d", "swapped_f", "ended"};
  for (const Op& op : ops) counters.push_back(op.counter);
  std::string create;
  for (const std::string& c : counters) create += Set(c, N(0));
  create += "exit.i\n";

  std::string step = V("ended") + N(0) + "set.eq.v.v\nbt running\nexit.i\nrunning:\n";
  for (int b = 0; b < kBatch; ++b) {
    const std::string tag = std::to_string(b), turn = "turn_" + tag, end = "end_" + tag;
    // Enough turns, each operation's work seen and each folder seen swapped; or the bound.
    step += V("i") + N(kMaxTurns) + "set.ge.v.v\nbt " + end + "\n";
    step += V("i") + N(kTurns) + "set.lt.v.v\nbt " + turn + "\n";
    for (const Op& op : ops) step += V(op.counter) + N(0) + "set.eq.v.v\nbt " + turn + "\n";
    for (const char* c : {"swapped_d", "swapped_f"}) step += V(c) + N(0) + "set.eq.v.v\nbt " + turn + "\n";
    step += end + ":\n" + Set("ended", N(1));
    for (const std::string& c : counters) step += Print(c + " ", V(c));
    step += kGameEnd + "exit.i\n" + turn + ":\n";
    const std::string back = "back_" + tag, named = "named_" + tag;
    step += F("floor", {V("i") + N(kTurns) + "div.v.v\n"}) + N(2) + "mod.v.v\n" + N(0) + "set.eq.v.v\nbf " + back + "\n";
    step += Set("from", S("dir/r")) + Set("to", S("dir/R")) + "b " + named + "\n" + back + ":\n";
    step += Set("from", S("dir/R")) + Set("to", S("dir/r")) + named + ":\n";
    step += Set("before_d", markD) + Set("before_f", markF);
    for (const Op& op : ops) step += op.code(tag);
    step += Set("after_d", markD) + Set("after_f", markF);
    for (const Op& op : ops) step += add(op.counter, V("w_" + op.counter));
    // The folder the turn met: the real one on both sides of the operations, or the link on one.
    for (const std::string p : {"d", "f"}) {
      const std::string swapped = "swapped_" + p + "_" + tag, done = "done_" + p + "_" + tag;
      step += V("before_" + p) + N(1) + "set.eq.v.v\nbf " + swapped + "\n";
      step += V("after_" + p) + N(1) + "set.eq.v.v\nbf " + swapped + "\n";
      step += add("real_" + p, N(1)) + "b " + done + "\n" + swapped + ":\n" + add("swapped_" + p, N(1)) + done + ":\n";
    }
    step += add("i", N(1));
  }
  step += "exit.i\n";
  const std::string file = box.Build(OneObjectGame({Event("create", create), Event("step", step)}));
  ASSERT_FALSE(file.empty());

  std::atomic<bool> stop{false};
  long swaps[2] = {0, 0};
  std::thread flipper([&] {
    const std::string pairs[2][2] = {{save + "/dir", save + "/dirswap"}, {save + "/fdir", save + "/fdirswap"}};
    for (long n = 0; n < 200'000'000 && !stop.load(std::memory_order_relaxed); ++n) {
      const int k = int(n & 1);
      if (::syscall(SYS_renameat2, AT_FDCWD, pairs[k][0].c_str(), AT_FDCWD, pairs[k][1].c_str(), RENAME_EXCHANGE) == 0)
        ++swaps[k];
      if (n % 64 == 0) std::this_thread::yield();
    }
    for (int k = 0; k < 2; ++k)
      if (swaps[k] % 2 == 1)
        ::syscall(SYS_renameat2, AT_FDCWD, pairs[k][0].c_str(), AT_FDCWD, pairs[k][1].c_str(), RENAME_EXCHANGE);
  });
  e2e::Sandbox::Options options;
  options.limit_seconds = 900;  // a bound, not a measure: a shared core takes minutes
  options.env = {"XDG_DATA_HOME=" + box.path() + "/xdgmanage"};
  const e2e::RunResult r = box.RunProgram(e2e::RunnerPath(), {"-game", file, "-noaudio", "-noerrors"}, options);
  stop = true;
  flipper.join();
  EXPECT_TRUE(e2e::ExitedWith(r, 0)) << r.Describe();
  EXPECT_GT(swaps[0], 0);
  EXPECT_GT(swaps[1], 0);
  EXPECT_TRUE(r.Has("secret 0\n")) << r.Describe();
  auto count = [&](const std::string& counter) {
    const std::vector<std::string> lines = r.LinesWith(counter + " ");
    return lines.size() == 1 ? std::stol(lines[0].substr(counter.size() + 1)) : -1L;
  };
  const long turns = count("i");
  ASSERT_GE(turns, kTurns) << r.Describe();
  ASSERT_LT(turns, kMaxTurns) << "the folders stayed swapped (or real) for " << kMaxTurns << " turns" << r.Describe();
  // Each operation did its work, in the save area's own folder.
  for (const char* counter : {"renamed", "created", "copied", "destroyed", "found"})
    EXPECT_GT(count(counter), 0) << counter << r.Describe();
  int destroyed = 0;
  for (int i = 0; i < kTurns; ++i) destroyed += std::filesystem::exists(save + "/dir/k" + std::to_string(i)) ? 0 : 1;
  EXPECT_GT(destroyed, 0);
  const std::map<std::string, std::string> after = Snapshot(outside);
  std::string changed;
  for (const auto& [path, what] : before)
    if (after.count(path) == 0 || after.at(path) != what) changed += " -" + path;
  for (const auto& [path, what] : after)
    if (before.count(path) == 0) changed += " +" + path;
  EXPECT_EQ(changed, "") << "outside changed";
  for (const char* f : {"/dir", "/fdir"}) {
    EXPECT_TRUE(std::filesystem::is_directory(save + f) && !std::filesystem::is_symlink(save + f)) << f;
    EXPECT_TRUE(std::filesystem::is_symlink(save + f + "swap")) << f;
  }
}

// A name of 255 bytes, the longest a file system takes, is saved by each save built-in: the
// temporary beside it is cut to fit, not refused as too long.
TEST(EndToEndFile, LongestNamesAreSavedByEverySaveBuiltin) {
  e2e::Sandbox box;
  auto name = [](char c) {
    std::string n(250, c);  // appended, not concatenated: gcc 12 at -O2 misreads the concatenation
    n += ".save";
    return n;
  };
  std::string code = Set("b", F("buffer_create", {N(4), N(1), N(1)}));
  code += Do(F("buffer_write", {V("b"), N(1), N(7)}));
  code += Print("buffer_save ", F("buffer_save", {V("b"), S(name('b'))}));
  code += Set("f", F("file_text_open_write", {S(name('t'))}));
  code += Do(F("file_text_write_string", {V("f"), S("text")})) + Print("file_text_close ", F("file_text_close", {V("f")}));
  code += Do(F("ini_open", {S(name('i'))})) + Do(F("ini_write_real", {S("s"), S("k"), N(1)})) + Do(F("ini_close", {}));
  code += Do(F("game_save", {S(name('g'))}));
  // 255 bytes of Greek letters (two bytes each): the cut may fall inside a character.
  code += Print("greek ", F("buffer_save", {V("b"), S("a" + Repeat("\u03b1", 127))}));
  code += kGameEnd + "exit.i\n";
  tools::GameSpec spec;
  tools::GameRoom room;
  room.name = "rm";
  room.creation = Asm(code);
  spec.rooms = {room};
  const e2e::RunResult r = box.Run(box.Build(spec));
  EXPECT_TRUE(e2e::ExitedWith(r, 0)) << r.Describe();
  EXPECT_TRUE(r.Has("buffer_save 0\n")) << r.Describe();
  EXPECT_TRUE(r.Has("file_text_close 1\n")) << r.Describe();
  EXPECT_TRUE(r.Has("greek 0\n")) << r.Describe();
  EXPECT_FALSE(r.Has("WARNING")) << r.Describe();
  EXPECT_FALSE(ReadAll(r.SavedFile(name('b'))).empty());
  EXPECT_EQ(ReadAll(r.SavedFile(name('t'))), "text");
  EXPECT_NE(ReadAll(r.SavedFile(name('i'))).find("k="), std::string::npos);
  EXPECT_FALSE(ReadAll(r.SavedFile(name('g'))).empty());
  size_t files = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(r.save_root)) {
    if (!e.is_regular_file()) continue;
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
    ++files;
  }
  EXPECT_EQ(files, 5u);
}

// A zip_unzip killed in the middle of a large entry leaves its temporary beside the entry; the
// next start removes it (its process is gone) and keeps what the unzip had finished.
TEST(EndToEndFile, UnzipTemporaryOfAKilledRunRemovedAtStart) {
  e2e::Sandbox box;
  const std::string xdg = box.path() + "/xdgzip";
  const std::string save = xdg + "/game";
  std::filesystem::create_directories(save);
  // 384 MiB of zeros deflate to under 1 MB and take a while to inflate and write; small.txt first.
  const std::string make = "import zipfile\n"
                           "with zipfile.ZipFile('" + save + "/big.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
                           "    z.writestr('small.txt', 'done')\n"
                           "    with z.open('big.bin', 'w', force_zip64=True) as f:\n"
                           "        for _ in range(384): f.write(bytes(1 << 20))\n";
  ASSERT_EQ(std::system(("/usr/bin/python3 -c \"" + make + "\"").c_str()), 0);
  tools::GameSpec spec;
  tools::GameRoom room;
  room.name = "rm";
  room.creation = Asm(Print("unzip ", F("zip_unzip", {S("big.zip"), S("out")})) + kGameEnd + "exit.i\n");
  spec.rooms = {room};
  const std::string file = box.Build(spec);
  ASSERT_FALSE(file.empty());
  std::string temporary;
  e2e::Sandbox::Options options;
  options.limit_seconds = 120;
  options.env = {"XDG_DATA_HOME=" + xdg};
  options.watch = [&](pid_t pid, const std::string&) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(save + "/out", ec)) {
      const std::string n = e.path().filename().string();
      if (n.rfind(".big.bin.", 0) == 0 && e.file_size(ec) > (1u << 20)) {
        temporary = n;
        ::kill(pid, SIGKILL);
      }
    }
  };
  const e2e::RunResult killed = box.RunProgram(e2e::RunnerPath(), {"-game", file, "-noaudio", "-noerrors"}, options);
  ASSERT_FALSE(temporary.empty()) << killed.Describe();
  ASSERT_TRUE(std::filesystem::exists(save + "/out/" + temporary));
  EXPECT_EQ(ReadAll(save + "/out/small.txt"), "done");

  tools::GameSpec quick;
  quick.rooms = {room};
  quick.rooms[0].creation = Asm(Print("started ", N(1)) + kGameEnd + "exit.i\n");
  options.watch = nullptr;
  const e2e::RunResult next = box.RunProgram(e2e::RunnerPath(), {"-game", box.Build(quick), "-noaudio", "-noerrors"}, options);
  EXPECT_TRUE(e2e::ExitedWith(next, 0)) << next.Describe();
  EXPECT_FALSE(std::filesystem::exists(save + "/out/" + temporary)) << temporary;
  EXPECT_EQ(ReadAll(save + "/out/small.txt"), "done");
  EXPECT_TRUE(std::filesystem::exists(save + "/big.zip"));
}

// The temporary files of saves a killed runner left in its save area go at the next start; the
// game's own files and a look-alike stay.
TEST(EndToEndFile, LeftoverTemporariesRemovedAtStart) {
  e2e::Sandbox box;
  const std::string save = box.path() + "/xdg1/game";
  std::filesystem::create_directories(save + "/slots");
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const std::string dead = std::to_string(child);
  const std::vector<std::string> gone = {"/.save.dat." + dead + ".1a2b3c4d0001.tmp",
                                         "/slots/.slot1.sav." + dead + ".deadbeef0002.tmp"};
  const std::vector<std::string> kept = {"/save.dat", "/slots/slot1.sav", "/.save.dat." + dead + ".tmp", "/notes.tmp"};
  for (const std::string& n : gone) std::ofstream(save + n) << std::string(4096, 'x');
  for (const std::string& n : kept) std::ofstream(save + n) << "keep";
  tools::GameSpec spec;
  tools::GameRoom room;
  room.name = "rm";
  room.creation = Asm(Print("started ", N(1)) + kGameEnd + "exit.i\n");
  spec.rooms = {room};
  const e2e::RunResult r = box.Run(box.Build(spec));
  EXPECT_TRUE(e2e::ExitedWith(r, 0)) << r.Describe();
  for (const std::string& n : gone) EXPECT_FALSE(std::filesystem::exists(save + n)) << n;
  for (const std::string& n : kept) EXPECT_TRUE(std::filesystem::exists(save + n)) << n;
}

// The temporary folder of a runner killed by a signal stays until the next start, which removes
// it; that run removes its own at its end.
TEST(EndToEndFile, TempFolderOfAKilledRunRemovedAtTheNextStart) {
  e2e::Sandbox box;
  tools::GameSpec spec;
  tools::GameRoom room;
  room.name = "rm";
  room.creation = Asm(Print("temp ", "push.v builtin.temp_directory\n") + "exit.i\n");  // and plays on
  spec.rooms = {room};
  const std::string file = box.Build(spec);
  ASSERT_FALSE(file.empty());
  std::string temp;
  e2e::Sandbox::Options options;
  options.limit_seconds = 120;
  options.watch = [&](pid_t pid, const std::string& out) {
    const size_t at = out.find("temp ");
    const size_t end = at == std::string::npos ? at : out.find('\n', at);
    if (end == std::string::npos || !temp.empty()) return;
    temp = out.substr(at + 5, end - at - 5);
    ::kill(pid, SIGKILL);
  };
  const e2e::RunResult killed = box.RunProgram(e2e::RunnerPath(), {"-game", file, "-noaudio", "-noerrors"}, options);
  EXPECT_EQ(killed.signal, SIGKILL) << killed.Describe();
  ASSERT_EQ(temp.rfind(box.TempRoot() + "/", 0), 0u) << temp;
  ASSERT_TRUE(std::filesystem::is_directory(temp));

  tools::GameSpec quick;
  quick.rooms = {room};
  quick.rooms[0].creation = Asm(Print("temp ", "push.v builtin.temp_directory\n") + kGameEnd + "exit.i\n");
  const e2e::RunResult next = box.Run(box.Build(quick));
  EXPECT_TRUE(e2e::ExitedWith(next, 0)) << next.Describe();
  EXPECT_FALSE(std::filesystem::exists(temp)) << temp;
  // Its own (which may take the same name again) went at its end.
  const std::vector<std::string> own = next.LinesWith("temp ");
  ASSERT_EQ(own.size(), 1u) << next.Describe();
  EXPECT_FALSE(std::filesystem::exists(own[0].substr(5))) << own[0];
}

// Without /proc the runner finds its folder from the path it was started by: program_directory
// names it, and with no -game the current folder's data.win is not played. Started through a
// descriptor (a path /proc would resolve), it finds no folder, says so and plays nothing.
TEST(EndToEndFile, WithoutProcTheProgramFolderIsStillTheRunners) {
  std::string skip;
  const e2e::Sandbox::Options probe = Confined(kConfinements[1], &skip);
  if (!skip.empty()) GTEST_SKIP() << skip;
  e2e::Sandbox box;
  tools::GameSpec spec;
  tools::GameRoom room;
  room.name = "rm";
  room.creation = Asm(Print("program_directory=", "push.v builtin.program_directory\n") + kGameEnd + "exit.i\n");
  spec.rooms = {room};
  const std::string file = box.Build(spec);
  ASSERT_FALSE(file.empty());
  const std::string cwd = box.path() + "/cwd";
  std::filesystem::create_directories(cwd);
  std::filesystem::copy_file(file, cwd + "/data.win");
  e2e::Sandbox::Options options = probe;
  options.in_child = [cwd] { return HideProc() && ::chdir(cwd.c_str()) == 0; };
  const std::string folder = std::filesystem::canonical(e2e::RunnerPath()).parent_path().string() + "/";
  // The sanitizers' own failures without /proc aside, no fault report.
  auto noFault = [](const e2e::RunResult& r) {
    return r.err.find("ERROR: AddressSanitizer") == std::string::npos && r.err.find("runtime error:") == std::string::npos;
  };

  const e2e::RunResult given = box.RunProgram(e2e::RunnerPath(), {"-game", file, "-noaudio", "-noerrors"}, options);
  EXPECT_TRUE(EndedWell(given, kConfinements[1])) << given.Describe();
  EXPECT_TRUE(given.Has("program_directory=" + folder + "\n")) << given.Describe();
  const e2e::RunResult none = box.RunProgram(e2e::RunnerPath(), {"-noaudio", "-noerrors"}, options);
  EXPECT_FALSE(none.Has("program_directory=")) << none.Describe();
  EXPECT_TRUE(noFault(none)) << none.Describe();

  const std::string byDescriptor = "import os, sys\nos.execve(os.open(sys.argv[1], os.O_RDONLY), sys.argv[1:], os.environ)";
  const e2e::RunResult lost = box.RunProgram("/usr/bin/python3", {"-c", byDescriptor, e2e::RunnerPath(), "-noaudio", "-noerrors"}, options);
  EXPECT_FALSE(lost.Has("program_directory=")) << lost.Describe();
  EXPECT_TRUE(lost.Has("The program's folder could not be found")) << lost.Describe();
  EXPECT_TRUE(noFault(lost)) << lost.Describe();
  const e2e::RunResult lostGiven =
      box.RunProgram("/usr/bin/python3", {"-c", byDescriptor, e2e::RunnerPath(), "-game", file, "-noaudio", "-noerrors"}, options);
  EXPECT_TRUE(lostGiven.Has("program_directory=\n")) << lostGiven.Describe();
  EXPECT_TRUE(noFault(lostGiven)) << lostGiven.Describe();
}

// The four saves a game sees fail on a file system that takes no more: a buffer_save, an INI and
// a text file of 200 KB each and a saved game holding that text; a small buffer_save beside them.
std::string BuildSaveFailureGame(e2e::Sandbox& box) {
  const std::string big = F("string_repeat", {S("0123456789"), N(20000)});
  std::string code = big + "pop.v.v global.big\n";
  code += Set("c", F("buffer_create", {N(1), N(1), N(1)}));  // a grow buffer holding the big text
  code += Do(F("buffer_write", {V("c"), N(11), "push.v global.big\n"}));
  code += Print("buffer_save big ", F("buffer_save", {V("c"), S("big.bin")}));
  code += Set("d", F("buffer_create", {N(4), N(0), N(1)}));
  code += Print("buffer_save small ", F("buffer_save", {V("d"), S("small.bin")}));
  code += Do(F("ini_open", {S("big.ini")})) + Do(F("ini_write_string", {S("s"), S("k"), "push.v global.big\n"}));
  code += Do(F("ini_close", {}));
  code += Set("f", F("file_text_open_write", {S("big.txt")}));
  code += Print("open ", V("f"));
  code += V("f") + N(0) + "set.ge.v.v\nbf skip\n";
  code += Do(F("file_text_write_string", {V("f"), "push.v global.big\n"}));
  code += Print("close ", F("file_text_close", {V("f")}));
  code += "skip:\n" + Do(F("game_save", {S("big.sav")}));
  code += kGameEnd + "exit.i\n";
  tools::GameSpec spec;
  tools::GameRoom room;
  room.name = "rm";
  room.creation = Asm(code);
  spec.rooms = {room};
  return box.Build(spec);
}

// Runs the game through `sh -c script` (the script ends by exec-ing its arguments: the runner)
// and checks what the game saw: every big write failed with `reason`, the old saved game whole.
void CheckSaveFailures(e2e::Sandbox& box, const std::string& script, const std::string& reason, bool readOnly) {
  const std::string save = box.path() + "/xdg1/game";
  const std::string file = BuildSaveFailureGame(box);
  ASSERT_FALSE(file.empty());
  const e2e::RunResult r =
      box.RunProgram("/bin/sh", {"-c", script, e2e::RunnerPath(), "-game", file, "-noaudio", "-noerrors"});
  if (r.exit_code == 97) GTEST_SKIP() << "the file system cannot be set up here: " << r.err;
  EXPECT_TRUE(e2e::ExitedWith(r, 0)) << r.Describe();
  std::vector<std::string> lines = {"buffer_save big 0\n",
                                    "WARNING: Buffer save failed, big.bin could not be written: " + reason + "\n",
                                    "WARNING: INI save failed, big.ini could not be written: " + reason + "\n",
                                    "WARNING: Game save failed, big.sav could not be written: " + reason + "\n"};
  if (readOnly) {
    lines.insert(lines.end(), {"buffer_save small 0\n", "open -1\n", "ERROR!!! :: Failed to open file: " + save + "/big.txt\n"});
  } else {
    lines.insert(lines.end(), {"buffer_save small 0\n", "open 1\n", "close 0\n",
                               "WARNING: File save failed, " + save + "/big.txt could not be written: " + reason + "\n"});
  }
  for (const std::string& line : lines) EXPECT_TRUE(r.Has(line)) << line << r.Describe();
}

// Under a file-size limit (SIGXFSZ ignored, so writes past it fail with EFBIG as they would with
// ENOSPC on a full disk); no privilege needed.
TEST(EndToEndFile, FailedSavesAreSeenByTheGame) {
  e2e::Sandbox box;
  const std::string save = box.path() + "/xdg1/game";
  std::filesystem::create_directories(save);
  std::ofstream(save + "/big.sav") << "old";
  // 16 blocks of 512 bytes: far below each big write, far above what the runner writes itself.
  CheckSaveFailures(box, "trap '' XFSZ; ulimit -f 16 || exit 97; exec \"$0\" \"$@\"", std::strerror(EFBIG), false);
  std::ifstream in(save + "/big.sav");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
  EXPECT_FALSE(std::filesystem::exists(save + "/big.bin"));
  EXPECT_TRUE(std::filesystem::exists(save + "/small.bin"));
  for (const auto& e : std::filesystem::directory_iterator(save))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

// A full and a read-only tmpfs over the save area, in a mount namespace of the run's own (gone
// with it); skipped where mounting is not allowed.
TEST(EndToEndFile, SavesOnAFullOrReadOnlyTmpfsAreSeenByTheGame) {
  for (const bool readOnly : {false, true}) {
    e2e::Sandbox box;
    const std::string save = box.path() + "/xdg1/game";
    std::filesystem::create_directories(save);
    const std::string mount = "mount -t tmpfs -o size=64k tmpfs '" + save + "' && printf old > '" + save + "/big.sav'" +
                              (readOnly ? " && mount -o remount,ro '" + save + "'" : std::string()) + " || exit 97";
    const std::string script = "unshare -m true 2>/dev/null || exit 97; exec unshare -m --propagation private sh -c \"" +
                               mount + "; exec \\\"\\$0\\\" \\\"\\$@\\\"\" \"$0\" \"$@\"";
    CheckSaveFailures(box, script, std::strerror(readOnly ? EROFS : ENOSPC), readOnly);
    if (IsSkipped()) return;
  }
}

}  // namespace
