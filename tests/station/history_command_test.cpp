// What "tarnwick-station history" prints as CSV for spreadsheets, every field
// intact whatever text a reason holds; and a database URI never shown or
// stored with its password.
#include <gtest/gtest.h>

#include "station/history.h"
#include "station/history_command.h"

namespace {

using namespace Station;

HistoryRow Row(const std::string& port, const std::string& result, const std::string& reason)
{
    const HistoryRun run{"", "line-3", "burn", "vb27", "/srv/fw/lot 7/app.fwpkg", std::string(64, 'e'), "", ""};
    const HistoryBoard board{port, "A10K3B7Q", 3, 2, "2024-05-01T10:00:00Z", 41.25, result, result == "ok" ? 0 : 4,
                             reason, ""};
    return {12, run, board};
}

// A quote is doubled, and a comma or line break keeps the field whole inside quotes.
TEST(HistoryCsv, AHeaderThenOneLinePerAttemptWithFieldsQuotedWhereTheyMustBe)
{
    const std::string fields = "burn,vb27,/srv/fw/lot 7/app.fwpkg," + std::string(64, 'e') + ",line-3,";
    EXPECT_EQ(HistoryCsv({Row("/dev/ttyUSB0", "ok", ""),
                          Row("/dev/ttyUSB1", "failed", "error: \"Ack\" 0x5A, then\nsilence")}),
              "run_id,started_utc,port,adapter_serial,round,attempt,result,exit_code,seconds,operation,chip_name,"
              "package_path,package_sha256,host,reason\n"
              "12,2024-05-01T10:00:00Z,/dev/ttyUSB0,A10K3B7Q,3,2,ok,0,41.250," + fields + "\n"
              "12,2024-05-01T10:00:00Z,/dev/ttyUSB1,A10K3B7Q,3,2,failed,4,41.250," + fields +
                  "\"error: \"\"Ack\"\" 0x5A, then\nsilence\"\n");
}

TEST(HistoryTargets, APasswordNeverLeavesTheUri)
{
    using Station::WithoutPassword;
    EXPECT_EQ(WithoutPassword("postgresql://line:s3cr%40t@db.factory/history?sslmode=require"),
              "postgresql://line@db.factory/history?sslmode=require");
    EXPECT_EQ(WithoutPassword("postgres://line@db/h"), "postgres://line@db/h");
    EXPECT_EQ(WithoutPassword("postgresql://db:5432/h"), "postgresql://db:5432/h");
    EXPECT_EQ(WithoutPassword("/srv/a:b@c/history.db"), "/srv/a:b@c/history.db");
    EXPECT_EQ(Station::HistoryProblem("postgresql://u:pw@db/h", "it is read-only"), "history postgresql://u@db/h: it is read-only");
    EXPECT_TRUE(Station::IsPostgresTarget("postgres://db/h"));
    EXPECT_FALSE(Station::IsPostgresTarget("postgresql.db"));
}

}  // namespace
