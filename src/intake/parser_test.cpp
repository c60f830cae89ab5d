/*
 * Checks the command parser from its smallest piece up to whole commands. One table calls
 * parse_number directly; the others run command strings through the CommandTest fixture and
 * compare the console output, the log and the values left in ctx.settings. The tables follow the
 * stages of a command: refused before the log exists, refused in the switch loop after the INPUT
 * OPTIONS line, or accepted and echoed but stopped by a combination check. Every command here ends
 * in an error with result 1, so none goes on to a test run. ctx.settings is shared, so a row's
 * values must be read before the next command runs.
 */
#include "intake/parser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/settings.h"
#include "support/command_fixture.h"
#include "support/test_run.h"

namespace {

// One call of parse_number and what it must give back. In the refused rows the 0 in the last field
// is only a filler and is not compared.
struct NumberCase {
  const char* text;
  // The limit is inclusive: with 32767 the text "32767" is accepted and "32768" is too large.
  std::uint64_t limit;
  NumberResult result;
  std::uint64_t value;  // expected when result is NUMBER_OK
};

TEST(ParseNumber, Table) {
  // Leaves only the 64-bit range as a bound, so a row using it tests overflow rather than the
  // caller's limit.
  constexpr std::uint64_t ANY = UINT64_MAX;
  // The 64-bit type of the 1 matters: shifting a 32-bit int by 40 is not valid. The value equals
  // 1099511627776, the figure in the -s, -i and -r messages.
  constexpr std::uint64_t TIB = std::uint64_t{1} << 40;
  constexpr NumberResult NUMBER_OK = NumberResult::ok;
  constexpr NumberResult NOT_A_NUMBER = NumberResult::not_a_number;
  constexpr NumberResult NUMBER_TOO_LARGE = NumberResult::too_large;
  // The suffix rows sit on both sides of the edges. 4194304k is 4194304 * 1024 = 2^32, which 32
  // bits would cut to 0. 16777216t is 2^24 * 2^40 = 2^64 and no longer fits, while 16777215t is
  // the largest whole number of t that does. A suffix must follow a digit and must be the last
  // character before the end or a separator, so "k", "5kk" and "5k1" are not numbers, and a
  // carriage return is no separator.
  const NumberCase cases[] = {
      {"0", ANY, NUMBER_OK, 0},
      {"7", ANY, NUMBER_OK, 7},
      {"65536", ANY, NUMBER_OK, 65536},
      {"64k", ANY, NUMBER_OK, 65536},
      {"64K", ANY, NUMBER_OK, 65536},
      {"20k", ANY, NUMBER_OK, 20480},
      {"4294967295", ANY, NUMBER_OK, 4294967295u},
      // Past 32 bits nothing wraps any more.
      {"4294967296", ANY, NUMBER_OK, 4294967296u},
      {"99999999999", ANY, NUMBER_OK, 99999999999u},
      {"4194304k", ANY, NUMBER_OK, 4294967296u},
      {"4194305K", ANY, NUMBER_OK, 4294968320u},
      {"1m", ANY, NUMBER_OK, 1048576},
      {"4096M", ANY, NUMBER_OK, 4294967296u},
      {"3g", ANY, NUMBER_OK, 3221225472u},
      {"1G", ANY, NUMBER_OK, 1073741824},
      {"1t", TIB, NUMBER_OK, TIB},
      {"1T", TIB, NUMBER_OK, TIB},
      {"1024g", TIB, NUMBER_OK, TIB},
      {"1099511627776", TIB, NUMBER_OK, TIB},
      {"18446744073709551615", ANY, NUMBER_OK, UINT64_MAX},
      // Above the limit or beyond 64 bits: refused, never cut.
      {"2t", TIB, NUMBER_TOO_LARGE, 0},
      {"1025g", TIB, NUMBER_TOO_LARGE, 0},
      {"1099511627777", TIB, NUMBER_TOO_LARGE, 0},
      {"32768", 32767, NUMBER_TOO_LARGE, 0},
      {"32767", 32767, NUMBER_OK, 32767},
      {"18446744073709551616", ANY, NUMBER_TOO_LARGE, 0},
      {"99999999999999999999999", ANY, NUMBER_TOO_LARGE, 0},
      {"16777216t", ANY, NUMBER_TOO_LARGE, 0},
      {"16777215t", ANY, NUMBER_OK, 16777215ull << 40},
      {"99999999999999999999x", ANY, NOT_A_NUMBER, 0},  // not a number comes first
      {"12 rest", ANY, NUMBER_OK, 12},
      {"12\trest", ANY, NUMBER_OK, 12},
      {"12\nrest", ANY, NUMBER_OK, 12},
      {"3k ", ANY, NUMBER_OK, 3072},
      {"", ANY, NOT_A_NUMBER, 0},
      {"k", ANY, NOT_A_NUMBER, 0},
      {"m", ANY, NOT_A_NUMBER, 0},
      {"K1", ANY, NOT_A_NUMBER, 0},
      {" 5", ANY, NOT_A_NUMBER, 0},
      {"-5", ANY, NOT_A_NUMBER, 0},
      {"+5", ANY, NOT_A_NUMBER, 0},
      {"10x", ANY, NOT_A_NUMBER, 0},
      {"1.5", ANY, NOT_A_NUMBER, 0},
      {"1..5", ANY, NOT_A_NUMBER, 0},
      {"5kk", ANY, NOT_A_NUMBER, 0},
      {"5mg", ANY, NOT_A_NUMBER, 0},
      {"5k1", ANY, NOT_A_NUMBER, 0},
      {"5\r", ANY, NOT_A_NUMBER, 0},
  };
  for (const NumberCase& c : cases) {
    // A marker that no row expects as its value. Starting from 0 would hide a refused call that
    // stores 0, and would let the "0" row pass even if nothing were stored.
    std::uint64_t value = 0xDEADBEEF;
    EXPECT_EQ(parse_number(c.text, c.limit, &value), c.result) << '"' << c.text << '"';
    // Checks both halves of the contract: an accepted number is stored, and a refused text leaves
    // the caller's variable as it was.
    EXPECT_EQ(value, c.result == NUMBER_OK ? c.value : 0xDEADBEEF) << '"' << c.text << '"';
  }
}

// A command and the error it must end in, used for the switch loop and for the combination checks.
// The fields are std::string because rows build overlong arguments by repeating a character.
struct RejectCase {
  std::string command;
  // Includes the line feed, and in some messages a blank before it; both count in the comparison.
  std::string message;
};

// Every rejection of the switch loop: the message follows the INPUT OPTIONS
// line at once (no echo), on the console and in the log.
TEST_F(CommandTest, SwitchErrorsAreReportedWithoutEcho) {
  // Many rows sit one past a limit. 200 characters after -t exceed the 199 its field holds, and
  // 200 hyphens after -p store as 100, one over 99. For -f there are two limits: 300 characters do
  // not fit the argument, while 100 fit there but not the file name. The long -b row has 148 + 1 +
  // 2 + 147 + 3 = 301 characters. The order of checks shows too: "-r 3t..1" is too large because
  // -r holds its limit while reading, but "-b 17m..1" is reversed because -b holds its limit last.
  const RejectCase cases[] = {
      {"-t A: -t B: ", "ERROR: duplicated -t switch\n"},
      {"-t ", "ERROR: -t needs destinations \n"},
      {"-t", "ERROR: -t needs destinations \n"},
      {"-t -c ", "ERROR: -t needs destinations \n"},
      {"-t " + std::string(200, 'a'),
       "ERROR: -t destination list too long (at most 199 characters)\n"},
      {"-t " + std::string(400, 'a'),
       "ERROR: -t destination list too long (at most 199 characters)\n"},
      {"-f ", "ERROR: -f needs a file name \n"},
      {"-f -c", "ERROR: -f needs a file name \n"},
      {"-f a -f b ", "ERROR: duplicated -f switch\n"},
      {"-f " + std::string(300, 'f'), "ERROR: -f argument too long (at most 299 characters)\n"},
      {"-f " + std::string(100, 'f'), "ERROR: -f file name too long (at most 99 characters)\n"},
      {"-f /dev/zero", "ERROR: -f /dev/zero is not a regular file\n"},
      {"-f /tmp", "ERROR: -f /tmp is not a regular file\n"},
      {"-s 0 ", "ERROR: -s file size can't be zero\n"},
      {"-s 99999999999k ", "ERROR: -s file size exceeds 1t (1099511627776 bytes)\n"},
      {"-s 10x ", "ERROR: -s illegal file size\n"},
      {"-s k ", "ERROR: -s illegal file size\n"},
      {"-s -5 ", "ERROR: -s illegal file size\n"},
      {"-s ", "ERROR: -s illegal file size\n"},
      {"-s 1 -s 2 ", "ERROR: duplicated -s switch\n"},
      {"-s " + std::string(300, '1'), "ERROR: -s argument too long (at most 299 characters)\n"},
      {"-i x ", "ERROR: -i illegal increment number\n"},
      {"-i 0 ", "ERROR: -i increment can't be zero\n"},
      {"-i 1 -i 2 ", "ERROR: duplicated -i switch\n"},
      {"-r 2k..1k ", "ERROR: -r m..n (n must be larger than m).\n"},
      {"-r 0..5 ", "ERROR: -r number can not be zero!\n"},
      {"-r 0..0 ", "ERROR: -r number can not be zero!\n"},
      {"-r 1.5 ", "ERROR: -r illegal range number\n"},
      {"-r 1 ..5 ", "ERROR: -r illegal range number\n"},
      {"-r 1.. 5 ", "ERROR: -r illegal range number\n"},
      {"-r ..5 ", "ERROR: -r illegal range number\n"},
      {"-r 1k2..5 ", "ERROR: -r illegal range number\n"},
      {"-r 1..k ", "ERROR: -r illegal range number\n"},
      {"-r ", "ERROR: -r illegal range number\n"},
      {"-r 1..2 -r 1..2 ", "ERROR: duplicated -r switch\n"},
      {"-r 1..5x ", "ERROR: Illegal switch x \n"},
      {"-r " + std::string(300, '1') + "..2",
       "ERROR: -r argument too long (at most 299 characters)\n"},
      {"-r " + std::string(200, '1') + ".." + std::string(200, '1'),
       "ERROR: -r argument too long (at most 299 characters)\n"},
      {"-b " + std::string(148, '0') + "1.." + std::string(147, '0') + "20k",
       "ERROR: -b argument too long (at most 299 characters)\n"},
      {"-b 1..16777217 ", "ERROR: -b number exceeds 16m (16777216 bytes)\n"},
      {"-b 0..1 ", "ERROR: -b number can not be zero!\n"},
      {"-b 5..1 ", "ERROR: -b m..n (n must be larger than m).\n"},
      {"-b 1,2 ", "ERROR: -b illegal range number\n"},
      {"-b 1..2 -b 1..2 ", "ERROR: duplicated -b switch\n"},
      {"-p ", "ERROR: -p needs a pattern\n"},
      {"-p -c", "ERROR: -p needs a pattern\n"},
      {"-p a -p b ", "ERROR: duplicated -p switch\n"},
      {"-p " + std::string(100, 'p'), "ERROR: -p pattern too long (at most 99 characters)\n"},
      {"-p " + std::string(200, '-'), "ERROR: -p pattern too long (at most 99 characters)\n"},
      {"-n 65536 ", "ERROR: -n number exceeds 32767\n"},
      {"-n 32768 ", "ERROR: -n number exceeds 32767\n"},
      {"-n 0 ", "ERROR: -n times can't be zero\n"},
      {"-n x ", "ERROR: -n illegal number\n"},
      {"-n 1 -n 1 ", "ERROR: duplicated -n switch\n"},
      {"-N 0 ", "ERROR: -N cycles can't be zero\n"},
      {"-N 131072 ", "ERROR: -N number exceeds 32767\n"},
      {"-z 4294968 ", "ERROR: -z number exceeds 4294967 seconds\n"},
      {"-z 99999999999999999999 ", "ERROR: -z number exceeds 4294967 seconds\n"},
      {"-s 2t ", "ERROR: -s file size exceeds 1t (1099511627776 bytes)\n"},
      {"-s 1099511627777 ", "ERROR: -s file size exceeds 1t (1099511627776 bytes)\n"},
      {"-s 4294967296x ", "ERROR: -s illegal file size\n"},
      {"-i 1025g ", "ERROR: -i increment exceeds 1t (1099511627776 bytes)\n"},
      // Each table row's limit, one past it.
      {"-i 1099511627777 ", "ERROR: -i increment exceeds 1t (1099511627776 bytes)\n"},
      {"-N 32768 ", "ERROR: -N number exceeds 32767\n"},
      {"-r 1..1099511627777 ", "ERROR: -r number exceeds 1t (1099511627776 bytes)\n"},
      {"-r 3t..1 ", "ERROR: -r number exceeds 1t (1099511627776 bytes)\n"},
      // -b holds its limit after the order and zero checks.
      {"-b 17m..1 ", "ERROR: -b m..n (n must be larger than m).\n"},
      {"-b 0..17m ", "ERROR: -b number can not be zero!\n"},
      {"-r 1..2t ", "ERROR: -r number exceeds 1t (1099511627776 bytes)\n"},
      {"-r 2t..3t ", "ERROR: -r number exceeds 1t (1099511627776 bytes)\n"},
      {"-r 2t..x ", "ERROR: -r illegal range number\n"},
      {"-r 3g..1g ", "ERROR: -r m..n (n must be larger than m).\n"},
      {"-b 1..99999999999999999999 ", "ERROR: -b number exceeds 16m (16777216 bytes)\n"},
      {"-b 1..17m ", "ERROR: -b number exceeds 16m (16777216 bytes)\n"},
      {"-b 16385k..16385k ", "ERROR: -b number exceeds 16m (16777216 bytes)\n"},
      {"-b 1m..1 ", "ERROR: -b m..n (n must be larger than m).\n"},
      {"-N 3x ", "ERROR: -N illegal cycles number\n"},
      {"-N 1 -N 1 ", "ERROR: duplicated -N switch\n"},
      {"-z x ", "ERROR: -z illegal value\n"},
      {"-z ", "ERROR: -z illegal value\n"},
      {"-z 0 -z 0 ", "ERROR: duplicated -z switch\n"},
      {"-o x ", "ERROR: -o options must be the first switch\n"},
      {"-t A: -o ", "ERROR: -o options must be the first switch\n"},
      {"-C " + std::string(300, 'c'), "ERROR: -C argument too long (at most 299 characters)\n"},
      {"-t A: -cv ", "ERROR: Illegal switch v \n"},
      {"x -t A: ", "ERROR: Illegal switch x -t A: \n"},
      {"\t#remark ", "ERROR: Illegal switch #remark \n"},
      {"-T foo ", "ERROR: Unknown switch -> -T foo \n"},
      {"-O cmds.txt ", "ERROR: Unknown switch -> -O cmds.txt \n"},
      {"-t A: -", "ERROR: Unknown switch -> -\n"},
      {"-c --c", "ERROR: Unknown switch -> --c\n"},
      // A message that carries the rest of a long command keeps all of it.
      {"y" + std::string(5000, 'z'), "ERROR: Illegal switch y" + std::string(5000, 'z') + "\n"},
  };
  for (const RejectCase& c : cases) {
    // Names the failing row by its first 60 characters, since the longest command here runs to
    // 5001.
    SCOPED_TRACE(c.command.substr(0, 60));
    // The log is compared whole below, so it must hold the text of this command and nothing from
    // an earlier row.
    Outcome o = run_on_new_log(c.command);
    EXPECT_EQ(o.result, 1);
    // Full equality, not a search for the message, is what proves that no echo was printed between
    // the INPUT OPTIONS line and the error.
    EXPECT_EQ(o.out, input_options(c.command) + c.message);
    // The log must carry the same text as the console, with its line ends converted and a header
    // in front. The header is built from the comment the run left in ctx.settings, so the -C row
    // needs no expected header of its own.
    EXPECT_EQ(log(), header(ctx.settings.comment) + crlf(input_options(c.command) + c.message));
  }
}

// An accepted command: the error that stops it afterwards, and a check of what it stored.
struct ValueCase {
  std::string command;
  // Compared with the end of the output only, because the echo comes before it.
  std::string message;
  // A plain function pointer, so a lambda given here can capture nothing. It can reach ctx, but
  // not the row or the outcome of the run.
  void (*check)();
};

// Accepted arguments: the value reaches ctx.settings, and the command goes on
// to the echo and the combination check that stops it.
TEST_F(CommandTest, AcceptedArgumentsAreStored) {
  // Leaving out -t is how most rows stop: the arguments are parsed and stored, then the missing
  // destinations end the command before any test.
  const std::string no_dest = "ERROR: Destinations must be provided\n";
  // Rows that do give -t need another stop, so they use -i without -s.
  const std::string needs_s = "ERROR: switches -i needs to work with -s\n";
  // Limits themselves must pass here where one more fails in the reject table: 32767 for -n and
  // -N, 4294967 for -z, 1t for -s, -i and -r, 16m for -b. A -p or -t text runs to the next single
  // hyphen, so its trailing blank is kept. A long -C is not refused up to 299 characters but cut
  // to 49. In the last row the line feed ends the command, so the -T after it, an unknown switch
  // elsewhere, is never read.
  const ValueCase cases[] = {
      {"-s 64k ", no_dest, [] { EXPECT_EQ(ctx.settings.file_size, 65536u); }},
      {"-s 64K ", no_dest, [] { EXPECT_EQ(ctx.settings.file_size, 65536u); }},
      {"-s\t12\t", no_dest, [] { EXPECT_EQ(ctx.settings.file_size, 12u); }},
      {"-s5 -c", no_dest,
       [] {
         // No blank is needed between the letter and its argument: "-s5" reads as 5.
         EXPECT_EQ(ctx.settings.file_size, 5u);
         // Shows that reading resumed at the next switch after the number.
         EXPECT_EQ(ctx.settings.continue_mode, 1);
       }},
      {"-r 1k..1k ", no_dest,
       [] {
         // Equal bounds are accepted, although the refusal text asks for n larger than m; only a
         // reversed range is refused.
         EXPECT_EQ(ctx.settings.size_range.low, 1024u);
         EXPECT_EQ(ctx.settings.size_range.high, 1024u);
         EXPECT_EQ(ctx.settings.size_range_given, 1);
       }},
      {"-b 1..20k ", no_dest, [] { EXPECT_EQ(ctx.settings.buf_range.high, 20480u); }},
      {"-b " + std::string(147, '0') + "1.." + std::string(146, '0') + "20k", no_dest,
       [] { EXPECT_EQ(ctx.settings.buf_range.high, 20480u); }},  // 299 characters
      {"-b 1m..4m", no_dest,
       [] {
         // Each bound is scaled by its own suffix: 1 * 2^20 = 1048576 and 4 * 2^20 = 4194304.
         EXPECT_EQ(ctx.settings.buf_range.low, 1048576u);
         EXPECT_EQ(ctx.settings.buf_range.high, 4194304u);
       }},
      {"-b 16m..16m", no_dest, [] { EXPECT_EQ(ctx.settings.buf_range.low, 16777216u); }},
      {"-b 1..16384k", no_dest, [] { EXPECT_EQ(ctx.settings.buf_range.high, 16777216u); }},
      {"-b 512..8k", no_dest,
       [] {
         // The k belongs to the upper bound alone: the lower stays 512 while 8k becomes 8192.
         EXPECT_EQ(ctx.settings.buf_range.low, 512u);
         EXPECT_EQ(ctx.settings.buf_range.high, 8192u);
       }},
      {"-n 32767 ", no_dest, [] { EXPECT_EQ(ctx.settings.times, 32767); }},
      {"-N 32767 ", no_dest, [] { EXPECT_EQ(ctx.settings.cycles, 32767); }},
      {"-z 4294967 ", no_dest, [] { EXPECT_EQ(ctx.settings.sleep_secs, 4294967u); }},
      {"-s 4194305k ", no_dest, [] { EXPECT_EQ(ctx.settings.file_size, 4294968320u); }},
      {"-s 1t ", no_dest, [] { EXPECT_EQ(ctx.settings.file_size, std::uint64_t{1} << 40); }},
      {"-r 1..4g ", no_dest,
       [] {
         EXPECT_EQ(ctx.settings.size_range.low, 1u);
         // 4g is 4 * 2^30 = 2^32, the first value that would turn into 0 in a 32-bit field.
         EXPECT_EQ(ctx.settings.size_range.high, 4294967296u);
       }},
      {"-r1m..1M -c", no_dest,
       [] {
         EXPECT_EQ(ctx.settings.size_range.low, 1048576u);
         EXPECT_EQ(ctx.settings.continue_mode, 1);
       }},
      {"-N 3 ", no_dest, [] { EXPECT_EQ(ctx.settings.cycles, 3); }},
      {"-z 0 ", no_dest,
       [] {
         // 0 is a legal value for -z, unlike the other number switches, so only the given flag
         // tells "-z 0" from no -z at all.
         EXPECT_EQ(ctx.settings.sleep_given, 1);
         EXPECT_EQ(ctx.settings.sleep_secs, 0u);
       }},
      {"-p A--B", no_dest, [] { EXPECT_STREQ(ctx.settings.pattern, "A-B"); }},
      {"-p abc ", no_dest, [] { EXPECT_STREQ(ctx.settings.pattern, "abc "); }},
      {"-p " + std::string(99, 'p'), no_dest,
       [] { EXPECT_EQ(std::string(ctx.settings.pattern), std::string(99, 'p')); }},
      {"-f " + std::string(99, 'f') + " ", no_dest,
       [] { EXPECT_EQ(std::string(ctx.settings.user_file), std::string(99, 'f')); }},
      {"-c -c -L -D -v -S -P ", no_dest,
       [] {
         const TestSettings& s = ctx.settings;
         // Seven switches give a sum of 6 because -c appears twice: a repeated flag sets its field
         // to 1 again and does not count up.
         EXPECT_EQ(s.continue_mode + s.no_pass_log + s.debug_mode + s.no_vio + s.stop_on_error +
                       s.prn_log,
                   6);
       }},
      {"-C " + std::string(299, 'c'), no_dest,
       [] { EXPECT_EQ(std::string(ctx.settings.comment), std::string(49, 'c')); }},
      {"-t A: B:\tC:\\TEST -i 1 ", needs_s,
       [] { EXPECT_STREQ(ctx.settings.dest_list, "A: B:\tC:\\TEST "); }},
      {"-i 1 -t " + std::string(199, 'd'), needs_s,
       [] { EXPECT_EQ(std::string(ctx.settings.dest_list), std::string(199, 'd')); }},
      {"-i 70000 -t A: ", needs_s, [] { EXPECT_EQ(ctx.settings.increment, 70000u); }},
      {"-i 1t -t A: ", needs_s, [] { EXPECT_EQ(ctx.settings.increment, std::uint64_t{1} << 40); }},
      {"-r 1t..1t ", no_dest,
       [] { EXPECT_EQ(ctx.settings.size_range.high, std::uint64_t{1} << 40); }},
      {"-t A: -s 1k -r 1..2 ", "ERROR: switches -s conflicts with -r!\n",
       [] { EXPECT_EQ(ctx.settings.file_size, 1024u); }},
      {"  -c\n-T", no_dest, [] { EXPECT_EQ(ctx.settings.continue_mode, 1); }},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.command.substr(0, 60));
    Outcome o = run(c.command);
    EXPECT_EQ(o.result, 1);
    // This line belongs to the echo, which is printed only once the switch loop has accepted the
    // whole command.
    EXPECT_TRUE(o.out.find("     BUFFER SIZE  ") != std::string::npos) << o.out;
    // Guards the subtraction below: with output shorter than the message the unsigned difference
    // would wrap and substr would throw. ASSERT leaves the test at once, so later rows are not
    // run.
    ASSERT_GE(o.out.size(), c.message.size());
    EXPECT_EQ(o.out.substr(o.out.size() - c.message.size()), c.message);
    // Must come after this row's run and before the next one, which fills the same settings anew.
    c.check();
  }
}

