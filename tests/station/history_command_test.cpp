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
    HistoryRow row;
    row.runId = 12;
    row.run.operation = "burn";
    row.run.chipName = "vb27";
    row.run.packagePath = "/srv/fw/lot 7/app.fwpkg";
    row.run.packageSha256 = std::string(64, 'e');
    row.run.host = "line-3";
    row.board.port = port;
    row.board.adapterSerial = "A10K3B7Q";
    row.board.round = 3;
    row.board.attempt = 2;
    row.board.startedUtc = "2024-05-01T10:00:00Z";
    row.board.seconds = 41.25;
    row.board.result = result;
    row.board.exitCode = result == "ok" ? 0 : 4;
    row.board.reason = reason;
    return row;
}

TEST(HistoryCsv, AHeaderThenOneLinePerAttemptWithFieldsQuotedWhereTheyMustBe)
{
    const std::string csv = HistoryCsv({Row("/dev/ttyUSB0", "ok", ""),
                                        Row("/dev/ttyUSB1", "failed", "error: \"Ack\" 0x5A, then\nsilence")});
    const std::string header = "run_id,started_utc,port,adapter_serial,round,attempt,result,exit_code,seconds,operation,"
                               "chip_name,package_path,package_sha256,host,reason\n";
    ASSERT_EQ(csv.substr(0, header.size()), header);
    EXPECT_NE(csv.find("12,2024-05-01T10:00:00Z,/dev/ttyUSB0,A10K3B7Q,3,2,ok,0,41.250,burn,vb27,/srv/fw/lot 7/app.fwpkg," +
                       std::string(64, 'e') + ",line-3,\n"),
              std::string::npos)
        << csv;
    // A quote is doubled, and a comma or line break keeps the field whole inside quotes.
    EXPECT_NE(csv.find(",line-3,\"error: \"\"Ack\"\" 0x5A, then\nsilence\"\n"), std::string::npos) << csv;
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
