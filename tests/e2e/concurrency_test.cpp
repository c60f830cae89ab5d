// Two instances at once: against one destination, and on one log file.
#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"

namespace {

using namespace e2e;

TEST(Concurrency, TwoMachinesShareADestination) {
  TempDir dir;
  fs::create_directory(dir / "shared");
  const std::string shared = dir / "shared";
  Child one(dir.path(), {"M1", "-t", shared, "-s", "256k", "-b", "4k..20k", "-n", "4", "-l", "one.log",
                         "-v"},
            "one");
  Child two(dir.path(), {"M2", "-t", shared, "-s", "256k", "-b", "4k..20k", "-n", "4", "-l", "two.log",
                         "-v"},
            "two");
  ASSERT_TRUE(one.wait(60s));
  ASSERT_TRUE(two.wait(60s));
  EXPECT_EQ(one.exit_code(), 0) << one.out();
  EXPECT_EQ(two.exit_code(), 0) << two.out();
  EXPECT_EQ(count_matches(one.out(), console_copy_line()), 8);
  EXPECT_EQ(count_matches(two.out(), console_copy_line()), 8);
  EXPECT_EQ(count_matches(read_file(dir / "one.log"), log_copy_line()), 8);
  EXPECT_EQ(count_matches(read_file(dir / "two.log"), log_copy_line()), 8);
  EXPECT_EQ(read_file(shared + "/M1"), read_file(dir / "M1"));
  EXPECT_EQ(read_file(shared + "/M2"), read_file(dir / "M2"));
}

// What one run may write into the log, line by line (CR stripped).
struct RunLines {
  std::string comment;
  std::string command;
  std::string dest;

  std::vector<std::regex> patterns() const {
    auto lit = [](const std::string& s) {
      std::string out;
      for (char c : s) {
        if (std::strchr(".^$|()[]{}*+?\\", c) != nullptr) out += '\\';
        out += c;
      }
      return out;
    };
    const std::string ctime_text =
        "(Sun|Mon|Tue|Wed|Thu|Fri|Sat) [A-Z][a-z]{2} [ 123][0-9] [0-9:]{8} [0-9]{4}";
    const std::vector<std::string> texts = {
        "",
        lit(std::string(78, '*')),
        lit("*" + std::string(76, ' ') + "*"),
        lit("*   Vantor logfile" + std::string(59, ' ') + "*"),
        lit("*   Zeko Vantor -- Drelmo, Test Version 1.3b, Nov. 1989"),
        lit("*   -- " + comment),
        lit("INPUT OPTIONS " + command),
        lit("     DESTINATIONS " + dest + " "),
        lit("     FILE SIZE    16384"),
        lit("     BUFFER SIZE  512..2048"),
        lit("     LOGFILE      vantor.log"),
        lit("     CONTINUE     OFF"),
        lit("     TIMES        8"),
        lit("     COMMENT      " + comment),
        lit("Vantor is now checking all the destinations....."),
        lit("destination      - " + dest + ".....OK! "),
        "[<>] " + lit(field15(dest)) + " {3}16384 bytes BufSize[ 0-9]{5} ( *[0-9]+\\.[0-9] Kb/sec | {14})" +
            "(Sun|Mon|Tue|Wed|Thu|Fri|Sat) [A-Z][a-z]{2} [ 123][0-9] [0-9:]{8}",
        " {17}<<<<<  VANTOR DESTINATION STATISTIC  >>>>>",
        "Program started - " + ctime_text,
        "Current time    - " + ctime_text,
        lit("Destination          Size transfered     AVR  performance   #pass    #failure"),
        lit(padded(dest, 20)) + " [0-9]+ +[0-9.]+ *Kb/sec      [0-9]+        0",
        "END of Vantor",
    };
    std::vector<std::regex> out;
    for (const std::string& t : texts) out.emplace_back(t);
    return out;
  }

  bool allows(const std::string& line) const {
    for (const std::regex& re : patterns()) {
      if (std::regex_match(line, re)) return true;
    }
    return false;
  }