// The texts expected once pairs of hyphens have become single ones. A row without -l expects the
// default log name, and one without -C an empty comment.
struct HyphenCase {
  std::string command;
  const char* dest_list;
  const char* log_name;
  const char* comment;
};

// In a -t list a pair of hyphens stands for one, so hyphenated mount points
// can be named; a hyphen that starts a word starts a switch. The -C and -l
// pre-scans see only those: never the second hyphen of a pair.
TEST_F(CommandTest, HyphensInDestinationNames) {
  // Pairs are taken from the left: four hyphens store two and six store three. Several rows put a
  // switch letter right after a pair: in "x--logs" the second hyphen and the l would look like -l
  // with the argument "ogs", and in "a--Cold" like -C with "old". The "\t--a" row begins its
  // argument with a pair, which must become the name "-a" and not end the list.
  const HyphenCase cases[] = {
      {"-t /mnt/nas--01 /srv/backup--2 -i 1 ", "/mnt/nas-01 /srv/backup-2 ", "vantor.log", ""},
      {"-t /a--b--c,/d----e;/f------ -i 1", "/a-b-c,/d--e;/f--- ", "vantor.log", ""},
      {"-t /tmp/dir-- -i 1 ", "/tmp/dir- ", "vantor.log", ""},
      {"-i 1 -t /tmp/dir--", "/tmp/dir-", "vantor.log", ""},
      {"-i 1 -t\t--a ", "-a ", "vantor.log", ""},
      {"-t /srv/x--logs -i 1 ", "/srv/x-logs ", "vantor.log", ""},
      {"-t /mnt/a--Cold -i 1 ", "/mnt/a-Cold ", "vantor.log", ""},
      {"-i 1 -t A: -p A--lB", "A: ", "vantor.log", ""},
      {"-i 1 -t A: -C fleet--lab", "A: ", "vantor.log", "fleet-lab"},
      {"-i 1 -t A: -l my--log.txt\t-C x", "A: ", "my-log.txt", "x"},
  };
  // Each row gives -t and -i but no -s, so all of them stop at this check, after the log was
  // opened and the echo printed.
  const std::string needs_s = "ERROR: switches -i needs to work with -s\n";
  for (const HyphenCase& c : cases) {
    SCOPED_TRACE(c.command);
    Outcome o = run(c.command);
    EXPECT_EQ(o.result, 1);
    EXPECT_STREQ(ctx.settings.dest_list, c.dest_list);
    EXPECT_STREQ(ctx.settings.log_name, c.log_name);
    EXPECT_STREQ(ctx.settings.comment, c.comment);
    // The closing line feed makes this match the whole list, so a name cut short or followed by
    // extra text in the echo is noticed.
    EXPECT_NE(o.out.find(std::string("     DESTINATIONS ") + c.dest_list + "\n"), std::string::npos)
        << o.out;
    ASSERT_GE(o.out.size(), needs_s.size());
    EXPECT_EQ(o.out.substr(o.out.size() - needs_s.size()), needs_s);
    // Looks for the file itself: the setting could hold the right name while the log was opened
    // under another.
    EXPECT_TRUE(fs::exists(work_ / c.log_name));
  }
}

