// Real file servers on 127.0.0.1 (or in a network namespace of their own),
// each reached through its FUSE client: smbd + smbnetfs, apache2 mod_dav +
// rclone (and davfs2, to show why it is unsafe), glusterd + glusterfs,
// rclone serve sftp + rclone mount, sshd + sshfs. The start and stop of each
// is tests/servers/server.sh; every test has its own server, directory and
// ports, so the tests run in parallel.
#include <fstream>

#include <gtest/gtest.h>

#include "support/e2e_support.h"
#include "support/fault_mount.h"

namespace {

using namespace e2e;

constexpr int kSkip = 77;  // server.sh: a package is missing
constexpr unsigned long kMiB = 1024 * 1024;

std::string helper() { return std::string(VANTOR_SOURCE_DIR) + "/tests/servers/server.sh"; }

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// One server and its client mount, started in the constructor and stopped
// (every process, every mount) in the destructor.
class RealServer {
 public:
  RealServer(const TempDir& dir, std::string name, const std::string& store = "",
             const std::string& env = "")
      : dir_(dir.path()), name_(std::move(name)), env_(env) {
    if (!store.empty()) env_ += " STORE=" + store;
    code_ = run("start", &output_, 90s);
    if (code_ == 0) target_ = trimmed(read_whole_file(dir / "target"));
    store_ = store.empty() ? dir / "store" : store;
  }
  ~RealServer() { run("stop", nullptr, 90s); }
  RealServer(const RealServer&) = delete;
  RealServer& operator=(const RealServer&) = delete;

  int code() const { return code_; }
  const std::string& output() const { return output_; }
  const std::string& target() const { return target_; }
  const std::string& store() const { return store_; }

  // Bytes the server has read of M1 from its storage, by its own records.
  long reads() const {
    std::string out;
    if (run("reads", &out, 30s) != 0) return -1;
    return std::atol(out.c_str());
  }
  std::string pids() const {
    std::string out;
    run("pids", &out, 10s);
    return trimmed(out);
  }
  int signal(const std::string& sig) const { return run("signal", nullptr, 10s, sig); }
  int down() const { return run("down", nullptr, 60s); }
  int up(std::string* out) const { return run("up", out, 60s); }

 private:
  int run(const std::string& command, std::string* out, std::chrono::milliseconds limit,
          const std::string& extra = "") const {
    return shell(dir_,
                 env_ + " " + helper() + " " + command + " " + name_ + " " + dir_ + " " + extra,
                 limit, out);
  }

