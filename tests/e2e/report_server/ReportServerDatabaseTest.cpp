// The built report-server against a real PostgreSQL server that goes away and comes back:
// reports received meanwhile are held, /health says so, and every one is stored once the
// database is back.
#include "support/PostgresCluster.h"
#include "support/ReportServerProcess.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gmock/gmock.h>

namespace halvorn::test {
namespace {

// Runs the built report server against a temporary PostgreSQL cluster, stops the cluster while
// reports arrive, and checks that the server holds them, marks itself unavailable on /health and
// the page, and stores all of them once the cluster is back. The steps depend on order: the
// database is created before the server starts, and the cluster restarts before the server's
// orderly stop. The stored data is then read through a fresh start. report builds one message
// whose seconds digit and description follow n, so the three reports differ but share one route
// and so one problem.
QByteArray report(int n)
{
    // Fields are separated by "#" and the message ends with one. n fills a single seconds digit,
    // so only 0 to 9 keep the time well formed; report(3) has the description "falha 3".
    return "2026-12-10 08:00:0" + QByteArray::number(n) +
           "#ana#Vorlan#modMain#frmSend#Ligar#falha " + QByteArray::number(n) + "#";
}

TEST(ReportServerDatabase, ReportsReceivedWhilePostgresqlIsAwayAreStoredWhenItIsBack)
{
    // With no bin folder found, the test is skipped instead of failing.
    if (PostgresCluster::binFolder().isEmpty())
        GTEST_SKIP() << "PostgreSQL is not installed (Debian package postgresql; "
                        "scripts/setup.sh installs it)";
    QString error;
    std::unique_ptr<PostgresCluster> cluster = PostgresCluster::create(error, true);
    ASSERT_TRUE(cluster) << error.toStdString();
    ASSERT_TRUE(cluster->createDatabase(QStringLiteral("reports"), error)) << error.toStdString();
    const QString url = cluster->url(QStringLiteral("reports"));

    ReportServerProcess server;
    ASSERT_TRUE(server.start(url)) << server.error().toStdString();
    ASSERT_TRUE(server.send(report(1)));

    // Reports 2 and 3 are sent with the cluster stopped. Waiting for the log line makes sure the
    // server has noticed the loss before /health is read.
    ASSERT_TRUE(cluster->stop(error)) << error.toStdString();
    ASSERT_TRUE(server.send(report(2)));
    ASSERT_TRUE(server.waitForLog(QStringLiteral("database unavailable")))
        << server.errorOutput().toStdString();
    ASSERT_TRUE(server.send(report(3)));
    const ReportServerProcess::Response health = server.get(QStringLiteral("/health"));
    EXPECT_EQ(health.status, 503);
    const QJsonObject status = QJsonDocument::fromJson(health.body).object();
    EXPECT_EQ(status["database"].toString(), "unavailable");
    EXPECT_GE(status["held_reports"].toInt(), 1);
    // The page answers 503 as well while the database is away.
    EXPECT_EQ(server.get(QStringLiteral("/")).status, 503);

    ASSERT_TRUE(cluster->start(error)) << error.toStdString();
    ASSERT_TRUE(server.waitForLog(QStringLiteral("database available again")))
        << server.errorOutput().toStdString();
    // Exit code 0 means an orderly stop; the next start can only show what reached the database.
    EXPECT_EQ(server.stop(), 0) << server.errorOutput().toStdString();

    ASSERT_TRUE(server.start(url)) << server.error().toStdString();
    EXPECT_EQ(server.get(QStringLiteral("/health")).status, 200);
    const QJsonArray problems =
        QJsonDocument::fromJson(server.get(QStringLiteral("/api/problems")).body).array();
    // All three reports share their route, so they form one problem whose count of 3 shows none
    // was lost or stored twice.
    ASSERT_EQ(problems.size(), 1);
    EXPECT_EQ(problems[0]["count"].toInt(), 3);
    QStringList descriptions;
    for (const QJsonValue& r :
         QJsonDocument::fromJson(
             server
                 .get(QStringLiteral("/api/problems/%1/reports").arg(problems[0]["id"].toInteger()))
                 .body)
             .array())
        descriptions << r["description"].toString();
    EXPECT_THAT(descriptions, ::testing::UnorderedElementsAre("falha 1", "falha 2", "falha 3"));
}

} // namespace
} // namespace halvorn::test