// A single hyphen glued to what stands before it would cut a name and start
// a switch from its rest: the command is refused, and nothing is written.
TEST_F(CommandTest, GluedSingleHyphenIsRefusedBeforeTheLog) {
  // The word is what the message must quote: everything between the separators around the hyphen,
  // not just the part before it. In "/tmp/dir---i" the first two hyphens are a pair and the third
  // is the glued one; in "a--b-c" the pair is skipped and the hyphen before c is reported. The
  // "5-c" row shows that the rule also holds for a number argument.
  const struct {
    std::string command;
    std::string word;
  } cases[] = {
      {"-t /srv/store-logs -s 4k -n 1 -v", "/srv/store-logs"},
      {"-t /srv/store-c ", "/srv/store-c"},
      {"-l my-log.txt -t A: ", "my-log.txt"},
      {"-f my-file.dat ", "my-file.dat"},
      {"-s 5-c", "5-c"},
      {"-t /tmp/dir---i 1 ", "/tmp/dir---i"},
      {"-t A: -C fleet-lab", "fleet-lab"},
      {"-t A:\t-c\tx-y\t-v", "x-y"},
      {"-t a--b-c", "a--b-c"},
  };
  // The expected text repeats the format used in precheck_command, so a change of wording there
  // must be made here as well.
  for (const auto& c : cases)
    expect_refused_before_log({c.command, "ERROR: a single hyphen inside \"" + c.word +
                                              "\" starts no switch; write it as \"--\"\n"});
}

