// Runs of the real binary killed with SIGKILL at random moments while they
// play and upload to a local product-analytics server, each followed by runs
// that drain the queue: the server has every traced event once (by
// insert_id) and the preferences are whole.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "support/BinaryRuns.h"
#include "support/ProductAnalyticsServers.h"

namespace {

using binary_runs::BinaryRunTest;
using binary_runs::Json;
namespace fs = std::filesystem;

std::string IntegrityOf(const fs::path& file) {
  sqlite3* db = nullptr;
  std::string answer = "cannot open";
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      answer = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return answer;
}

using CrashLoop = BinaryRunTest;

TEST_F(CrashLoop, RunsKilledAnywhereLoseNoEventAndLeaveThePreferencesWhole) {
  analytics_test::BatchServer server;
  constexpr int kKilled = 20;
  const int runs = KillRuns(kKilled, 14, server.Url(), "--autoplay random:0.6");
  if (HasFatalFailure()) return;
  EXPECT_EQ(Queued(), 0u);

  const std::vector<Json> traced = AllTraced(runs);
  const auto delivered = binary_runs::Deliveries(server.Accepted());
  std::string first;
  const std::size_t missing = binary_runs::Missing(traced, delivered, &first);
  EXPECT_EQ(missing, 0u) << "first missing: " << first;
  std::cout << "[ figures  ] " << kKilled << " runs killed, " << traced.size() << " traced events, "
            << delivered.byInsertId.size() << " stored events delivered, " << delivered.redelivered
            << " sent again under the same insert_id, " << missing << " missing\n";

  // The preferences: whole, never moved aside, with the consent of the runs.
  for (const auto& entry : fs::directory_iterator(Data())) {
    EXPECT_EQ(entry.path().filename().string().find(".corrupt-"), std::string::npos) << entry.path();
  }
  EXPECT_EQ(IntegrityOf(Data() / "prefs.db"), "ok");
  EXPECT_EQ(IntegrityOf(Data() / "analytics.db"), "ok");
  int code = 0;
  std::map<std::string, Json> prefs;
  for (const std::string& line : Tool("prefs", code)) {
    const Json entry = Json::parse(line);
    prefs[entry["key"]] = entry["value"];
  }
  EXPECT_EQ(code, 0);
  EXPECT_EQ(prefs["CanShowPersonalizedAds"], 1);
  EXPECT_EQ(prefs["isEuUser"], 0);
  EXPECT_EQ(prefs["userAge"], 25);
  EXPECT_EQ(prefs["IsFirstSession"], 1);
  EXPECT_TRUE(prefs["showads"].is_string());
}

}  // namespace
