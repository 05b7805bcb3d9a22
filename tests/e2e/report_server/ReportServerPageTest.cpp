// The built report-server receiving reports over loopback, and its page loaded in headless
// Chromium: what a maker sees. With HALVORN_SCREENSHOT_DIR set, the pages loaded are also
// saved there as report-server-overview.png and report-server-problem.png
// (scripts/screenshot-report-server.sh).
#include "support/ReportServerProcess.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gmock/gmock.h>

namespace halvorn::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Feeds reports to the built report server over loopback, then loads its pages in headless
// Chromium and checks the rendered DOM, the JSON API and the access-key handling. Each test first
// calls receive, which starts the server on a SQLite file in a temporary folder, sends the
// messages, stops the server and starts it again, so the pages read committed data. load then runs
// Chromium once for the DOM and, when HALVORN_SCREENSHOT_DIR is set and a name is given, once more
// for a screenshot. The fixture skips every test when Chromium is not at its fixed path.
const QString Chromium = QStringLiteral("/usr/bin/chromium");

class ReportServerPage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!QFile::exists(Chromium))
            GTEST_SKIP() << "Chromium is not installed (Debian package chromium; "
                            "scripts/setup.sh installs it)";
        // The database file lives in this fixture's own temporary folder, so each test starts
        // without earlier reports.
        database = QStringLiteral("sqlite://") + folder.filePath(QStringLiteral("reports.db"));
    }

    // Reports in, then an orderly stop (which commits them) and a new start to read them.
    void receive(const QList<QByteArray>& messages, const QStringList& arguments = {})
    {
        // An ASSERT inside a helper only returns from the helper, so the test body goes on after a
        // failure here.
        ASSERT_TRUE(server.start(database)) << server.error().toStdString();
        for (const QByteArray& m : messages)
            ASSERT_TRUE(server.send(m));
        ASSERT_EQ(server.stop(), 0) << server.errorOutput().toStdString();
        // Only the second start gets the extra arguments, so an option such as --token applies to
        // reading, not to receiving.
        ASSERT_TRUE(server.start(database, arguments)) << server.error().toStdString();
    }

    // The page as the browser rendered it (its DOM), and a screenshot of it when asked for.
    QString load(const QString& path, const QString& screenshot = {})
    {
        // The port is read from the running server, so load only works after receive has started
        // it again.
        const QString url =
            QStringLiteral("http://127.0.0.1:%1%2").arg(server.httpPort()).arg(path);
        const QStringList common{"--headless",
                                 "--no-sandbox",
                                 "--disable-gpu",
                                 "--disable-quic",
                                 "--no-first-run",
                                 "--disable-background-networking",
                                 "--disable-component-update",
                                 "--disable-sync",
                                 "--hide-scrollbars",
                                 "--window-size=1280,1000",
                                 "--user-data-dir=" + folder.filePath("chromium-" + screenshot)};
        const QString shots = qEnvironmentVariable("HALVORN_SCREENSHOT_DIR");
        if (!shots.isEmpty() && !screenshot.isEmpty()) {
            QDir().mkpath(shots);
            // The screenshot run's output is discarded; only the DOM run's standard output is
            // returned.
            run(common + QStringList{"--screenshot=" + QDir(shots).filePath(screenshot), url});
        }
        return run(common + QStringList{"--dump-dom", url});
    }
    QString run(const QStringList& arguments)
    {
        QProcess browser;
        browser.start(Chromium, arguments);
        // EXPECT, not ASSERT: after the 90000 ms timeout whatever the browser printed is still
        // returned, and the caller's checks fail on it.
        EXPECT_TRUE(browser.waitForFinished(90000)) << "Chromium did not finish";
        return QString::fromUtf8(browser.readAllStandardOutput());
    }
    // Counts occurrences that do not overlap, as QString::count does.
    static int count(const QString& text, const QString& part) { return int(text.count(part)); }

    QTemporaryDir folder;
    QString database;
    ReportServerProcess server;
};

QByteArray report(const char* user, const char* texts, const char* description)
{
    // The fields are the time, the user, the four route fields (passed as one string with their
    // own "#" separators), the description and a closing "#".
    return QByteArray("2026-12-10 08:00:01#") + user + "#" + texts + "#" + description + "#";
}

