// Two instances at once: against one destination, and on one log file.
#include <gtest/gtest.h>

#include "support/e2e_support.h"

namespace {

using namespace e2e;

TEST(Concurrency, TwoMachinesShareADestination) {
  TempDir dir;
  fs::create_directory(dir / "shared");
  const std::string shared = dir / "shared";
  Child one(dir.path(),
            {"M1", "-t", shared, "-s", "256k", "-b", "4k..20k", "-n", "4", "-l", "one.log", "-v"},
            "one");
  Child two(dir.path(),
            {"M2", "-t", shared, "-s", "256k", "-b", "4k..20k", "-n", "4", "-l", "two.log", "-v"},
            "two");
  ASSERT_TRUE(one.wait(60s));
  ASSERT_TRUE(two.wait(60s));
  EXPECT_EQ(one.exit_code(), 0) << one.out();
  EXPECT_EQ(two.exit_code(), 0) << two.out();
  EXPECT_EQ(count_matches(one.out(), console_copy_line()), 8);
  EXPECT_EQ(count_matches(two.out(), console_copy_line()), 8);
  EXPECT_EQ(count_matches(read_whole_file(dir / "one.log"), log_copy_line()), 8);
  EXPECT_EQ(count_matches(read_whole_file(dir / "two.log"), log_copy_line()), 8);
  EXPECT_EQ(read_whole_file(shared + "/M1"), read_whole_file(dir / "M1"));
  EXPECT_EQ(read_whole_file(shared + "/M2"), read_whole_file(dir / "M2"));
}

// What one run may write into the log, line by line (CR stripped): the run
// of "M? -t <dest> -s 1k -b 512..1k -n <times> -C <comment> -v".
struct RunLines {
  std::string machine;
  std::string comment;  // as stored: the text up to the next switch, its blank included
  std::string dest;
  int times;

