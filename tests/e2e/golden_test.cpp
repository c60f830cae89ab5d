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

std::string golden_dir() { return std::string(VANTOR_SOURCE_DIR) + "/tests/data/golden"; }

// One case on a fresh tmpfs on /srv; its console (stdout, stderr), log(s)
// and exit code go to `out`. Returns what went wrong in the set-up, or "".
std::string run_case(const Case& c, const std::string& out) {
  if (::mount("tmpfs", "/srv", "tmpfs", MS_NOSUID | MS_NODEV, "size=64m,mode=0755") != 0)
    return "mount -t tmpfs /srv: " + std::string(std::strerror(errno));
  for (const char* d : {"/srv/run", "/srv/d1", "/srv/backup-2", "/srv/a-long-destination-name"})
    ::mkdir(d, 0755);
  write_file("/srv/run/options.txt", OPTIONS_FILE);
  std::string problem;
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
      std::vector<std::string> args = {"-f", CLOCK,
                                       std::string(VANTOR_BIN_DIR) + "/golden_run_testprog", SEED};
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

// All cases in a child process with a mount namespace of its own, so that
// /srv is private to it and gone with it.
std::string run_all(const std::string& out) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::string problem;
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      problem = "a mount namespace: " + std::string(std::strerror(errno));
    ::setenv("TZ", "UTC", 1);
    // The sanitizers' runtime must come first; faketime's library is preloaded before it.
    ::setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
    for (const Case& c : CASES) {
      if (!problem.empty()) break;
      problem = run_case(c, out);
      if (!problem.empty()) problem = std::string(c.name) + ": " + problem;
    }
    write_file(out + "/problem", problem);
    ::_exit(0);
  }
  if (pid < 0) return "fork failed";
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) return "the case runner died";
  return read_whole_file(out + "/problem");
}

TEST(Golden, LogAndConsoleAreByteForByteTheGoldenFiles) {
  REQUIRE_FUSE();
  if (!exists("/usr/bin/faketime")) GTEST_SKIP() << "faketime is not installed";
  if (!fs::is_directory("/srv")) GTEST_SKIP() << "no /srv to mount a tmpfs on";
  TempDir dir;
  ASSERT_EQ(run_all(dir.path()), "");
  const bool update = std::getenv("VANTOR_GOLDEN_UPDATE") != nullptr;
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_whole_file(dir / (std::string(c.name) + ".code")), std::to_string(c.code));
    for (const char* kind : {".console", ".log", ".second.log"}) {
      const std::string file = std::string(c.name) + kind;
      if (!exists(dir / file)) continue;
      const std::string golden = golden_dir() + "/" + file;
      if (update) fs::copy_file(dir / file, golden, fs::copy_options::overwrite_existing);
      std::string diff;
      const bool same = read_whole_file(dir / file) == read_whole_file(golden) && exists(golden);
      if (!same) shell(dir.path(), "diff -u " + golden + " " + (dir / file), 10s, &diff);
      EXPECT_TRUE(same) << file << " differs from its golden file:\n" << diff;
    }
  }
}

}  // namespace