// A line feed or another control character in a name, pattern or comment
// would break the log's lines: refused, naming the switch, before the log.
TEST_F(CommandTest, ControlCharacterInATextIsRefusedBeforeTheLog) {
  // The message names the switch whose text is being read, which is the last one started: in the
  // row with both -C and -t it is -t. The number is the byte in hexadecimal, so a carriage return
  // gives 0x0D. The last row has its line feed right after a pair of hyphens, which starts no
  // switch, so the byte still counts as part of the -t text.
  const Refusal cases[] = {
      {"-t A:\nB: -s 1k",
       "ERROR: -t holds a control character (0x0A); its text must be printable\n"},
      {"-s 1k -p x\ry", "ERROR: -p holds a control character (0x0D); its text must be printable\n"},
      {"-t A: -C run\x01",
       "ERROR: -C holds a control character (0x01); its text must be printable\n"},
      {"-C ok -t A:\x1b[2J",
       "ERROR: -t holds a control character (0x1B); its text must be printable\n"},
      {"-t a--\n", "ERROR: -t holds a control character (0x0A); its text must be printable\n"},
  };
  for (const Refusal& c : cases) expect_refused_before_log(c);
}

// The combination checks run after the echo, in their order: the first one
// that fails is the one reported.
TEST_F(CommandTest, CombinationChecksFollowTheEcho) {
  // Rows break several rules at once to pin the order: missing destinations first, then -f against
  // -s, -p and -r, then -s against -r, then -i without -s. Dropping -s from the third row lets the
  // -p conflict show. Giving -r does not satisfy -i. In the size rows, 1t plus 1 byte is already
  // too large on the second of two runs, and 1g + 1024 * 1g makes 1025g on the last of 1025.
  const RejectCase cases[] = {
      {"-D ", "ERROR: Destinations must be provided\n"},
      {"-f x -s 1 ", "ERROR: Destinations must be provided\n"},
      {"-t A: -f x -s 1 -p y -r 1..2 ", "ERROR: switch -f conflicts with -s!\n"},
      {"-t A: -f x -p y -r 1..2 ", "ERROR: switches -f conflicts with -p!\n"},
      {"-t A: -f x -r 1..2 -i 1 ", "ERROR: switches -f conflicts with -r!\n"},
      {"-t A: -s 1k -r 1..2 -i 1 ", "ERROR: switches -s conflicts with -r!\n"},
      {"-t A: -i 512 ", "ERROR: switches -i needs to work with -s\n"},
      {"-t A: -r 1..2 -i 512 ", "ERROR: switches -i needs to work with -s\n"},
      // The 1 TiB limit: -n says in advance where the increment leads.
      {"-t A: -s 1t -i 1 -n 2 ",
       "ERROR: -i increment makes the file size exceed 1t (1099511627776 bytes)\n"},
      {"-t A: -s 1g -i 1g -n 1025 ",
       "ERROR: -i increment makes the file size exceed 1t (1099511627776 bytes)\n"},
  };
  for (const RejectCase& c : cases) {
    SCOPED_TRACE(c.command);
    Outcome o = run_on_new_log(c.command);
    EXPECT_EQ(o.result, 1);
    // Finds the echo by a line that reads OFF because no row gives -c; a row added with -c would
    // fail here.
    std::size_t echo = o.out.find("     CONTINUE     OFF\n");
    ASSERT_NE(echo, std::string::npos) << o.out;
    EXPECT_EQ(o.out.substr(o.out.size() - c.message.size()), c.message);
    // With the message known to be at the very end, this settles the order: echo first, then the
    // error.
    EXPECT_LT(echo, o.out.size() - c.message.size());
    const std::string bytes = log();
    // The length is taken from the converted text, since its line ends make it longer than the
    // console message.
    EXPECT_EQ(bytes.substr(bytes.size() - crlf(c.message).size()), crlf(c.message));
  }
}

}  // namespace