  // A line cut off after one of the messages that build it.
  bool allows_cut(const std::string& line) const {
    if (allows(line)) return true;
    const std::vector<std::string> starts = {
        "> " + field15(dest) + " ", "< " + field15(dest) + " ",
        "destination      - " + dest + ".....", "Program started - ", "Current time    - ",
        padded(dest, 20) + " "};
    for (const std::string& s : starts) {
      if (line.starts_with(s)) return true;
    }
    return false;
  }
};

std::vector<std::string> crlf_lines(const std::string& text, bool* cut) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  *cut = false;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      *cut = true;
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// The log is exclusive: one of two instances on the same log is refused, at
// its start or at the reopen after a message, and the log holds only whole
// lines of the two runs, the survivor's all of them.
TEST(Concurrency, SecondWriterOfALogIsRefused) {
  TempDir dir;
  fs::create_directory(dir / "a");
  fs::create_directory(dir / "b");
  const RunLines runs[2] = {
      {"RUNA ", "-t " + (dir / "a") + " -s 16k -b 512..2k -n 8 -C RUNA -v ", dir / "a"},
      {"RUNB ", "-t " + (dir / "b") + " -s 16k -b 512..2k -n 8 -C RUNB -v ", dir / "b"},
  };
  Child a(dir.path(), [&] {
    std::vector<std::string> v = {"MA"};
    for (auto& w : words(runs[0].command)) v.push_back(w);
    return v;
  }(), "a");
  Child b(dir.path(), [&] {
    std::vector<std::string> v = {"MB"};
    for (auto& w : words(runs[1].command)) v.push_back(w);
    return v;
  }(), "b");
  ASSERT_TRUE(a.wait(60s));
  ASSERT_TRUE(b.wait(60s));
  Child* both[2] = {&a, &b};
  ASSERT_NE(a.exit_code(), b.exit_code()) << "exactly one is refused\nA:\n"
                                          << a.out() << "\nB:\n" << b.out();
  const int survivor = a.exit_code() == 0 ? 0 : 1;
  const int refused = 1 - survivor;
  EXPECT_EQ(both[refused]->exit_code(), 1);
  const std::string refused_out = both[refused]->out();
  EXPECT_TRUE(has_line(refused_out, "ERROR: Log File Open Error - vantor.log")) << refused_out;
  const bool at_start = has_line(refused_out, "Check for duplicated log filename");
  EXPECT_EQ(count_matches(both[survivor]->out(), console_copy_line()), 16);

  const std::string log = read_file(dir / "vantor.log");
  const std::size_t comment_at = log.find("*   -- " + runs[survivor].comment + "\r\n");
  ASSERT_NE(comment_at, std::string::npos) << log;
  const std::size_t block_at = log.rfind("\r\n\r\n" + std::string(78, '*'), comment_at);
  ASSERT_NE(block_at, std::string::npos);
  const std::string before = log.substr(0, block_at);
  const std::string block = log.substr(block_at);
  if (at_start) {
    EXPECT_EQ(before, "") << "refused at its start, the other wrote nothing";
  }

  // The survivor's block: every line its own, all of its copies and its end.
  bool cut = false;
  std::vector<std::string> lines = crlf_lines(block, &cut);
  EXPECT_TRUE(cut) << "ends with END of Vantor, without a line end";
  int copies = 0;
  for (const std::string& l : lines) {
    EXPECT_TRUE(runs[survivor].allows(l)) << "line not of the survivor: [" << l << "]";
    if (l.starts_with("> ") || l.starts_with("< ")) ++copies;
  }
  EXPECT_EQ(copies, 16);
  EXPECT_EQ(lines.back(), "END of Vantor");
  EXPECT_EQ(count_of(block, "INPUT OPTIONS"), 1);
  EXPECT_EQ(count_of(block, "     TIMES        8\r\n"), 1);
  EXPECT_EQ(count_matches(block, std::regex(".{20} 262144 .* Kb/sec      16        0\r")), 1);

  // Before it only whole lines of the refused run, the last one perhaps cut
  // off between two messages.
  std::vector<std::string> earlier = crlf_lines(before, &cut);
  for (std::size_t i = 0; i < earlier.size(); ++i) {
    const bool last = i + 1 == earlier.size();
    EXPECT_TRUE(last ? runs[refused].allows_cut(earlier[i]) : runs[refused].allows(earlier[i]))
        << "line not of the refused run: [" << earlier[i] << "]";
  }
}

}  // namespace