  std::string dir_;
  std::string name_;
  std::string env_;
  std::string target_;
  std::string store_;
  std::string output_;
  int code_ = -1;
};

#define START_SERVER(server, ...)                                       \
  RealServer server(__VA_ARGS__);                                       \
  if (server.code() == kSkip) GTEST_SKIP() << trimmed(server.output()); \
  ASSERT_EQ(server.code(), 0) << server.output()

// Waits until a small file written through the mount at `target` reads back.
bool wait_served(const std::string& dir, const std::string& target,
                 std::chrono::milliseconds limit) {
  const std::string probe = target + "/.vantor-ready";
  const auto deadline = std::chrono::steady_clock::now() + limit;
  do {
    std::string out;
    if (shell(dir, "printf ready >'" + probe + "' && cat '" + probe + "' && rm -f '" + probe + "'",
              20s, &out) == 0 &&
        out == "ready")
      return true;
    std::this_thread::sleep_for(200ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

// What each client does when its server dies or freezes in the middle of the
// write pass of a 16 MiB copy: the message that ends the run (the
// destination's path follows it), and the longest wait for it after a freeze.
// rclone hands writes to a background upload, so when all of the file was
// handed over before the server stopped, the failure shows at the compare's
// open instead of at a write.
struct Behaviour {
  const char* name;
  const char* killed;  // pattern of the message after SIGKILL
  const char* frozen;  // pattern of the message after SIGSTOP
  int frozen_seconds;  // the client's timeout as set by server.sh, and some slack
};

constexpr const char* kWriteError = "ERROR: destination file write error - ";
constexpr const char* kWriteOrOpenError = "ERROR: destination file (write|open) error - ";

const Behaviour kServers[] = {
    {"samba", kWriteError, kWriteError, 14},   {"webdav", kWriteOrOpenError, kWriteOrOpenError, 14},
    {"gluster", kWriteError, kWriteError, 14}, {"sftp", kWriteOrOpenError, kWriteOrOpenError, 14},
    {"sshfs", kWriteError, kWriteError, 14},
};

// A path as a regular expression that matches only itself.
std::string literal(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

// The run's output holds the message `pattern` for the file at `target`.
bool reports(const std::string& out, const char* pattern, const std::string& target) {
  // Every failed system call names its reason in parentheses.
  return std::regex_search(
      out, std::regex(std::string(pattern) + literal(target) + "/M1 \\([^)\n]+\\)\n"));
}

class Server : public ::testing::TestWithParam<Behaviour> {};

void PrintTo(const Behaviour& b, std::ostream* os) { *os << b.name; }

std::string param_name(const ::testing::TestParamInfo<Behaviour>& info) { return info.param.name; }

// The bytes a process has written so far (all files and the console).
unsigned long long written_by(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  unsigned long long value = 0;
  while (in >> key >> value) {
    if (key == "wchar:") return value;
  }
  return 0;
}

// Starts a 16 MiB copy in 4 KiB blocks to the server and returns once the
// write pass has moved 1 MiB.
void start_long_copy(Child& run, const std::string& target) {
  ASSERT_TRUE(run.wait_for_output("> " + field15(target), 60s)) << run.out();
  const unsigned long long at_start = written_by(run.pid());
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (written_by(run.pid()) < at_start + kMiB) {
    ASSERT_FALSE(run.finished()) << "the copy ended before the server was stopped\n" << run.out();
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << run.out();
    std::this_thread::sleep_for(2ms);
  }
}

// Copies with -b 16k..20k and with the default buffers pass, and every
// verifying read and every read-back reached the server's storage.
TEST_P(Server, PassesWithLargeAndDefaultBuffers) {
  REQUIRE_FUSE();
  TempDir dir;
  START_SERVER(server, dir, GetParam().name);
  const std::string t = server.target();

  Result r = run(dir.path(), words("M1 -t " + t + " -s 1024k -b 16k..20k -n 3 -v"), 120s);
  ASSERT_FALSE(r.timed_out) << r.out;
  EXPECT_EQ(r.code, 0) << r.out;
  std::regex line("[<>] " + field15(t) +
                  "  1048576 bytes BufSize(1[6-9][0-9]{3}|20[0-4][0-9]{2}) .*PASS");
  EXPECT_EQ(count_matches(r.out, line), 6) << r.out;
  EXPECT_TRUE(read_whole_file(server.store() + "/M1") == read_whole_file(dir / "M1"))
      << "the stored copy differs";
  EXPECT_GE(server.reads(), static_cast<long>(6 * kMiB))
      << "3 compares and 3 read-backs of 1 MiB each must have been served from the storage";

  // Default buffers are drawn from 1..1024 bytes; every write is synchronous
  // (a few ms on a server), so files stay within 16 KiB to bound the run.
  r = run(dir.path(), words("M1 -t " + t + " -r 1..16k -n 3 -v"), 240s);
  ASSERT_FALSE(r.timed_out) << r.out;
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(count_matches(r.out, console_copy_line()), 6) << r.out;
  EXPECT_TRUE(read_whole_file(server.store() + "/M1") == read_whole_file(dir / "M1"))
      << "the stored copy differs";
}

// The server's storage returns a flipped byte in the middle of the file: the
// compare of the write pass must fail on this destination, with the bytes
// the server read during that one compare reaching the bad chunk.
TEST_P(Server, VerdictComesFromTheServersStorage) {
  REQUIRE_FUSE();
  TempDir dir;
  faultfs::FaultMount storage(dir.path(), faultfs::FaultOptions("read-flip"), "_store");
  ASSERT_TRUE(storage.ok()) << storage.error();
  START_SERVER(server, dir, GetParam().name, storage.mount_path());
  const std::string t = server.target();

  Result r = run(dir.path(), words("M1 -t " + t + " -s 1024k -b 20k..20k -n 1 -v"), 120s);
  ASSERT_FALSE(r.timed_out) << r.out;
  EXPECT_EQ(r.code, 1) << r.out;
  std::regex broken("> " + field15(t) + "  1048576 bytes BufSize20480 .*Compare\\.\\.\\*");
  EXPECT_EQ(count_matches(r.out, broken), 1) << r.out;
  EXPECT_EQ(r.out.find("PASS"), std::string::npos) << r.out;
  const std::string log = read_whole_file(dir / "vantor.log");
  EXPECT_NE(log.find("* ERROR: source and dest files are different - \r\n*        source - M1\r\n"
                     "*        dest   - " +
                     t + "/M1\r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Destination: " + t + "\r\n"), std::string::npos) << log;
  // The server stored the file right; only reading its storage shows the fault.
  EXPECT_TRUE(read_whole_file(storage.backing_path() + "/M1") == read_whole_file(dir / "M1"))
      << "the stored copy differs";
  // The compare reads 20 KiB chunks; the middle byte is in the 26th.
  EXPECT_GE(server.reads(), 26 * 20480L) << "the compare was not served by the server";
}

// SIGKILL to the server in the middle of a copy: the destination's error,
// exit code 1, and no PASS for the copy that did not finish.
TEST_P(Server, KilledServerFailsTheCopy) {
  REQUIRE_FUSE();
  TempDir dir;
  START_SERVER(server, dir, GetParam().name);
  const std::string t = server.target();
  Child run(dir.path(), words("M1 -t " + t + " -s 16384k -b 4k..4k -n 1 -v"));
  start_long_copy(run, t);
  if (HasFatalFailure()) return;
  ASSERT_EQ(server.signal("KILL"), 0);
  ASSERT_TRUE(run.wait(60s)) << run.out();
  EXPECT_EQ(run.exit_code(), 1) << run.out();
  EXPECT_TRUE(reports(run.out(), GetParam().killed, t)) << run.out();
  EXPECT_EQ(run.out().find("PASS"), std::string::npos) << run.out();
}

// SIGSTOP to the server in the middle of a copy: the client gives up within
// its timeout, the run ends with the destination's error, nothing hangs.
TEST_P(Server, FrozenServerFailsWithinTheClientsTimeout) {
  REQUIRE_FUSE();
  TempDir dir;
  START_SERVER(server, dir, GetParam().name);
  const std::string t = server.target();
  Child run(dir.path(), words("M1 -t " + t + " -s 16384k -b 4k..4k -n 1 -v"));
  start_long_copy(run, t);
  if (HasFatalFailure()) return;
  ASSERT_EQ(server.signal("STOP"), 0);
  const auto frozen_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(run.wait(std::chrono::seconds(GetParam().frozen_seconds + 30))) << run.out();
  const double waited =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - frozen_at).count();
  EXPECT_LE(waited, GetParam().frozen_seconds) << run.out();
  EXPECT_EQ(run.exit_code(), 1) << run.out();
  EXPECT_TRUE(reports(run.out(), GetParam().frozen, t)) << run.out();
  EXPECT_EQ(run.out().find("PASS"), std::string::npos) << run.out();
}

// An options file: a test on the server, then a local test during which the
// server is killed and started again, then a test on the server, which the
// client must carry to the new server.
TEST_P(Server, RestartedServerIsPickedUpByTheNextCommand) {
  REQUIRE_FUSE();
  TempDir dir;
  START_SERVER(server, dir, GetParam().name);
  const std::string t = server.target();
  const std::string local = dir / "local";
  fs::create_directory(local);
  write_file(dir / "cmds", "-t " + t +
                               " -s 64k -n 1 -v\n"
                               "-t " +
                               local +
                               " -s 1k -n 1 -z 4 -v\n"
                               "-t " +
                               t + " -s 1024k -b 16k..20k -n 1 -v\n");
  Child run(dir.path(), {"M1", "-o", "cmds"});
  ASSERT_TRUE(run.wait_for_output("> " + field15(local), 60s)) << run.out();
  // The local command is held until the new server serves through the mount.
  run.signal(SIGSTOP);
  const std::string before = server.pids();
  ASSERT_EQ(server.signal("KILL"), 0);
  ASSERT_EQ(server.down(), 0);
  std::string restart;
  ASSERT_EQ(server.up(&restart), 0) << restart;
  EXPECT_NE(server.pids(), before);
  EXPECT_TRUE(wait_served(dir.path(), t, 90s)) << "the client never reached the new server";
  run.signal(SIGCONT);
  ASSERT_EQ(count_substrings(run.out(), "> " + field15(t)), 1) << run.out();
  ASSERT_TRUE(run.wait(120s)) << run.out();
  EXPECT_EQ(run.exit_code(), 0) << run.out();
  std::regex line("[<>] " + field15(t) + " +[0-9]+ bytes .*PASS");
  EXPECT_EQ(count_matches(run.out(), line), 4) << run.out();
  EXPECT_TRUE(read_whole_file(server.store() + "/M1") == read_whole_file(dir / "M1"))
      << "the stored copy differs";
}

INSTANTIATE_TEST_SUITE_P(Servers, Server, ::testing::ValuesIn(kServers), param_name);

// davfs2 answers the verifying reads from its local cache: the server's
// storage returns a flipped byte, the server sends no GET, and the run
// passes. A PASS through davfs2 says nothing about the server.
TEST(Davfs2, ItsCacheAnswersTheVerifyingReads) {
  REQUIRE_FUSE();
  TempDir dir;
  faultfs::FaultMount storage(dir.path(), faultfs::FaultOptions("read-flip"), "_store");
  ASSERT_TRUE(storage.ok()) << storage.error();
  START_SERVER(server, dir, "davfs", storage.mount_path());
  const std::string t = server.target();
  Result r = run(dir.path(), words("M1 -t " + t + " -s 1024k -b 16k..20k -n 2 -v"), 120s);
  ASSERT_FALSE(r.timed_out) << r.out;
  EXPECT_EQ(r.code, 0) << "davfs2 now reads from the server: this test and the README must change\n"
                       << r.out;
  EXPECT_EQ(count_matches(r.out, console_copy_line()), 4) << r.out;
  EXPECT_EQ(server.reads(), 0) << read_whole_file(dir / "apache/access.log");
  // What the server would have returned:
  EXPECT_TRUE(read_whole_file(storage.mount_path() + "/M1") != read_whole_file(dir / "M1"));
}

// Without drop_weak_etags, davfs2's rewrite of a file is refused by the
// server (412 Precondition Failed) while the writer's close() succeeds: the
// copy of the second cycle is reported written and the server keeps the first
// cycle's file. What the compare then sees depends on davfs2's timing: its
// cached new file (a false PASS), or nothing once davfs2 has moved the file
// to its lost+found (an open error). apache2 gives a weak ETag only to a file
// changed within the last second, so the files are small and the rewrite
// follows at once.
TEST(Davfs2, WithoutDropWeakEtagsARewriteIsRefusedWhileCloseSucceeds) {
  REQUIRE_FUSE();
  TempDir dir;
  START_SERVER(server, dir, "davfs", "", "DAVFS_DROP_WEAK_ETAGS=0");
  const std::string t = server.target();
  Result r = run(dir.path(), words("M1 -t " + t + " -s 4k -b 4k..4k -n 1 -N 2 -v"), 120s);
  ASSERT_FALSE(r.timed_out) << r.out;
  const std::string access = read_whole_file(dir / "apache/access.log");
  if (access.find("PUT /store/M1 412 ") == std::string::npos)
    GTEST_SKIP() << "the rewrite came more than a second after the first write (a strong ETag):\n"
                 << access;
  EXPECT_TRUE(read_whole_file(server.store() + "/M1") != read_whole_file(dir / "M1"))
      << "the server holds the first cycle's file, not the second's";
  std::vector<std::string> writes;
  for (const std::string& l : lines_of(r.out))
    if (l.starts_with("> " + field15(t))) writes.push_back(l);
  ASSERT_EQ(writes.size(), 2u) << r.out;
  std::regex written("> " + field15(t) +
                     "     4096 bytes BufSize 4096 .*Compare\\.\\.(PASS|"
                     "ERROR: destination file open error - " +
                     literal(t) + "/M1 \\([^)]+\\))");
  EXPECT_TRUE(std::regex_match(writes[1], written)) << r.out;
  EXPECT_EQ(r.code, writes[1].ends_with("PASS") ? 0 : 1) << r.out;  // 0: the false PASS
}

}  // namespace
