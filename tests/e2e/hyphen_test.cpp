// Hyphenated destinations (<temp>/nas-01 and a directory whose name
// ends in a hyphen) named with "--" in the -t list: the test file really goes
// there and comes back, from the command line and from an options file.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/e2e_support.h"

namespace {

using namespace e2e;

// How a name is written in a -t list: every hyphen doubled.
std::string doubled(const std::string& name) {
  std::string out;
  for (char c : name) {
    out += c;
    if (c == '-') out += '-';
  }
  return out;
}

// A folder with hyphens in its name, in a temporary folder of its own.
class HyphenDir {
 public:
  HyphenDir() {
    if (box_.path().empty()) return;
    path_ = box_ / "nas-01";
    fs::create_directory(path_);
  }
  const std::string& path() const { return path_; }
  std::string outside(const std::string& name) const { return box_ / name; }

 private:
  TempDir box_;
  std::string path_;
};

// The test file in `work` has `size` bytes, and its read-back file and its
// copy at every destination are the same bytes.
void expect_copies_alike(const TempDir& work, const std::vector<std::string>& dests,
                         std::size_t size) {
  const std::string local = read_whole_file(work / "M1");
  ASSERT_EQ(local.size(), size);
  for (const std::string& d : dests) EXPECT_EQ(read_whole_file(d + "/M1"), local) << d;
  EXPECT_EQ(read_whole_file(work / "M1.bac"), local);
}

TEST(HyphenatedDestinations, CopiedToAndFromFromTheCommandLine) {
  TempDir work;
  HyphenDir nas;
  ASSERT_FALSE(work.path().empty());
  ASSERT_FALSE(nas.path().empty());
  const std::string trailing = nas.path() + "/backup-2-";
  fs::create_directory(trailing);
  const std::string list = doubled(nas.path()) + " " + doubled(trailing);

  Result r = run(work.path(), {"M1", "-t", list, "-n", "2", "-s", "20k", "-v"});
  ASSERT_FALSE(r.timed_out);
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(has_line(r.out, "     DESTINATIONS " + nas.path() + " " + trailing + " ")) << r.out;
  EXPECT_NE(r.out.find("destination      - " + nas.path() + ".....OK! \n"), std::string::npos);
  EXPECT_NE(r.out.find("destination      - " + trailing + ".....OK! \n"), std::string::npos);
  // Two destinations, two repetitions, a write and a read each: all passed.
  EXPECT_EQ(count_matches(r.out, console_copy_line()), 8) << r.out;

  expect_copies_alike(work, {nas.path(), trailing}, 20480u);
  // Nothing went to the names a single hyphen would have cut off.
  EXPECT_FALSE(exists(nas.outside("nas")));
  EXPECT_FALSE(exists(nas.path() + "/backup"));

  // The statistics name both destinations with their one hyphen, two passes each way.
  const std::string log = read_whole_file(work / "vantor.log");
  for (const std::string& d : {nas.path(), trailing}) {
    const std::string row = d.substr(0, 20);
    const std::size_t at = log.rfind("\r\n" + row);
    ASSERT_NE(at, std::string::npos) << d << "\n" << log;
    const std::string line = log.substr(at + 2, log.find("\r\n", at + 2) - at - 2);
    EXPECT_TRUE(std::regex_search(line, std::regex(R"(     4        0$)"))) << line;
  }
}

// At the end of an options-file line no blank follows the list, and the
// name ending in a hyphen is the last thing in the command.
TEST(HyphenatedDestinations, CopiedToAndFromFromAnOptionsFile) {
  TempDir work;
  HyphenDir nas;
  ASSERT_FALSE(nas.path().empty());
  const std::string trailing = nas.path() + "/x-";
  fs::create_directory(trailing);
  write_file(work / "cmds.txt", "* hyphens\n-n 1 -s 4k -v -t " + doubled(nas.path()) + " +\n" +
                                    doubled(trailing) + "\n");
  Result r = run(work.path(), {"M1", "-o", "cmds.txt"});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(has_line(r.out, "     DESTINATIONS " + nas.path() + " " + trailing)) << r.out;
  EXPECT_EQ(count_matches(r.out, console_copy_line()), 4) << r.out;
  expect_copies_alike(work, {nas.path(), trailing}, 4096u);
}

// A single hyphen inside a word would cut the name and start a switch from
// its rest: such a command is refused and writes nothing; the pair form
// names exactly what is meant.
TEST(HyphenatedDestinations, SingleHyphenInAWordIsRefusedAndThePairIsTaken) {
  TempDir work;
  TempDir srv;
  for (const char* d : {"store", "store-logs", "store-c"}) fs::create_directory(srv / d);
  const std::string store = srv / "store";
  // What the program wrote in its working folder: all but the captured output.
  const auto written = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(work.path())) {
      const std::string name = e.path().filename().string();
      if (name.rfind(".run.", 0) != 0) names.push_back(name);
    }
    return names;
  };
  const std::vector<std::string> test = {"-s", "4k", "-n", "1", "-v"};
  const auto with_test = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "X1");
    args.insert(args.end(), test.begin(), test.end());
    return args;
  };
  const struct {
    std::vector<std::string> args;
    std::string word;
  } refused[] = {
      {{"-t", store + "-logs"}, store + "-logs"},
      {{"-t", store + "-c"}, store + "-c"},
      {{"-t", store, "-l", "my-log.txt"}, "my-log.txt"},
      {{"-t", store, "-C", "fleet-lab"}, "fleet-lab"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.word);
    Result r = run(work.path(), with_test(c.args));
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_TRUE(has_line(r.out, "ERROR: a single hyphen inside \"" + c.word +
                                    "\" starts no switch; write it as \"--\""))
        << r.out;
    EXPECT_EQ(written(), std::vector<std::string>{}) << "no log, no test file";
    for (const char* d : {"store", "store-logs", "store-c"})
      EXPECT_TRUE(fs::is_empty(srv / d)) << d;
  }

  // The pair names the folder with its hyphen; the pre-scans leave pairs alone.
  Result r = run(work.path(), with_test({"-t", store + "--logs", "-C", "fleet--lab"}));
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(exists(srv / "store-logs/X1"));
  EXPECT_FALSE(exists(srv / "store/X1"));
  EXPECT_NE(read_whole_file(work / "vantor.log").find("*   -- fleet-lab \r\n"), std::string::npos);
  EXPECT_FALSE(exists(work / "ab"));
  EXPECT_FALSE(exists(work / "ogs"));
  r = run(work.path(), with_test({"-t", store, "-l", "my--log.txt"}));
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(exists(work / "my-log.txt"));
  EXPECT_FALSE(exists(work / "myog.txt"));
}

}  // namespace
