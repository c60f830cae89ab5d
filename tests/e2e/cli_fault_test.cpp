// Real faults under the whole binary: a corrupting file system, a full disk,
// a read-only one, a destination whose writes fail.
#include <gtest/gtest.h>

#include "support/e2e_support.h"
#include "support/fault_mount.h"

namespace {

using namespace e2e;

// A mount that flips a byte of M1's stored copy once the precheck's probe is
// gone, in a fresh folder, with a good destination beside it.
struct FlipScene {
  TempDir dir;
  faultfs::FaultMount fs{dir.path(),
                         faultfs::FaultOptions("flip").with_name("M1").with_after_delete()};
  std::string mnt = fs.mount_path();
  std::string good = dir / "good";
  FlipScene() { std::filesystem::create_directory(good); }
};

// A flipped byte in the stored copy, while the page cache still holds the good
// data, is a failed compare: exit code 1, the difference and the failure report.
TEST(Faults, StoredCorruptionIsReported) {
  REQUIRE_FUSE();
  FlipScene s;
  ASSERT_TRUE(s.fs.ok()) << s.fs.error();
  Result r = run(s.dir.path(), {"M1", "-t", s.mnt, "-s", "64k", "-b", "8k..20k", "-n", "2", "-v"});
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_TRUE(has_line(r.out, "destination      - " + s.mnt + ".....OK! ")) << r.out;
  std::regex broken("> " + field15(s.mnt) + "    65536 bytes BufSize.*Compare\\.\\.\\*");
  EXPECT_EQ(count_matches(r.out, broken), 1) << r.out;
  EXPECT_EQ(r.out.find("PASS"), std::string::npos);

  const std::string log = read_whole_file(s.dir / "vantor.log");
  const std::string difference =
      "*\r\n*\r\n* ERROR: source and dest files are different - \r\n"
      "*        source - M1\r\n"
      "*        dest   - " +
      s.mnt + "/M1\r\n*\r\n*\r\n";
  const std::string report = "Machine ID: M1\r\nUser's Comment: \r\nDestination: " + s.mnt +
                             "\r\nFile transfer size reported by the COPY routine: 65536\r\n";
  std::size_t at = log.find(difference);
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_NE(log.find(report, at), std::string::npos) << log;
  std::regex stat(padded(s.mnt, 20) + " 65536 {11}     .* Kb/sec      0        1\r");
  EXPECT_EQ(count_matches(log, stat), 2) << "after the report and at the end\n" << log;
  EXPECT_TRUE(log.ends_with("END of Vantor"));
  // The stored copy is the corrupted one; the local files are intact.
  const std::string test_file = read_whole_file(s.dir / "M1");
  const std::string stored = read_whole_file(s.fs.backing_path() + "/M1");
  ASSERT_EQ(stored.size(), test_file.size());
  EXPECT_NE(stored, test_file);
}

// With -c the run goes on: the corrupting destination fails every write pass
// and is left out of its read pass; the good one keeps passing.
TEST(Faults, ContinueModeCountsFailuresAndGoesOn) {
  REQUIRE_FUSE();
  FlipScene s;
  ASSERT_TRUE(s.fs.ok()) << s.fs.error();
  Result r = run(s.dir.path(), {"M1", "-t", s.mnt + " " + s.good, "-s", "64k", "-b", "8k..20k",
                                "-n", "3", "-c", "-v"});
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.code, 1) << "a failed compare is a failed run, -c or not\n" << r.out;
  EXPECT_EQ(count_matches(r.out, console_copy_line()), 6) << r.out;
  EXPECT_EQ(count_substrings(r.out, "< " + field15(s.mnt)), 0)
      << "no read pass after a failed write";
  const std::string log = read_whole_file(s.dir / "vantor.log");
  EXPECT_EQ(count_of(log, "* ERROR: source and dest files are different - "), 3);
  EXPECT_EQ(count_of(log, "Destination: " + s.mnt), 3);
  // The last table: 3 failures at the mount, 6 passes at the good destination.
  std::size_t last = log.rfind("<<<<<  VANTOR DESTINATION STATISTIC  >>>>>");
  ASSERT_NE(last, std::string::npos);
  const std::string table = log.substr(last);
  EXPECT_EQ(
      count_matches(table, std::regex(padded(s.mnt, 20) + " 196608 .* Kb/sec      0        3\r")),
      1)
      << table;
  EXPECT_EQ(count_matches(table, std::regex(".{20} 393216 .* Kb/sec      6        0\r")), 1)
      << table;
}

