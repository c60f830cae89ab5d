// A real file server on loopback: an sshd of the test's own on a free port,
// a directory it serves mounted with sshfs, two destinations there and one
// local.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "support/e2e_support.h"

namespace {

using namespace e2e;

int free_port() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = -1;
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  close(s);
  return port;
}

bool accepts(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(s);
  return ok;
}

// sshd on 127.0.0.1 with its own keys and configuration, and one sshfs
// mount of a directory it serves; both gone at the end of the scope.
class LoopbackServer {
 public:
  explicit LoopbackServer(const TempDir& dir) : dir_(dir.path()), mount_(dir / "m") {
    port_ = free_port();
    if (port_ < 0) {
      fail("no free port");
      return;
    }
    fs::create_directories("/run/sshd");
    fs::create_directory(dir / "served");
    fs::create_directory(mount_);
    std::string out;
    if (shell(dir_,
              "ssh-keygen -q -t ed25519 -N '' -f host_key && "
              "ssh-keygen -q -t ed25519 -N '' -f client_key && "
              "cp client_key.pub authorized_keys",
              20s, &out) != 0) {
      {
        fail("ssh-keygen: " + out);
        return;
      }
    }
    write_file(dir / "sshd_config",
               "Port " + std::to_string(port_) + "\nListenAddress 127.0.0.1\n" + "HostKey " +
                   (dir / "host_key") + "\nPidFile " + (dir / "sshd.pid") +
                   "\nAuthorizedKeysFile " + (dir / "authorized_keys") +
                   "\nPermitRootLogin prohibit-password\nPasswordAuthentication no\n"
                   "KbdInteractiveAuthentication no\nUsePAM no\nStrictModes no\n"
                   "Subsystem sftp internal-sftp\nLogLevel ERROR\n");
    sshd_ = std::make_unique<Child>(dir_,
                                    std::vector<std::string>{"-D", "-e", "-f", dir / "sshd_config"},
                                    "sshd", "/usr/sbin/sshd");
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!accepts(port_)) {
      if (std::chrono::steady_clock::now() > deadline || sshd_->finished()) {
        {
          fail("sshd did not listen: " + sshd_->err());
          return;
        }
      }
      std::this_thread::sleep_for(20ms);
    }
    const std::string options = "IdentityFile=" + (dir / "client_key") +
                                ",StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,"
                                "BatchMode=yes,LogLevel=ERROR,port=" +
                                std::to_string(port_);
    if (shell(dir_,
              "sshfs -F /dev/null -o " + options + " root@127.0.0.1:" + (dir / "served") + " " +
                  mount_,
              30s, &out) != 0) {
      {
        fail("sshfs: " + out);
        return;
      }
    }
    mounted_ = true;
  }

  ~LoopbackServer() {
    if (mounted_) {
      if (shell(dir_, "fusermount3 -u " + mount_, 20s) != 0)
        shell(dir_, "fusermount3 -u -z " + mount_, 5s);
    }
    if (sshd_) {
      sshd_->signal(SIGTERM);
      sshd_->wait(5s);
    }
  }

  bool ok() const { return mounted_; }
  const std::string& error() const { return error_; }
  const std::string& mount() const { return mount_; }

 private:
  void fail(const std::string& why) { error_ = why; }

  std::string dir_;
  std::string mount_;
  std::string error_;
  int port_ = -1;
  std::unique_ptr<Child> sshd_;
  bool mounted_ = false;
};

TEST(FileServer, TwoDestinationsOnAnSshfsMountAndOneLocal) {
  if (!is_root()) GTEST_SKIP() << "needs root for sshd";
  for (const char* p :
       {"/usr/sbin/sshd", "/usr/bin/sshfs", "/usr/bin/fusermount3", "/usr/bin/ssh-keygen"}) {
    if (!have_program(p)) GTEST_SKIP() << "needs " << p;
  }
  if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "needs /dev/fuse";
  TempDir dir;
  LoopbackServer server(dir);
  ASSERT_TRUE(server.ok()) << server.error();
  fs::create_directory(dir / "served/a");
  fs::create_directory(dir / "served/b");
  fs::create_directory(dir / "local");
  const std::string a = server.mount() + "/a";
  const std::string b = server.mount() + "/b";
  const std::string local = dir / "local";

  Child run(dir.path(), {"M1", "-t", a + " " + b + " " + local, "-n", "2", "-s", "64k", "-v"});
  ASSERT_TRUE(run.wait(90s))
      << "vantor did not finish within 90 s on the sshfs mount (a first write after a fresh "
         "mount has been seen to stall for over a minute on this machine)\n"
      << run.out();
  EXPECT_EQ(run.exit_code(), 0) << run.out();
  EXPECT_EQ(count_matches(run.out(), console_copy_line()), 12) << run.out();

  const std::string test_file = read_file(dir / "M1");
  EXPECT_EQ(test_file.size(), 65536u);
  EXPECT_EQ(read_file(dir / "served/a/M1"), test_file);
  EXPECT_EQ(read_file(dir / "served/b/M1"), test_file);
  EXPECT_EQ(read_file(local + "/M1"), test_file);
  const std::string log = read_file(dir / "vantor.log");
  for (const std::string& d : {a, b, local}) {
    std::regex stat(padded(d, 20) + " 262144 {10}     .* Kb/sec      4        0\r");
    EXPECT_EQ(count_matches(log, stat), 1) << d << "\n" << log;
  }
}

}  // namespace
