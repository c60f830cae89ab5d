// Each error line ends with the system's reason, on the console and in the
// log: a full disk, a read-only file system, a folder the user may not
// write, a medium that fails its writes.
#include <gtest/gtest.h>

#include "support/e2e_support.h"
#include "support/fault_mount.h"

namespace {

using namespace e2e;

TEST(SystemReason, EachFaultNamesItsCause) {
  if (!is_root()) GTEST_SKIP() << "needs root for the mounts and the other user";
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::all);  // the other user's run writes its log here
  faultfs::TmpfsMount full(dir.path(), 64 * 1024, false, "full");
  faultfs::TmpfsMount read_only(dir.path(), 64 * 1024, true, "ro");
  ASSERT_TRUE(full.ok()) << full.error();
  ASSERT_TRUE(read_only.ok()) << read_only.error();
  fs::create_directory(dir / "closed");
  fs::permissions(dir / "closed", fs::perms(0555));
  std::unique_ptr<faultfs::FaultMount> eio;
  if (faultfs::FaultMount::available()) {
    eio = std::make_unique<faultfs::FaultMount>(
        dir.path(), faultfs::FaultOptions("write-eio").with_name("M1").with_after_delete(), "eio");
    ASSERT_TRUE(eio->ok()) << eio->error();
  }
  struct Case {
    const char* what;
    std::vector<std::string> prefix;  // how the run is started
    std::string dest;
    std::string line;  // as the console shows it
  } cases[] = {
      {"ENOSPC",
       {},
       full.path(),
       "> " + field15(full.path()) + " ERROR: destination file write error - " + full.path() +
           "/M1 (No space left on device)"},
      {"EROFS",
       {},
       read_only.path(),
       "destination      - " + read_only.path() +
           ".....ERROR: file open failure (Read-only file system)"},
      {"EACCES",
       {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", vantor_bin()},  // not root
       dir / "closed",
       "destination      - " + (dir / "closed") +
           ".....ERROR: file open failure (Permission denied)"},
      {"EIO",
       {},
       eio ? eio->mount_path() : "",
       eio ? "> " + field15(eio->mount_path()) + " ERROR: destination file write error - " +
                 eio->mount_path() + "/M1 (Input/output error)"
           : ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.dest.empty()) continue;  // no FUSE here
    fs::remove(dir / "vantor.log");
    std::vector<std::string> args = {"M1", "-t", c.dest, "-s", "256k", "-n", "1", "-v"};
    std::vector<std::string> whole = c.prefix;
    whole.insert(whole.end(), args.begin(), args.end());
    const std::string program = c.prefix.empty() ? vantor_bin() : "/usr/bin/setpriv";
    if (!c.prefix.empty()) whole.erase(whole.begin());
    Child child(dir.path(), whole, "run", program);
    Result r;
    r.timed_out = !child.wait(60s);
    r.code = child.exit_code();
    r.out = child.out();
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_TRUE(has_line(r.out, c.line)) << r.out;
    std::string logged = c.line;
    if (logged.starts_with("> ")) logged = logged.substr(logged.find("ERROR: "));
    EXPECT_NE(read_whole_file(dir / "vantor.log").find(logged + "\r\n"), std::string::npos)
        << read_whole_file(dir / "vantor.log");
  }
}

}  // namespace
