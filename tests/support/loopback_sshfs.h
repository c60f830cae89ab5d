// An sshd of the test's own on 127.0.0.1 (a free port, its own keys and
// configuration) and one sshfs mount of a directory it serves, for tests that
// need a real file server; both gone at the end of the scope.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>

#include "support/e2e_support.h"

namespace e2e {

// Binding with the port left at 0 makes the kernel pick an unused one, which getsockname then
// reads back. The socket is closed before returning, so the number is not reserved and sshd can
// bind it. Any failed step gives -1.
inline int free_port() {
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

// Probes with one full TCP connect and sends nothing; a refused connection means that nobody
// listens yet.
inline bool accepts(int port) {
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
  // Each failing step records its reason and returns with mounted_ still false. Nothing is thrown
  // for these failures, so the destructor still runs later and stops an sshd that was already
  // started.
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
    // The relative key names land in dir_, where the configuration below looks for them. The
    // client's public key becomes the whole list of accepted keys.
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
    // StrictModes is off because sshd would otherwise check the owner and modes of the key file's
    // parent directories, which a temporary directory may not satisfy. internal-sftp runs inside
    // sshd, so no separate sftp server program is needed.
    write_file(dir / "sshd_config",
               "Port " + std::to_string(port_) + "\nListenAddress 127.0.0.1\n" + "HostKey " +
                   (dir / "host_key") + "\nPidFile " + (dir / "sshd.pid") +
                   "\nAuthorizedKeysFile " + (dir / "authorized_keys") +
                   "\nPermitRootLogin prohibit-password\nPasswordAuthentication no\n"
                   "KbdInteractiveAuthentication no\nUsePAM no\nStrictModes no\n"
                   "Subsystem sftp internal-sftp\nLogLevel ERROR\n");
    // -D keeps sshd in the foreground, so the child watched and signalled here is the server
    // itself; -e sends its log to standard error, which the failure message below quotes.
    sshd_ = std::make_unique<Child>(dir_,
                                    std::vector<std::string>{"-D", "-e", "-f", dir / "sshd_config"},
                                    "sshd", "/usr/sbin/sshd");
    auto deadline = std::chrono::steady_clock::now() + 10s;
    // An sshd that exits early, for example over a bad configuration, ends the wait at once
    // instead of using up the 10 seconds.
    while (!accepts(port_)) {
      if (std::chrono::steady_clock::now() > deadline || sshd_->finished()) {
        {
          fail("sshd did not listen: " + sshd_->err());
          return;
        }
      }
      std::this_thread::sleep_for(20ms);
    }
    // The host key is new for each server, so no known_hosts entry could match it. BatchMode makes
    // ssh fail rather than wait for an answer at a prompt.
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

  // The mount goes first, while sshd can still answer it; if that fails, -z detaches it lazily.
  // sshd is stopped even when the mount never succeeded.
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
  // Null until the configuration is written, so an earlier failure leaves the destructor nothing
  // to stop.
  std::unique_ptr<Child> sshd_;
  bool mounted_ = false;
};

// Skips a test (gtest) where sshd, sshfs or FUSE is missing.
#define REQUIRE_SSHFS()                                                                         \
  do {                                                                                          \
    if (!e2e::is_root()) GTEST_SKIP() << "needs root for sshd";                                 \
    for (const char* p :                                                                        \
         {"/usr/sbin/sshd", "/usr/bin/sshfs", "/usr/bin/fusermount3", "/usr/bin/ssh-keygen"}) { \
      if (!e2e::have_program(p)) GTEST_SKIP() << "needs " << p;                                 \
    }                                                                                           \
    if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "needs /dev/fuse";               \
  } while (0)

}  // namespace e2e
