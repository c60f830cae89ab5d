// A log still being written: the reader reads it up to the size it had when
// first opened, so the JSON's summary and its copy lists agree.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "support/reader_fixture.h"

namespace {

using namespace reader_test;

TEST(Snapshot, AGrowingLogGivesOneSetOfTotals) {
  TempDir dir;
  const std::string unit =
      read_whole_file(std::string(VANTOR_READER_TESTDATA) + "/@SUM(1+1).log") + "\r\n";
  const std::string log = dir / "growing.log";
  {
    std::ofstream out(log, std::ios::binary);
    for (int i = 0; i < 4000; ++i) out << unit;
  }
  std::atomic<bool> stop{false};
  std::atomic<int> written{0};
  std::thread writer([&] {
    std::ofstream out(log, std::ios::binary | std::ios::app);
    // Slower than the reader, so that it is still writing when the second
    // read runs; bounded, in case the reader never ends.
    for (int i = 0; i < 200000 && !stop; ++i) {
      out << unit << std::flush;
      ++written;
      std::this_thread::sleep_for(500us);
    }
  });
  while (written == 0) std::this_thread::yield();
  Child child(dir.path(), {"--quiet", "--json", "report.json", log}, "report", report_bin());
  const bool ended = child.wait(120s);
  stop = true;
  writer.join();
  ASSERT_TRUE(ended);
  Json j = Json::parse(read_whole_file(dir / "report.json"), nullptr, false);
  ASSERT_FALSE(j.is_discarded());
  std::uint64_t copies = 0, passes = 0;
  for (const Json& c : j["machines"][0]["commands"]) {
    copies += c["copies"].size();
    passes += c["passes"].get<std::uint64_t>();
  }
  EXPECT_GT(read_whole_file(log).size(), 4000 * unit.size()) << "the log grew while it was read";
  EXPECT_EQ(j["summary"]["copies_logged"].get<std::uint64_t>(), copies);
  EXPECT_EQ(j["machines"][0]["passes"].get<std::uint64_t>(), passes);
  EXPECT_EQ(j["summary"]["commands"].get<std::size_t>(), j["machines"][0]["commands"].size());
}

}  // namespace
