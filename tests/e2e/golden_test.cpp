// Real runs whose log and console must stay byte for byte what the golden
// files under tests/data/golden/ hold. Nothing is masked; what would vary is
// held still instead:
//   - the seed: golden_run_testprog fixes the system random draw (no switch or
//     variable of vantor reaches that hook), so bytes, sizes and blocks repeat;
//   - the clock: libfaketime starts it at 2026-03-01 09:00:00 (TZ=UTC) and
//     steps it 10 ms on every read, so times of day, durations and rates
//     repeat and are not zero (a change in how often the program reads the
//     clock therefore moves the rates);
//   - the paths: every case runs on a fresh tmpfs mounted on /srv in a mount
//     namespace of the test's own (cwd /srv/run, destinations /srv/...).
// Regenerate only for a deliberate change of the output, and review the diff:
//   VANTOR_GOLDEN_UPDATE=1 build/tests/e2e/e2e_tests --gtest_filter='Golden.*'
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <functional>
#include <memory>

#include "support/e2e_support.h"
#include "support/fault_mount.h"
#include "support/read_file.h"

namespace {

using namespace e2e;
using testsupport::read_whole_file;

constexpr const char* SEED = "0x5eed2026";
constexpr const char* CLOCK = "@2026-03-01 09:00:00 i0.01";

struct Case {
  const char* name;
  const char* fault;  // the fault file system's mode on /srv/mnt, or nullptr
  const char* args;
  int code;
};

// A range of sizes and block sizes, several destinations, two real faults,
// an options file and a refused destination.
constexpr Case CASES[] = {
    {"two_destinations", nullptr,
     "G1 -t /srv/d1 /srv/backup--2 -s 8k -b 512..4k -n 2 -v -C golden run", 0},
    {"sizes_cycles", nullptr,
     "G2 -t /srv/d1,/srv/a--long--destination--name -r 1..100k -b 1..2k -n 3 -N 2 -v", 0},
    {"large_blocks", nullptr, "G3 -t /srv/d1 -s 3m -i 1m -b 256k..1m -n 2", 0},
    {"pattern", nullptr, "G4 -t /srv/d1 -p Vantor test pattern -s 5000 -b 100..700 -n 1 -v", 0},
    {"flip_fail", "flip", "G5 -t /srv/mnt /srv/d1 -s 64k -b 8k..20k -n 2 -v", 1},
    {"write_eio_continue", "write-eio", "G6 -t /srv/mnt /srv/d1 -s 16k -b 1k..4k -n 2 -c -v", 1},
    {"options_file", nullptr, "G7 -o /srv/run/options.txt", 0},
    {"refused_destination", nullptr, "G8 -t /srv/none -s 1k -n 1 -v", 1},
};

constexpr const char* OPTIONS_FILE =
    "* two commands, the second continued on a second line\n"
    "-t /srv/d1 -s 2k -b 64..512 -n 2 -v\n"
    "-t /srv/d1 /srv/backup--2 -r 100..9000 +\n"
    "   -n 2 -l second.log -C next\n";

constexpr const char* PANEL_ARGS = "G9 -t /srv/d1 /srv/backup--2 -s 8k -b 512..4k -n 2 -C panel";

std::string golden_dir() { return std::string(VANTOR_SOURCE_DIR) + "/tests/data/golden"; }

std::string program() { return std::string(VANTOR_BIN_DIR) + "/golden_run_testprog"; }

// A fresh tmpfs on /srv with the run folder and the destinations; "" or what failed.
std::string fresh_srv() {
  if (::mount("tmpfs", "/srv", "tmpfs", MS_NOSUID | MS_NODEV, "size=64m,mode=0755") != 0)
    return "mount -t tmpfs /srv: " + std::string(std::strerror(errno));
  for (const char* d : {"/srv/run", "/srv/d1", "/srv/backup-2", "/srv/a-long-destination-name"})
    ::mkdir(d, 0755);
  write_file("/srv/run/options.txt", OPTIONS_FILE);
  return "";
}

// One case; its console (stdout, then stderr), log(s) and exit code go to `out`.
// Returns what went wrong in the set-up, or "".
std::string run_case(const Case& c, const std::string& out) {
  std::string problem = fresh_srv();
  if (!problem.empty()) return problem;
  {
    std::unique_ptr<faultfs::FaultMount> fault;
    if (c.fault != nullptr) {
      // The fault hits the test file only, and only after the precheck's probe.
      std::string machine(c.args, std::strchr(c.args, ' '));
      fault = std::make_unique<faultfs::FaultMount>(
          "/srv", faultfs::FaultOptions(c.fault).with_name(machine).with_after_delete());
      if (!fault->ok()) problem = fault->error();
    }
    if (problem.empty()) {
      std::vector<std::string> args = {"-f", CLOCK, program(), SEED};
      for (const std::string& w : words(c.args)) args.push_back(w);
      Child child("/srv/run", args, "run", "/usr/bin/faketime");
      if (!child.wait(120s)) problem = "timed out";
      const std::string base = out + "/" + c.name;
      write_file(base + ".console", child.out() + child.err());
      write_file(base + ".log", read_whole_file("/srv/run/vantor.log"));
      if (exists("/srv/run/second.log"))
        write_file(base + ".second.log", read_whole_file("/srv/run/second.log"));
      write_file(base + ".code", std::to_string(child.exit_code()));
    }
  }
  ::umount2("/srv", MNT_DETACH);
  return problem;
}

// A seeded run on a terminal of 80 x 25 (a private tmux server); the pane as
// it stands at the end, colours included, goes to out/panel.screen. The shell
// sets the pane's title after the run: the terminal has then taken every byte.
std::string run_panel(const std::string& out) {
  std::string problem = fresh_srv();
  if (!problem.empty()) return problem;
  const std::string tmux = "tmux -L vgolden-" + std::to_string(::getpid()) + " -f /dev/null ";
  write_file("/srv/run/run.sh", "cd /srv/run\nfaketime -f '" + std::string(CLOCK) + "' " +
                                    program() + " " + SEED + " " + PANEL_ARGS +
                                    "\nprintf '\\033]2;finished-%d\\033\\\\' $?\nsleep 60\n");
  if (shell("/srv/run",
            tmux + "start-server \\; set -g status off \\; set -g default-shell /bin/sh \\; "
                   "new-session -d -x 80 -y 25 -s v 'sh /srv/run/run.sh'") != 0)
    problem = "tmux did not start";
  std::string title;
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (problem.empty() && !title.starts_with("finished")) {
    if (std::chrono::steady_clock::now() > until) problem = "the panel run did not finish";
    std::this_thread::sleep_for(20ms);
    shell("/srv/run", tmux + "display -p -t v '#{pane_title}'", 10s, &title);
  }
  std::string screen;
  if (problem.empty()) shell("/srv/run", tmux + "capture-pane -p -e -J -t v", 10s, &screen);
  write_file(out + "/panel.screen", screen);
  write_file(out + "/panel.code", title.substr(title.find('-') + 1, 1));
  shell("/srv/run", tmux + "kill-server");
  ::umount2("/srv", MNT_DETACH);
  return problem;
}

// `body` in a child process with a mount namespace of its own, so that /srv
// is private to it and gone with it; returns what went wrong, or "".
std::string in_own_namespace(const std::string& out, const std::function<std::string()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::string problem;
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      problem = "a mount namespace: " + std::string(std::strerror(errno));
    ::setenv("TZ", "UTC", 1);
    // The sanitizers' runtime must come first; faketime's library is preloaded before it.
    ::setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
    if (problem.empty()) problem = body();
    write_file(out + "/problem", problem);
    ::_exit(0);
  }
  if (pid < 0) return "fork failed";
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) return "the case runner died";
  return read_whole_file(out + "/problem");
}