// A copy that comes back wrong fails the read pass's compare: the write pass
// of the next repetition still runs, and with -c the run goes on to its end.
TEST(Faults, CorruptReadBackFailsTheReadPass) {
  REQUIRE_FUSE();
  TempDir dir;
  faultfs::FaultMount fs(dir.path(), faultfs::FaultOptions("flip").with_name("M1.bac"));
  ASSERT_TRUE(fs.ok()) << fs.error();
  const std::string work = fs.mount_path();  // the local side: test file and read-back copy
  const std::string good = dir / "good";
  fs::create_directory(good);
  Result r = run(work, {"M1", "-t", good, "-s", "64k", "-b", "8k..20k", "-n", "2", "-c", "-v"});
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_EQ(count_matches(r.out, std::regex("> " + field15(good) + " .*Compare\\.\\.PASS")), 2)
      << r.out;
  EXPECT_EQ(count_matches(r.out, std::regex("< " + field15(good) + " .*Compare\\.\\.\\*")), 2)
      << r.out;
  const std::string log = read_whole_file(work + "/vantor.log");
  EXPECT_EQ(count_of(log, "*        dest   - M1.bac"), 2) << log;
  std::size_t last = log.rfind("<<<<<  VANTOR DESTINATION STATISTIC  >>>>>");
  ASSERT_NE(last, std::string::npos);
  EXPECT_EQ(count_matches(log.substr(last),
                          std::regex(padded(good, 20) + " 262144 .* Kb/sec      2        2\r")),
            1)
      << log.substr(last);
}

// -S in an options file: the failing command stops the file; without -S the
// next command runs. Either way the process reports the failure.
TEST(Faults, StopSwitchEndsTheOptionsFile) {
  REQUIRE_FUSE();
  FlipScene s;
  ASSERT_TRUE(s.fs.ok()) << s.fs.error();
  for (bool stop : {true, false}) {
    SCOPED_TRACE(stop ? "-S" : "no -S");
    fs::remove(s.dir / "vantor.log");
    write_file(s.dir / "cmds.txt", "* two commands\n-t " + s.mnt + " -s 64k -b 8k..20k -n 1 -v " +
                                       (stop ? "-S " : "") + "-C first\n" + "-t " + s.good +
                                       " -s 4k -n 1 -v -C second\n");
    Result r = run(s.dir.path(), {"M1", "-o", "cmds.txt"});
    ASSERT_FALSE(r.timed_out);
    const std::string log = read_whole_file(s.dir / "vantor.log");
    EXPECT_NE(log.find("*   -- first\r\n"), std::string::npos);
    EXPECT_NE(log.find("* ERROR: source and dest files are different - "), std::string::npos);
    EXPECT_EQ(log.find("*   -- second\r\n") != std::string::npos, !stop) << log;
    EXPECT_EQ(r.code, 1) << r.out;
  }
}

