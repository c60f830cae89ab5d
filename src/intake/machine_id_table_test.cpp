// The machine ID rule against the shared table tests/data/machine_ids.json,
// which the Ansible role's filter tests read too: the cut vantor makes, the
// IDs it refuses, and which two IDs end as one file name.
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/child.h"
#include "support/temp_dir.h"

namespace {

const nlohmann::json& table() {
  static const nlohmann::json t = [] {
    std::ifstream in(std::string(VANTOR_SOURCE_DIR) + "/tests/data/machine_ids.json");
    return nlohmann::json::parse(in);
  }();
  return t;
}

struct IdRun {
  int code = -1;
  std::string out;
  std::string shown;  // after "MACHINE ID     "
};

IdRun run_with_id(const std::string& id) {
  testsupport::TempDir dir;
  const std::string out = dir.path() + "/.console";
  testsupport::Child child(dir.path(),
                           {std::string(VANTOR_BIN_DIR) + "/entry_runner_testprog", id, "-t", "A:"},
                           out, out + ".err");
  IdRun r;
  if (child.wait(std::chrono::seconds(10))) r.code = child.exit_code();
  r.out = child.out();
  const std::string key = "MACHINE ID     ";
  const std::size_t at = r.out.find(key);
  if (at != std::string::npos)
    r.shown = r.out.substr(at + key.size(), r.out.find('\n', at) - at - key.size());
  return r;
}

std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
  return s;
}

// Runs the program with each ID of one section of the table.
template <typename Check>
void for_each_id(const char* section, Check check) {
  for (const auto& c : table().at(section)) {
    const std::string id = c.at("id");
    SCOPED_TRACE(id);
    check(c, id, run_with_id(id));
  }
}

TEST(MachineIdTable, CutAtTwelveBytesOnACharacterBoundary) {
  for_each_id("cut", [](const nlohmann::json& c, const std::string&, const IdRun& r) {
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.shown, c.at("cut").get<std::string>()) << r.out;
  });
}

TEST(MachineIdTable, RefusedIds) {
  for_each_id("refused", [](const nlohmann::json&, const std::string& id, const IdRun& r) {
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("ERROR: Illegal machine ID " + id), std::string::npos) << r.out;
  });
}

TEST(MachineIdTable, IdsThatBecomeOneFileName) {
  for (const auto& c : table().at("same")) {
    const std::vector<std::string> ids = c.at("ids");
    SCOPED_TRACE(ids[0] + " / " + ids[1]);
    IdRun a = run_with_id(ids[0]);
    IdRun b = run_with_id(ids[1]);
    ASSERT_FALSE(a.shown.empty()) << a.out;
    ASSERT_FALSE(b.shown.empty()) << b.out;
    EXPECT_EQ(ascii_lower(a.shown) == ascii_lower(b.shown), c.at("same").get<bool>());
  }
}

}  // namespace