// out/<file> against its golden file (written first under VANTOR_GOLDEN_UPDATE).
void expect_golden(const TempDir& out, const std::string& file) {
  const std::string golden = golden_dir() + "/" + file;
  if (std::getenv("VANTOR_GOLDEN_UPDATE") != nullptr)
    fs::copy_file(out / file, golden, fs::copy_options::overwrite_existing);
  const bool same = exists(golden) && read_whole_file(out / file) == read_whole_file(golden);
  std::string diff;
  if (!same) shell(out.path(), "diff -u " + golden + " " + (out / file), 10s, &diff);
  EXPECT_TRUE(same) << file << " differs from its golden file:\n" << diff;
}

class Golden : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_FUSE();
    if (!exists("/usr/bin/faketime")) GTEST_SKIP() << "faketime is not installed";
    if (!fs::is_directory("/srv")) GTEST_SKIP() << "no /srv to mount a tmpfs on";
  }
  TempDir out;
};

TEST_F(Golden, LogAndConsoleAreByteForByteTheGoldenFiles) {
  ASSERT_EQ(in_own_namespace(out.path(),
                             [&] {
                               for (const Case& c : CASES) {
                                 const std::string problem = run_case(c, out.path());
                                 if (!problem.empty()) return std::string(c.name) + ": " + problem;
                               }
                               return std::string();
                             }),
            "");
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_whole_file(out / (std::string(c.name) + ".code")), std::to_string(c.code));
    for (const char* kind : {".console", ".log", ".second.log"}) {
      const std::string file = std::string(c.name) + kind;
      if (kind == std::string(".second.log") && !exists(out / file)) continue;
      expect_golden(out, file);
    }
  }
}

// The panel is painted by a thread of its own, but its last paint shows the
// state the run ended in, which the seed and the clock fix.
TEST_F(Golden, PanelAtTheEndIsTheGoldenScreen) {
  if (std::system("tmux -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  ASSERT_EQ(in_own_namespace(out.path(), [&] { return run_panel(out.path()); }), "");
  EXPECT_EQ(read_whole_file(out / "panel.code"), "0");
  expect_golden(out, "panel.screen");
}

}  // namespace