  std::vector<std::string> args() const {
    return {machine,
            "-t",
            dest,
            "-s",
            "1k",
            "-b",
            "512..1k",
            "-n",
            std::to_string(times),
            "-C",
            comment.substr(0, comment.size() - 1),
            "-v"};
  }
  std::string command() const {
    std::string text;
    for (std::size_t i = 1; i < args().size(); ++i) text += args()[i] + " ";
    return text;
  }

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
        lit("INPUT OPTIONS " + command()),
        lit("     DESTINATIONS " + dest + " "),
        lit("     FILE SIZE    1024"),
        lit("     BUFFER SIZE  512..1024"),
        lit("     LOGFILE      vantor.log"),
        lit("     CONTINUE     OFF"),
        lit("     TIMES        " + std::to_string(times)),
        lit("     COMMENT      " + comment),
        lit("Vantor is now checking all the destinations....."),
        lit("destination      - " + dest + ".....OK! "),
        "[<>] " + lit(field15(dest)) +
            " {5}1024 bytes BufSize[ 0-9]{5} ( *[0-9]+\\.[0-9] Kb/sec | {14})"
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
    const std::vector<std::string> starts = {"> " + field15(dest) + " ",
                                             "< " + field15(dest) + " ",
                                             "destination      - " + dest + ".....",
                                             "Program started - ",
                                             "Current time    - ",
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

// The buffer sizes of the copy lines in a console output or a log, in order.
std::vector<std::string> buffer_sizes(const std::string& text) {
  std::vector<std::string> sizes;
  const std::regex field("BufSize *([0-9]+)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), field);
       it != std::sregex_iterator(); ++it) {
    sizes.push_back((*it)[1].str());
  }
  return sizes;
}

// True when `merged` is `one` and `other` interleaved, each in its own order.
bool is_interleaving(const std::vector<std::string>& merged, const std::vector<std::string>& one,
                     const std::vector<std::string>& other) {
  if (merged.size() != one.size() + other.size()) return false;
  // reachable[j]: the first i + j of merged can be i of one and j of other.
  std::vector<bool> reachable(other.size() + 1, false);
  for (std::size_t i = 0; i <= one.size(); ++i) {
    for (std::size_t j = 0; j <= other.size(); ++j) {
      if (i == 0 && j == 0) {
        reachable[0] = true;
        continue;
      }
      const std::string& m = merged[i + j - 1];
      const bool from_one = i > 0 && reachable[j] && one[i - 1] == m;
      const bool from_other = j > 0 && reachable[j - 1] && other[j - 1] == m;
      reachable[j] = from_one || from_other;
    }
  }
  return reachable[other.size()];
}

// The log holds whole lines of the two runs only: first what the refused run
// wrote before it was stopped (perhaps nothing; its last line perhaps cut off
// between two messages), then every line of the survivor's run.
void expect_log_of(const std::string& log, const RunLines& survivor, const RunLines& refused,
                   bool refused_at_start) {
  const std::size_t comment_at = log.find("*   -- " + survivor.comment + "\r\n");
  ASSERT_NE(comment_at, std::string::npos) << log;
  const std::size_t block_at = log.rfind("\r\n\r\n" + std::string(78, '*'), comment_at);
  ASSERT_NE(block_at, std::string::npos);
  const std::string before = log.substr(0, block_at);
  const std::string block = log.substr(block_at);
  if (refused_at_start) {
    EXPECT_EQ(before, "") << "refused at its start, the other wrote nothing";
  } else {
    EXPECT_NE(before.find("*   -- " + refused.comment + "\r\n"), std::string::npos);
  }

  bool cut = false;
  std::vector<std::string> lines = crlf_lines(block, &cut);
  EXPECT_TRUE(cut) << "ends with END of Vantor, without a line end";
  int copies = 0;
  for (const std::string& l : lines) {
    EXPECT_TRUE(survivor.allows(l)) << "line not of the survivor: [" << l << "]";
    if (l.starts_with("> ") || l.starts_with("< ")) ++copies;
  }
  EXPECT_EQ(copies, 2 * survivor.times);
  EXPECT_EQ(lines.back(), "END of Vantor");
  EXPECT_EQ(count_substrings(block, "INPUT OPTIONS"), 1);
  const std::string totals = std::to_string(2 * 1024 * survivor.times) + " .* Kb/sec      " +
                             std::to_string(2 * survivor.times) + "        0\r";
  EXPECT_EQ(count_matches(block, std::regex(".{20} " + totals)), 1) << block;

  std::vector<std::string> earlier = crlf_lines(before, &cut);
  for (std::size_t i = 0; i < earlier.size(); ++i) {
    const bool last = i + 1 == earlier.size();
    EXPECT_TRUE(last ? refused.allows_cut(earlier[i]) : refused.allows(earlier[i]))
        << "line not of the refused run: [" << earlier[i] << "]";
  }
}

// A second instance on the log of a running one is refused at its start (or,
// if it comes in between a close and a reopen, the running one is).
TEST(Concurrency, SecondWriterOfALogIsRefused) {
  TempDir dir;
  fs::create_directory(dir / "a");
  fs::create_directory(dir / "b");
  const RunLines runs[2] = {{"MA", "RUNA ", dir / "a", 60}, {"MB", "RUNB ", dir / "b", 40}};
  Child a(dir.path(), runs[0].args(), "a");
  ASSERT_TRUE(a.wait_for_output("\n> ", 10s)) << a.out();
  Child b(dir.path(), runs[1].args(), "b");
  ASSERT_TRUE(a.wait(60s));
  ASSERT_TRUE(b.wait(60s));
  Child* both[2] = {&a, &b};
  ASSERT_NE(a.exit_code(), b.exit_code()) << "exactly one is refused\nA:\n"
                                          << a.out() << "\nB:\n"
                                          << b.out();
  const int survivor = a.exit_code() == 0 ? 0 : 1;
  const int refused = 1 - survivor;
  EXPECT_EQ(both[refused]->exit_code(), 1);
  const std::string refused_out = both[refused]->out();
  // At a reopen the message may follow a piece of a console line.
  EXPECT_NE(
      refused_out.find("ERROR: Log File Open Error - vantor.log (in use by another opener)\n"),
      std::string::npos)
      << refused_out;
  const bool at_start = has_line(refused_out, "Check for duplicated log filename");
  EXPECT_EQ(count_matches(both[survivor]->out(), console_copy_line()), 2 * runs[survivor].times);
  expect_log_of(read_whole_file(dir / "vantor.log"), runs[survivor], runs[refused], at_start);
}

// A second instance that opens the log in the moment between a message's
// close and reopen of a running one takes the log over: the running one is
// refused at its reopen. Short runs are started against a long one until one
// slips in, or the long run takes the log back, or the time runs out; the
// long run is then ended with Ctrl-C, so the test never waits for its 2000
// repetitions on a slow machine.
TEST(Concurrency, WriterThatSlipsIntoTheReopenTakesTheLogOver) {
  TempDir dir;
  fs::create_directory(dir / "a");
  fs::create_directory(dir / "b");
  const RunLines first{"MA", "RUNA ", dir / "a", 2000};
  const RunLines second{"MB", "RUNB ", dir / "b", 2};
  Child a(dir.path(), first.args(), "a");
  ASSERT_TRUE(a.wait_for_output("\n> ", 10s)) << a.out();
  bool slipped_in = false;
  std::string lost_at_reopen;  // output of a short run that came in and was then refused
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  for (int attempt = 0; attempt < 2000 && std::chrono::steady_clock::now() < give_up; ++attempt) {
    Child b(dir.path(), second.args(), "b");
    ASSERT_TRUE(b.wait(10s));
    if (b.exit_code() == 0) {
      slipped_in = true;
      break;
    }
    if (!has_line(b.out(), "Check for duplicated log filename")) {
      // It came in, and the long run took the log back in one of its own gaps.
      lost_at_reopen = b.out();
      break;
    }
    if (a.finished()) break;
  }
  if (!slipped_in) {
    a.signal(SIGINT);
    ASSERT_TRUE(a.wait(60s)) << "no end within 60 s after SIGINT";
    EXPECT_EQ(a.exit_code(), 0) << a.out();
  }
  if (!lost_at_reopen.empty()) {
    EXPECT_TRUE(lost_at_reopen.ends_with(
        "ERROR: Log File Open Error - vantor.log (in use by another opener)\n"))
        << lost_at_reopen;
    // The two runs' messages may interleave, even inside one line of the
    // survivor, so the check is on what cannot be lost: every copy the
    // survivor showed, in order, by its buffer size.
    const std::string log = read_whole_file(dir / "vantor.log");
    EXPECT_TRUE(log.ends_with("Vantor abort by CNTL-C, END of Vantor")) << log;
    const std::vector<std::string> shown = buffer_sizes(a.out());
    EXPECT_FALSE(shown.empty());
    EXPECT_TRUE(is_interleaving(buffer_sizes(log), shown, buffer_sizes(lost_at_reopen))) << log;
    return;
  }
  if (!slipped_in) GTEST_SKIP() << "no second run came in between a close and a reopen this time";
  ASSERT_TRUE(a.wait(60s));
  EXPECT_EQ(a.exit_code(), 1) << a.out();
  EXPECT_TRUE(
      a.out().ends_with("ERROR: Log File Open Error - vantor.log (in use by another opener)\n"))
      << a.out();
  EXPECT_FALSE(has_line(a.out(), "Check for duplicated log filename"));
  expect_log_of(read_whole_file(dir / "vantor.log"), second, first, false);
}

}  // namespace