TEST_F(ReportServerPage, TheOverviewAndAProblemPageRenderInTheBrowser)
{
    const char* route = "Vorlan#modMain#frmSend#Ligar";
    // Three reports share one route and come from two users, and one report goes to another
    // procedure. The third description carries a tag and an ampersand so that escaping can be
    // checked.
    receive({report("ana", route, "Sem resposta do router"),
             report("rui", route, "Sem resposta do router"),
             report("ana", route, "A liga\xe7\xe3o <b>caiu</b> & voltou"),
             report("ana", "Vorlanset#modCode#frmMain#Gravar", "Disco cheio")});
    // The problem with the most reports leads when ordered by count.

    const QString overview =
        load(QStringLiteral("/"), QStringLiteral("report-server-overview.png"));
    ASSERT_THAT(overview.toStdString(), HasSubstr("<h1>Problemas</h1>"));
    EXPECT_THAT(overview.toStdString(), HasSubstr("frmSend"));
    EXPECT_THAT(overview.toStdString(), HasSubstr("Gravar"));
    // The chart: a bar for each of the last 30 days, today's holding all four.
    EXPECT_EQ(count(overview, QStringLiteral("<rect class=\"barra\"")), 30);
    // The bar title is checked against today's date, not against the date inside the messages.
    EXPECT_THAT(overview.toStdString(),
                HasSubstr(QStringLiteral("<title>%1: 4</title>")
                              .arg(QDate::currentDate().toString("dd/MM/yyyy"))
                              .toStdString()));

    // The API is read from the running server directly, without the browser.
    const ReportServerProcess::Response api =
        server.get(QStringLiteral("/api/problems?order=count"));
    const QJsonArray problems = QJsonDocument::fromJson(api.body).array();
    ASSERT_EQ(problems.size(), 2) << api.body.toStdString();
    const QJsonObject first = problems[0].toObject();
    EXPECT_EQ(first["procedure"].toString(), "Ligar");
    // The three reports on the Ligar route, sent by two distinct users.
    EXPECT_EQ(first["count"].toInt(), 3);
    EXPECT_EQ(first["users"].toInt(), 2);

    const QString page = load(QStringLiteral("/problems/%1").arg(first["id"].toInteger()),
                              QStringLiteral("report-server-problem.png"));
    ASSERT_THAT(page.toStdString(), HasSubstr("Descrições"));
    // At least two, not exactly two: the text appears once for each report and may appear
    // elsewhere on the page as well.
    EXPECT_GE(count(page, QStringLiteral("Sem resposta do router")), 2);
    // A description is text on the page, never markup.
    EXPECT_THAT(page.toStdString(), HasSubstr("A ligação &lt;b&gt;caiu&lt;/b&gt; &amp; voltou"));
    EXPECT_THAT(page.toStdString(), Not(HasSubstr("<b>caiu</b>")));
    EXPECT_THAT(page.toStdString(), HasSubstr("<svg"));
    // The page shows the server's loopback address together with a port.
    EXPECT_THAT(page.toStdString(), HasSubstr("127.0.0.1:"));
}

TEST_F(ReportServerPage, WithAnAccessKeyTheBrowserIsAskedForItAndShownNoData)
{
    // The key is only given at the second start, so the reports are received without it and
    // reading requires it.
    receive({report("ana", "Vorlan#modMain#frmSend#Ligar", "Sem resposta do router")},
            {QStringLiteral("--token"), QStringLiteral("chave-de-teste")});
    const QString page = load(QStringLiteral("/"));
    EXPECT_THAT(page.toStdString(), HasSubstr("Chave de acesso"));
    EXPECT_THAT(page.toStdString(), Not(HasSubstr("frmSend")));
    // Without the key the API answers 401; with the key passed as the second argument it answers
    // 200.
    EXPECT_EQ(server.get(QStringLiteral("/api/problems")).status, 401);
    EXPECT_EQ(server.get(QStringLiteral("/api/problems"), "chave-de-teste").status, 200);
}

} // namespace
} // namespace halvorn::test