// A destination that fills up, after a good one: the copy's write error, the
// failure report with no byte count (not the good copy's), and nothing
// counted as a failed compare. A disk that fills inside the last block gives
// a short write and no error from the OS: still the write error.
TEST(Faults, FullDiskIsADestinationWriteError) {
  if (!faultfs::TmpfsMount::available()) GTEST_SKIP() << "needs root to mount a tmpfs";
  struct Case {
    const char* what;
    const char* size;
    unsigned long bytes;
  } cases[] = {
      {"fills in the middle", "256k", 262144},
      {"fills inside the last block of 20k", "68k", 69632},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    fs::create_directory(dir / "good");
    faultfs::TmpfsMount full(dir.path(), 64 * 1024);
    ASSERT_TRUE(full.ok()) << full.error();
    const std::string dest = full.path();
    Result r = run(dir.path(), {"M1", "-t", (dir / "good") + " " + dest, "-s", c.size, "-b",
                                "20k..20k", "-n", "1", "-v"});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_TRUE(has_line(r.out, "destination      - " + dest + ".....OK! ")) << r.out;
    EXPECT_EQ(count_matches(r.out, console_copy_line()), 1) << r.out;
    // The system's reason, on the console and in the log.
    const std::string message =
        "ERROR: destination file write error - " + dest + "/M1 (No space left on device)";
    EXPECT_TRUE(has_line(r.out, "> " + field15(dest) + " " + message)) << r.out;
    const std::string log = read_whole_file(dir / "vantor.log");
    EXPECT_EQ(log.find("source and dest files are different"), std::string::npos) << log;
    EXPECT_NE(log.find(message + "\r\nMachine ID: M1\r\nUser's Comment: \r\nDestination: " + dest +
                       "\r\nFile transfer size reported by the COPY routine: 0\r\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(count_matches(log, std::regex(padded(dest, 20) + " 0 .* Kb/sec      0        0\r")),
              2)
        << log;
    EXPECT_EQ(count_matches(log, std::regex(".{20} " + std::to_string(c.bytes) +
                                            " .* Kb/sec      1        0\r")),
              2)
        << log;
  }
}

// On a file system that refuses locks no sharing mode can keep a copy off its
// own source: a destination that is the test file itself is refused by name
// before anything is made, instead of being emptied and then passing as an
// equal copy of nothing.
TEST(Faults, DestinationThatIsTheTestFileOnALocklessMountIsRefused) {
  REQUIRE_FUSE();
  TempDir dir;
  faultfs::FaultMount fs(dir.path(), faultfs::FaultOptions("nolock"));
  ASSERT_TRUE(fs.ok()) << fs.error();
  const std::string mnt = fs.mount_path();
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "test file there" : "no test file yet");
    if (existing) write_file(fs.backing_path() + "/M1", std::string(1000, 'k'));
    Result r = run(mnt, {"M1", "-t", mnt, "-s", "1000", "-n", "1", "-v"});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_EQ(r.out.find("PASS"), std::string::npos) << r.out;
    EXPECT_TRUE(has_line(r.out, "ERROR: M1 and " + mnt + "/M1 are the same file")) << r.out;
    EXPECT_EQ(r.out.find("checking all the destinations"), std::string::npos) << r.out;
    EXPECT_EQ(exists(fs.backing_path() + "/M1"), existing);
    if (existing) {
      EXPECT_EQ(read_whole_file(fs.backing_path() + "/M1"), std::string(1000, 'k'));
    }
  }
}

// Destinations that cannot be written stop the command in the check, before
// any test file is made: a read-only disk (open fails), failing writes.
TEST(Faults, UnwritableDestinationStopsBeforeTheTestFile) {
  if (!faultfs::TmpfsMount::available()) GTEST_SKIP() << "needs root to mount a tmpfs";
  TempDir dir;
  fs::create_directory(dir / "good");
  faultfs::TmpfsMount read_only(dir.path(), 1024 * 1024, true, "ro");
  ASSERT_TRUE(read_only.ok()) << read_only.error();
  Result r =
      run(dir.path(), {"M1", "-t", (dir / "good") + " " + read_only.path(), "-n", "1", "-v"});
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_TRUE(has_line(r.out, "destination      - " + (dir / "good") + ".....OK! "));
  EXPECT_TRUE(has_line(r.out, "destination      - " + read_only.path() +
                                  ".....ERROR: file open failure (Read-only file system)"))
      << r.out;
  EXPECT_FALSE(exists(dir / "M1"));
  EXPECT_FALSE(exists(dir / "good/M1"));

  if (!faultfs::FaultMount::available()) return;
  faultfs::FaultMount fs(dir.path(), faultfs::FaultOptions("write-eio"));
  ASSERT_TRUE(fs.ok()) << fs.error();
  r = run(dir.path(), {"M1", "-t", fs.mount_path(), "-n", "1", "-v"});
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_TRUE(has_line(r.out, "destination      - " + fs.mount_path() +
                                  ".....ERROR: file write error (Input/output error)"))
      << r.out;
  EXPECT_FALSE(exists(dir / "M1"));
  EXPECT_FALSE(exists(fs.backing_path() + "/M1")) << "the probe file is deleted";
}

}  // namespace
