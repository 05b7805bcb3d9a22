#include "report_server/ReportDatabase.h"

#include "platform/TextCodec.h"
#include "support/PostgresCluster.h"

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <gmock/gmock.h>

namespace halvorn {

// Test names read "SQLite"/"PostgreSQL" rather than the enum's bytes.
void PrintTo(DatabaseUrl::Backend backend, std::ostream* out)
{
    *out << (backend == DatabaseUrl::Backend::Sqlite ? "SQLite" : "PostgreSQL");
}

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Backend = DatabaseUrl::Backend;

// One throw-away cluster for all PostgreSQL cases of a run, each case with a database of its
// own; made on first use, stopped when the run ends.
class PostgresEnvironment : public ::testing::Environment
{
public:
    static test::PostgresCluster* cluster(QString& error)
    {
        if (!s_cluster && s_error.isEmpty())
            s_cluster = test::PostgresCluster::create(s_error);
        error = s_error;
        return s_cluster.get();
    }
    void TearDown() override { s_cluster.reset(); }

private:
    static inline std::unique_ptr<test::PostgresCluster> s_cluster;
    static inline QString s_error;
};
const auto* const g_postgres = ::testing::AddGlobalTestEnvironment(new PostgresEnvironment);

std::string backendName(Backend backend)
{
    return backend == Backend::Sqlite ? "SQLite" : "PostgreSQL";
}

// Noon of `day` in the server's local time, as the UTC moment the server records.
QDateTime noonOf(QDate day, int minute = 0)
{
    return QDateTime(day, QTime(12, minute), Qt::LocalTime).toUTC();
}

const QDate Day1(2026, 3, 1);

// A filter spelled out in a line: Filter().application("Vorlan").byCount().
struct Filter
{
    ProblemFilter value;
    Filter& application(const QString& a) { return value.application = a, *this; }
    Filter& user(const QString& u) { return value.user = u, *this; }
    Filter& from(QDate d) { return value.from = d, *this; }
    Filter& to(QDate d) { return value.to = d, *this; }
    Filter& byCount() { return value.order = ProblemFilter::Order::Count, *this; }
    Filter& page(int offset, int limit)
    {
        value.offset = offset;
        value.limit = limit;
        return *this;
    }
    operator ProblemFilter() const { return value; }
};

struct Sent
{
    QString application;
    QString procedure;
    QString user;
    QString description;
    QDateTime receivedAt;
};

ReceivedReport received(const Sent& s)
{
    const QString text = QStringLiteral("2026-03-01 11:59:58#%1#%2#modMain#frmSend#%3#%4#")
                             .arg(s.user, s.application, s.procedure, s.description);
    return readReport(toAnsi(text), QStringLiteral("127.0.0.1:50000"), s.receivedAt, true);
}

QList<ReceivedReport> batchOf(const QList<Sent>& sent)
{
    QList<ReceivedReport> batch;
    for (const Sent& s : sent)
        batch.append(received(s));
    return batch;
}

// A fresh, empty database of one backend, opened as the server's writer.
class DatabaseFixture : public ::testing::Test
{
protected:
    void openFresh(Backend backend)
    {
        m_backend = backend;
        if (backend == Backend::Sqlite) {
            ASSERT_TRUE(m_folder.isValid());
            m_url = QStringLiteral("sqlite://") + m_folder.path() +
                    QStringLiteral("/reports/new/reports.db");
        } else {
            if (test::PostgresCluster::binFolder().isEmpty())
                GTEST_SKIP() << "PostgreSQL is not installed (no "
                                "/usr/lib/postgresql/<version>/bin/initdb): postgresql-15 runs "
                                "these cases";
            QString error;
            m_cluster = PostgresEnvironment::cluster(error);
            ASSERT_TRUE(m_cluster) << error.toStdString();
            static int databases = 0;
            const QString name = QStringLiteral("reports_%1").arg(++databases);
            ASSERT_TRUE(m_cluster->createDatabase(name, error)) << error.toStdString();
            m_url = m_cluster->url(name);
        }
        m_db = openDatabase(QStringLiteral("writer"));
        ASSERT_TRUE(m_db);
    }

    std::unique_ptr<ReportDatabase> openDatabase(const QString& connection)
    {
        QString error;
        std::unique_ptr<ReportDatabase> db = ReportDatabase::open(m_url, connection, error);
        EXPECT_TRUE(db) << error.toStdString();
        return db;
    }

    void store(const QList<Sent>& sent)
    {
        QString error;
        ASSERT_TRUE(m_db->store(batchOf(sent), error)) << error.toStdString();
    }

    ProblemPage problems(const ProblemFilter& filter = {})
    {
        const Answer<ProblemPage> page = m_db->problems(filter);
        EXPECT_TRUE(page.ok()) << page.error.toStdString();
        return page.value;
    }

    // The problem of `procedure` (unique in these cases).
    ProblemRow problemOf(const QString& procedure)
    {
        for (const ProblemRow& row : problems().rows) {
            if (row.procedure == procedure)
                return row;
        }
        ADD_FAILURE() << "no problem " << procedure.toStdString();
        return {};
    }

    // Runs SQL on this database's own connection (same thread), for what the API hides.
    void sql(const QString& text)
    {
        QSqlQuery q(QSqlDatabase::database(m_db->connectionName(), false));
        ASSERT_TRUE(q.exec(text)) << text.toStdString();
    }

    // Four problems over five days; d(n) is Day1 + n - 1.
    //   Vorlan/Ligar      ana d1 d1 d2, rui d2 d2   count 5, last d2
    //   Vorlan/Gravar     rui d5                    count 1, last d5
    //   Mendwell/Enviar   ana d3 d3, eva d4         count 3, last d4
    //   Vorlanset/Salvar  eva d1                    count 1, last d1
    void storeSample()
    {
        const auto d = [](int n, int minute = 0) { return noonOf(Day1.addDays(n - 1), minute); };
        store({{"Vorlan", "Ligar", "ana", "Sem rede", d(1)},
               {"Vorlan", "Ligar", "ana", "Sem rede", d(1, 5)},
               {"Vorlanset", "Salvar", "eva", "Disco cheio", d(1, 7)},
               {"Vorlan", "Ligar", "ana", "Sem rede", d(2)},
               {"Mendwell", "Enviar", "ana", "Recusado", d(3)}});
        store({{"Vorlan", "Ligar", "rui", "Tempo esgotado", d(2, 1)},
               {"Vorlan", "Ligar", "rui", "Sem rede", d(2, 2)},
               {"Mendwell", "Enviar", "ana", "Recusado", d(3, 1)},
               {"Mendwell", "Enviar", "eva", "Recusado", d(4)},
               {"Vorlan", "Gravar", "rui", "Sem acesso", d(5)}});
    }

    Backend m_backend = Backend::Sqlite;
    QTemporaryDir m_folder;
    test::PostgresCluster* m_cluster = nullptr;
    QString m_url;
    std::unique_ptr<ReportDatabase> m_db;
};

class PostgresRestartTest : public DatabaseFixture
{
};

class SqliteFileTest : public DatabaseFixture
{
};

class ReportDatabaseTest : public DatabaseFixture, public ::testing::WithParamInterface<Backend>
{
protected:
    void SetUp() override { openFresh(GetParam()); }
};

TEST_P(ReportDatabaseTest, KeepsTheBytesExactlyAndTheFields)
{
    QByteArray everyByte;
    for (int b = 0; b < 256; ++b)
        everyByte.append(static_cast<char>(b));
    const QByteArray raw =
        "2026-03-01 11:59:58#ana#Vorlan#modMain#frmSend#Ligar#" + everyByte + "#";
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(1772366398123, Qt::UTC);
    const ReceivedReport whole = readReport(raw, "[::1]:50123", at, false);
    // Cut off before the first field ended: every field empty.
    const ReceivedReport cut = readReport("2026-03-0", "127.0.0.1:1", at.addMSecs(1), false);
    const ReceivedReport empty = readReport(QByteArray(), "127.0.0.1:2", at.addMSecs(2), false);
    QString error;
    ASSERT_TRUE(m_db->store({whole, cut, empty}, error)) << error.toStdString();

    const ProblemRow problem = problemOf("Ligar");
    const Answer<ReportPage> page = m_db->reports(problem.id, 0, 10);
    ASSERT_TRUE(page.ok()) << page.error.toStdString();
    ASSERT_EQ(page.value.rows.size(), 1);
    const ReportRow& row = page.value.rows[0];
    EXPECT_EQ(row.sentAt, "2026-03-01 11:59:58");
    EXPECT_EQ(row.user, "ana");
    EXPECT_EQ(row.peer, "[::1]:50123");
    EXPECT_EQ(row.receivedAt, at);
    EXPECT_EQ(row.receivedAt.timeSpec(), Qt::UTC);
    EXPECT_FALSE(row.complete);
    QString shown = whole.description;
    shown.replace(QChar(u'\0'), QChar(0xFFFD));
    EXPECT_EQ(row.description, shown);
    EXPECT_EQ(m_db->rawReport(row.id).value, raw);

    const ProblemRow nameless = problemOf("");
    const Answer<ReportPage> cutPage = m_db->reports(nameless.id, 0, 10);
    ASSERT_EQ(cutPage.value.rows.size(), 2);
    EXPECT_EQ(m_db->rawReport(cutPage.value.rows[0].id).value, QByteArray(""));
    EXPECT_EQ(m_db->rawReport(cutPage.value.rows[1].id).value, QByteArray("2026-03-0"));
    EXPECT_EQ(cutPage.value.rows[1].sentAt, "2026-03-0");
    EXPECT_FALSE(m_db->rawReport(987654).value.has_value());
}

// Fields are as long as the sender made them: far longer than an index entry may be.
TEST_P(ReportDatabaseTest, StoresFieldsLongerThanAnIndexEntry)
{
    QString noise; // incompressible, so the database cannot shrink it into an index entry
    quint32 x = 2463534242u;
    for (int i = 0; i < 12000; ++i) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        noise.append(QChar(u'a' + x % 26));
    }
    const QString application = QStringLiteral("App") + noise;
    const QString user = QStringLiteral("user") + noise;
    store({{application, noise, user, noise, noonOf(Day1)},
           {application, noise, user, noise, noonOf(Day1, 1)}});

    const ProblemPage page = problems(Filter().application(application).user(user));
    ASSERT_EQ(page.rows.size(), 1);
    EXPECT_EQ(page.rows[0].procedure, noise);
    EXPECT_EQ(page.rows[0].count, 2);
    EXPECT_EQ(page.rows[0].users, 1);
    const QList<Variation> variations = m_db->variations(page.rows[0].id, 5).value;
    ASSERT_EQ(variations.size(), 1);
    EXPECT_EQ(variations[0].description, noise);
    EXPECT_EQ(variations[0].count, 2);
}

TEST_P(ReportDatabaseTest, GroupsReportsIntoProblemsAcrossBatches)
{
    // Within a batch the later arrival gives the last description, whatever the order.
    store({{"Vorlan", "Ligar", "rui", "segundo", noonOf(Day1.addDays(2))},
           {"Vorlan", "Ligar", "ana", "primeiro", noonOf(Day1.addDays(1))},
           {"vorlan", "Ligar", "ana", "outra aplicação", noonOf(Day1)},
           {"Mendwell", "Enviar", "ana", "Recusado", noonOf(Day1)}});
    ProblemRow ligar = problemOf("Ligar");
    EXPECT_EQ(ligar.count, 2);
    EXPECT_EQ(ligar.users, 2);
    EXPECT_EQ(ligar.lastDescription, "segundo");

    // A later batch with an older report moves first seen only; a newer one moves the rest.
    store({{"Vorlan", "Ligar", "ana", "antigo", noonOf(Day1)},
           {"Vorlan", "Ligar", "eva", "terceiro", noonOf(Day1.addDays(3))},
           {"Vorlanset", "Salvar", "eva", "Disco cheio", noonOf(Day1)}});
    const Answer<std::optional<ProblemRow>> one = m_db->problem(problemOf("Ligar").id);
    ASSERT_TRUE(one.ok() && one.value) << one.error.toStdString();
    ligar = *one.value;
    EXPECT_EQ(ligar.application, "Vorlan");
    EXPECT_EQ(ligar.module, "modMain");
    EXPECT_EQ(ligar.className, "frmSend");
    EXPECT_EQ(ligar.count, 4);
    EXPECT_EQ(ligar.users, 3);
    EXPECT_EQ(ligar.firstSeen, noonOf(Day1));
    EXPECT_EQ(ligar.lastSeen, noonOf(Day1.addDays(3)));
    EXPECT_EQ(ligar.lastDescription, "terceiro");

    EXPECT_EQ(problems().total, 4);
    EXPECT_EQ(m_db->reportCount().value, 7);
    EXPECT_EQ(m_db->applications().value,
              (QStringList{"Mendwell", "Vorlan", "vorlan", "Vorlanset"}));
    EXPECT_FALSE(m_db->problem(987654).value.has_value());
}

TEST_P(ReportDatabaseTest, ListsDescriptionVariationsMostFrequentFirst)
{
    const auto at = [](int minute) { return noonOf(Day1, minute); };
    store({{"A", "P", "ana", "Sem rede", at(1)},
           {"A", "P", "ana", "Sem rede ", at(2)},
           {"A", "P", "ana", "Tempo esgotado", at(3)},
           {"A", "P", "ana", "Sem rede", at(4)}});
    store({{"A", "P", "rui", "Sem rede ", at(5)},
           {"A", "P", "rui", "Sem rede", at(6)},
           {"A", "P", "rui", "Recusado", at(7)}});
    const qint64 id = problemOf("P").id;

    const Answer<QList<Variation>> all = m_db->variations(id, 10);
    ASSERT_TRUE(all.ok()) << all.error.toStdString();
    ASSERT_EQ(all.value.size(), 4);
    EXPECT_EQ(all.value[0].description, "Sem rede");
    EXPECT_EQ(all.value[0].count, 3);
    EXPECT_EQ(all.value[0].lastSeen, at(6));
    EXPECT_EQ(all.value[1].description, "Sem rede ");
    EXPECT_EQ(all.value[1].count, 2);
    // Equal counts: the more recent first.
    EXPECT_EQ(all.value[2].description, "Recusado");
    EXPECT_EQ(all.value[3].description, "Tempo esgotado");
    EXPECT_EQ(all.value[3].lastSeen, at(3));

    EXPECT_EQ(m_db->variations(id, 2).value.size(), 2);
}

TEST_P(ReportDatabaseTest, PagesAProblemsReportsNewestFirst)
{
    QList<Sent> first, second;
    for (int i = 1; i <= 4; ++i)
        first.append({"A", "P", "ana", QStringLiteral("r%1").arg(i), noonOf(Day1, i)});
    for (int i = 5; i <= 7; ++i)
        second.append({"A", "P", "ana", QStringLiteral("r%1").arg(i), noonOf(Day1, i)});
    store(first);
    store({{"B", "Other", "ana", "elsewhere", noonOf(Day1, 30)}});
    store(second);
    const qint64 id = problemOf("P").id;

    const auto descriptions = [&](int offset, int limit) {
        const Answer<ReportPage> page = m_db->reports(id, offset, limit);
        EXPECT_TRUE(page.ok()) << page.error.toStdString();
        EXPECT_EQ(page.value.total, 7);
        QStringList texts;
        for (const ReportRow& row : page.value.rows)
            texts << row.description;
        return texts;
    };
    EXPECT_EQ(descriptions(0, 3), (QStringList{"r7", "r6", "r5"}));
    EXPECT_EQ(descriptions(3, 3), (QStringList{"r4", "r3", "r2"}));
    EXPECT_EQ(descriptions(6, 3), (QStringList{"r1"}));
    EXPECT_EQ(descriptions(7, 3), QStringList());
    EXPECT_EQ(m_db->reports(987654, 0, 10).value.total, 0);
}

TEST_P(ReportDatabaseTest, CountsReportsPerDayWithEveryDayPresent)
{
    storeSample();
    const auto counts = [&](const ProblemFilter& filter, std::optional<qint64> problem, QDate from,
                            QDate to) {
        const Answer<QList<DayCount>> days = m_db->reportsPerDay(filter, problem, from, to);
        EXPECT_TRUE(days.ok()) << days.error.toStdString();
        QList<qint64> list;
        QDate expected = from;
        for (const DayCount& day : days.value) {
            EXPECT_EQ(day.day, expected);
            expected = expected.addDays(1);
            list << day.count;
        }
        return list;
    };
    const QDate before = Day1.addDays(-1);
    const QDate after = Day1.addDays(5);
    EXPECT_EQ(counts({}, {}, before, after), (QList<qint64>{0, 3, 3, 2, 1, 1, 0}));
    EXPECT_EQ(counts({}, problemOf("Ligar").id, before, after),
              (QList<qint64>{0, 2, 3, 0, 0, 0, 0}));
    EXPECT_EQ(counts(Filter().application("Mendwell"), {}, Day1, Day1.addDays(3)),
              (QList<qint64>{0, 0, 2, 1}));
    EXPECT_EQ(counts(Filter().user("eva"), {}, Day1, Day1.addDays(3)), (QList<qint64>{1, 0, 2, 1}));
    // The filter's own range bounds the days counted too.
    EXPECT_EQ(counts(Filter().from(Day1.addDays(1)).to(Day1.addDays(2)), {}, Day1, Day1.addDays(3)),
              (QList<qint64>{0, 3, 2, 0}));
    EXPECT_EQ(counts({}, {}, Day1, Day1), (QList<qint64>{3}));
    EXPECT_FALSE(m_db->reportsPerDay({}, {}, Day1, Day1.addYears(20)).ok());
}

TEST_P(ReportDatabaseTest, ReopeningKeepsEverythingWithoutMigratingAgain)
{
    storeSample();
    const ProblemPage before = problems();
    m_db.reset();

    m_db = openDatabase(QStringLiteral("writer"));
    ASSERT_TRUE(m_db);
    const ProblemPage after = problems();
    ASSERT_EQ(after.rows.size(), before.rows.size());
    for (qsizetype i = 0; i < after.rows.size(); ++i) {
        EXPECT_EQ(after.rows[i].id, before.rows[i].id);
        EXPECT_EQ(after.rows[i].count, before.rows[i].count);
        EXPECT_EQ(after.rows[i].lastSeen, before.rows[i].lastSeen);
    }
    EXPECT_EQ(m_db->reportCount().value, 10);
    QSqlQuery q(QSqlDatabase::database(m_db->connectionName(), false));
    ASSERT_TRUE(q.exec("SELECT version FROM schema_version"));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toInt(), ReportDatabase::schemaVersion());
    EXPECT_FALSE(q.next());

    // The next report of a known problem joins it.
    store({{"Vorlan", "Gravar", "ana", "Sem acesso", noonOf(Day1.addDays(6))}});
    EXPECT_EQ(problemOf("Gravar").count, 2);
    EXPECT_EQ(problemOf("Gravar").users, 2);
}

TEST_P(ReportDatabaseTest, RefusesASchemaNewerThanItKnows)
{
    const int newer = ReportDatabase::schemaVersion() + 1;
    sql(QStringLiteral("UPDATE schema_version SET version = %1").arg(newer));
    m_db.reset();

    QString error;
    EXPECT_FALSE(ReportDatabase::open(m_url, QStringLiteral("writer"), error));
    EXPECT_THAT(error.toStdString(),
                HasSubstr(QStringLiteral("schema version %1 is newer than this report-server "
                                         "knows (%2)")
                              .arg(newer)
                              .arg(ReportDatabase::schemaVersion())
                              .toStdString()));
}

TEST_P(ReportDatabaseTest, ABatchThatFailsLeavesNothingWritten)
{
    storeSample();
    // The last step of a batch (its descriptions) fails for the description "poison".
    if (m_backend == Backend::Sqlite) {
        sql("CREATE TRIGGER poison BEFORE INSERT ON problem_descriptions "
            "WHEN NEW.description = 'poison' BEGIN SELECT RAISE(ABORT, 'poisoned'); END");
    } else {
        sql("CREATE FUNCTION poison() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
            "IF NEW.description = 'poison' THEN RAISE EXCEPTION 'poisoned'; END IF; "
            "RETURN NEW; END $$");
        sql("CREATE TRIGGER poison BEFORE INSERT ON problem_descriptions "
            "FOR EACH ROW EXECUTE FUNCTION poison()");
    }
    const ProblemPage before = problems();
    const QList<ReceivedReport> batch =
        batchOf({{"Vorlan", "Ligar", "zoe", "Sem rede", noonOf(Day1.addDays(9))},
                 {"Novo", "Novo", "zoe", "Novo", noonOf(Day1.addDays(9))},
                 {"Vorlan", "Gravar", "zoe", "poison", noonOf(Day1.addDays(9))}});
    QString error;
    EXPECT_FALSE(m_db->store(batch, error));
    EXPECT_THAT(error.toStdString(), HasSubstr("poisoned"));

    EXPECT_EQ(m_db->reportCount().value, 10);
    const ProblemPage after = problems();
    ASSERT_EQ(after.total, before.total);
    for (qsizetype i = 0; i < after.rows.size(); ++i) {
        EXPECT_EQ(after.rows[i].count, before.rows[i].count);
        EXPECT_EQ(after.rows[i].users, before.rows[i].users);
        EXPECT_EQ(after.rows[i].lastSeen, before.rows[i].lastSeen);
    }
    EXPECT_EQ(m_db->reportsPerDay({}, {}, Day1.addDays(9), Day1.addDays(9)).value[0].count, 0);
    EXPECT_EQ(m_db->applications().value, (QStringList{"Mendwell", "Vorlan", "Vorlanset"}));

    // The same batch goes in whole once the fault is gone.
    sql("DROP TRIGGER poison" +
        QString(m_backend == Backend::Sqlite ? "" : " ON problem_descriptions"));
    ASSERT_TRUE(m_db->store(batch, error)) << error.toStdString();
    EXPECT_EQ(m_db->reportCount().value, 13);
    EXPECT_EQ(problemOf("Ligar").count, 6);
}

// Two writers, as two servers on one database would be, each on its own connection and thread.
TEST_P(ReportDatabaseTest, TwoWritersAtOnceBothLandWithRightTotals)
{
    constexpr int Batches = 15;
    constexpr int PerBatch = 40;
    const auto write = [this](const QString& name, const QString& user, QString* failure) {
        QString error;
        std::unique_ptr<ReportDatabase> db = ReportDatabase::open(m_url, name, error);
        if (!db) {
            *failure = error;
            return;
        }
        for (int b = 0; b < Batches; ++b) {
            QList<Sent> sent;
            for (int i = 0; i < PerBatch; ++i)
                sent.append({"A", QStringLiteral("P%1").arg(i % 3), user,
                             QStringLiteral("d%1").arg(i % 2), noonOf(Day1.addDays(i % 4), b)});
            if (!db->store(batchOf(sent), error)) {
                *failure = error;
                return;
            }
        }
    };
    QString failureA, failureB;
    std::unique_ptr<QThread> a(QThread::create(write, QStringLiteral("a"), "ana", &failureA));
    std::unique_ptr<QThread> b(QThread::create(write, QStringLiteral("b"), "rui", &failureB));
    a->start();
    b->start();
    ASSERT_TRUE(a->wait(QDeadlineTimer(120000)));
    ASSERT_TRUE(b->wait(QDeadlineTimer(120000)));
    EXPECT_EQ(failureA, QString());
    EXPECT_EQ(failureB, QString());

    EXPECT_EQ(m_db->reportCount().value, 2 * Batches * PerBatch);
    const ProblemPage page = problems();
    ASSERT_EQ(page.total, 3);
    qint64 dayTotal = 0;
    for (const ProblemRow& row : page.rows) {
        const qint64 expected = 2 * Batches * (row.procedure == "P0" ? 14 : 13);
        EXPECT_EQ(row.count, expected) << row.procedure.toStdString();
        EXPECT_EQ(row.users, 2);
        qint64 variations = 0;
        for (const Variation& v : m_db->variations(row.id, 10).value)
            variations += v.count;
        EXPECT_EQ(variations, expected);
        EXPECT_EQ(m_db->reports(row.id, 0, 1).value.total, expected);
    }
    for (const DayCount& day : m_db->reportsPerDay({}, {}, Day1, Day1.addDays(3)).value)
        dayTotal += day.count;
    EXPECT_EQ(dayTotal, 2 * Batches * PerBatch);
}

// Servers started at once on a new database: one creates the schema, the others wait for it
// and find it made.
TEST_P(ReportDatabaseTest, ServersStartingAtOnceOnANewDatabaseMigrateItOnce)
{
    QString url;
    if (m_backend == Backend::Sqlite) {
        url = QStringLiteral("sqlite://") + m_folder.path() + QStringLiteral("/shared.db");
    } else {
        static int runs = 0;
        const QString name = QStringLiteral("shared_start_%1").arg(++runs);
        QString error;
        ASSERT_TRUE(m_cluster->createDatabase(name, error)) << error.toStdString();
        url = m_cluster->url(name);
    }
    constexpr int Servers = 3;
    QString failures[Servers];
    std::unique_ptr<QThread> threads[Servers];
    for (int i = 0; i < Servers; ++i) {
        threads[i].reset(QThread::create([&url, &failures, i] {
            QString error;
            std::unique_ptr<ReportDatabase> db =
                ReportDatabase::open(url, QStringLiteral("start%1").arg(i), error);
            QList<ReceivedReport> one = batchOf({{"A", "P", "ana", "x", noonOf(Day1, i)}});
            if (!db || !db->store(one, error))
                failures[i] = error;
        }));
        threads[i]->start();
    }
    for (auto& thread : threads)
        ASSERT_TRUE(thread->wait(QDeadlineTimer(120000)));
    for (const QString& failure : failures)
        EXPECT_EQ(failure.toStdString(), "");

    QString error;
    std::unique_ptr<ReportDatabase> db = ReportDatabase::open(url, "check", error);
    ASSERT_TRUE(db) << error.toStdString();
    EXPECT_EQ(db->reportCount().value, Servers);
    QSqlQuery q(QSqlDatabase::database(db->connectionName(), false));
    ASSERT_TRUE(q.exec("SELECT COUNT(*), MAX(version) FROM schema_version") && q.next());
    EXPECT_EQ(q.value(0).toInt(), 1);
    EXPECT_EQ(q.value(1).toInt(), ReportDatabase::schemaVersion());
}

INSTANTIATE_TEST_SUITE_P(Backends, ReportDatabaseTest,
                         ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) { return backendName(info.param); });

// Filters and orders of the problem list, over storeSample().
struct FilterCase
{
    const char* name;
    ProblemFilter filter;
    QStringList procedures; // in page order
    QList<qint64> counts;
    qint64 total;
};

void PrintTo(const FilterCase& c, std::ostream* out)
{
    *out << c.name;
}

class ProblemFilterTest : public DatabaseFixture,
                          public ::testing::WithParamInterface<std::tuple<Backend, FilterCase>>
{
protected:
    void SetUp() override { openFresh(std::get<0>(GetParam())); }
};

const QList<FilterCase> FilterCases = {
    {"recent", {}, {"Gravar", "Enviar", "Ligar", "Salvar"}, {1, 3, 5, 1}, 4},
    {"count", Filter().byCount(), {"Ligar", "Enviar", "Gravar", "Salvar"}, {5, 3, 1, 1}, 4},
    {"application", Filter().application("Vorlan"), {"Gravar", "Ligar"}, {1, 5}, 2},
    {"application_exact_case", Filter().application("vorlan"), {}, {}, 0},
    {"application_not_a_prefix", Filter().application("Vorla"), {}, {}, 0},
    {"user", Filter().user("ana").byCount(), {"Ligar", "Enviar"}, {5, 3}, 2},
    {"user_and_application", Filter().application("Mendwell").user("ana"), {"Enviar"}, {3}, 1},
    {"unknown_user", Filter().user("zoe"), {}, {}, 0},
    {"range_counts_in_range",
     Filter().from(Day1.addDays(1)).to(Day1.addDays(2)).byCount(),
     {"Ligar", "Enviar"},
     {3, 2},
     2},
    {"open_start", Filter().to(Day1), {"Ligar", "Salvar"}, {2, 1}, 2},
    {"open_end", Filter().from(Day1.addDays(3)), {"Gravar", "Enviar"}, {1, 1}, 2},
    {"range_and_user", Filter().user("rui").from(Day1.addDays(4)), {"Gravar"}, {1}, 1},
    {"second_page", Filter().page(1, 2), {"Enviar", "Ligar"}, {3, 5}, 4},
    {"past_the_end", Filter().page(10, 2), {}, {}, 4},
};

TEST_P(ProblemFilterTest, KeepsAndOrdersTheMatchingProblems)
{
    const FilterCase& c = std::get<1>(GetParam());
    storeSample();
    const ProblemPage page = problems(c.filter);
    QStringList procedures;
    QList<qint64> counts;
    for (const ProblemRow& row : page.rows) {
        procedures << row.procedure;
        counts << row.count;
    }
    EXPECT_EQ(procedures, c.procedures);
    EXPECT_EQ(counts, c.counts);
    EXPECT_EQ(page.total, c.total);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProblemFilterTest,
                         ::testing::Combine(::testing::Values(Backend::Sqlite, Backend::Postgres),
                                            ::testing::ValuesIn(FilterCases.begin(),
                                                                FilterCases.end())),
                         [](const auto& info) {
                             return backendName(std::get<0>(info.param)) + "_" +
                                    std::get<1>(info.param).name;
                         });

// The server's retry loop: a stopped server fails the batch; once it is back the same
// instance stores again without being opened by hand.
TEST_F(PostgresRestartTest, StoresAgainOnceTheServerIsBack)
{
    openFresh(Backend::Postgres);
    if (IsSkipped() || HasFatalFailure())
        return;
    store({{"A", "P", "ana", "antes", noonOf(Day1)}});
    std::unique_ptr<ReportDatabase> reader = openDatabase(QStringLiteral("reader"));
    ASSERT_TRUE(reader);
    QString error;
    ASSERT_TRUE(m_cluster->stop(error)) << error.toStdString();

    const QList<ReceivedReport> batch = batchOf({{"A", "P", "rui", "durante", noonOf(Day1, 1)}});
    EXPECT_FALSE(m_db->store(batch, error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(reader->reportCount().ok());
    EXPECT_FALSE(m_db->store(batch, error)); // still down: fails again, at once

    ASSERT_TRUE(m_cluster->start(error)) << error.toStdString();
    ASSERT_TRUE(m_db->store(batch, error)) << error.toStdString();
    const Answer<qint64> count = reader->reportCount();
    EXPECT_TRUE(count.ok()) << count.error.toStdString();
    EXPECT_EQ(count.value, 2);
    EXPECT_EQ(problemOf("P").users, 2);
}

TEST_F(SqliteFileTest, MakesItsFolderAndSyncsEveryCommit)
{
    openFresh(Backend::Sqlite);
    ASSERT_FALSE(HasFatalFailure());
    const QString file = m_folder.path() + QStringLiteral("/reports/new/reports.db");
    for (const QString& folder : {m_folder.path() + "/reports", m_folder.path() + "/reports/new"})
        EXPECT_EQ(QFileInfo(folder).permissions() & 0x7777,
                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser |
                      QFile::WriteUser | QFile::ExeUser | QFile::ReadGroup | QFile::ExeGroup)
            << folder.toStdString();
    EXPECT_TRUE(QFileInfo(file).isFile());

    QSqlQuery q(QSqlDatabase::database(m_db->connectionName(), false));
    const auto pragma = [&](const char* name) {
        EXPECT_TRUE(q.exec(QStringLiteral("PRAGMA ") + QLatin1String(name)) && q.next()) << name;
        return q.value(0).toString();
    };
    EXPECT_EQ(pragma("journal_mode"), "wal");
    EXPECT_EQ(pragma("synchronous"), "2"); // FULL
    EXPECT_EQ(pragma("foreign_keys"), "1");
    EXPECT_EQ(pragma("busy_timeout").toInt(), 5000);
}

TEST_F(SqliteFileTest, RefusesALinkInPlaceOfTheFile)
{
    ASSERT_TRUE(m_folder.isValid());
    const QString link = m_folder.path() + QStringLiteral("/reports.db");
    ASSERT_TRUE(QFile::link(m_folder.path() + QStringLiteral("/elsewhere.db"), link));
    QString error;
    EXPECT_FALSE(ReportDatabase::open(QStringLiteral("sqlite://") + link, "writer", error));
    EXPECT_THAT(error.toStdString(), HasSubstr(link.toStdString()));
    EXPECT_FALSE(QFileInfo::exists(m_folder.path() + QStringLiteral("/elsewhere.db")));
}

struct UrlCase
{
    const char* name;
    const char* url;
    DatabaseUrl expected;
    const char* display;
};

void PrintTo(const UrlCase& c, std::ostream* out)
{
    *out << c.url;
}

class DatabaseUrlTest : public ::testing::TestWithParam<UrlCase>
{
};

TEST_P(DatabaseUrlTest, ReadsTheParts)
{
    const UrlCase& c = GetParam();
    QString error;
    const std::optional<DatabaseUrl> url = DatabaseUrl::parse(c.url, error);
    ASSERT_TRUE(url) << error.toStdString();
    EXPECT_EQ(url->backend, c.expected.backend);
    EXPECT_EQ(url->path, c.expected.path);
    EXPECT_EQ(url->user, c.expected.user);
    EXPECT_EQ(url->password, c.expected.password);
    EXPECT_EQ(url->host, c.expected.host);
    EXPECT_EQ(url->port, c.expected.port);
    EXPECT_EQ(url->database, c.expected.database);
    EXPECT_EQ(url->display(), c.display);
}

DatabaseUrl sqliteAt(const QString& path)
{
    DatabaseUrl url;
    url.path = path;
    return url;
}

DatabaseUrl postgresAt(const QString& user, const QString& password, const QString& host, int port,
                       const QString& database)
{
    DatabaseUrl url;
    url.backend = Backend::Postgres;
    url.user = user;
    url.password = password;
    url.host = host;
    url.port = port;
    url.database = database;
    return url;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DatabaseUrlTest,
    ::testing::Values(UrlCase{"sqlite", "sqlite:///var/lib/halvorn/reports.db",
                              sqliteAt("/var/lib/halvorn/reports.db"),
                              "sqlite:///var/lib/halvorn/reports.db"},
                      UrlCase{"postgres_full", "postgresql://ana:pw@db.example:6543/reports",
                              postgresAt("ana", "pw", "db.example", 6543, "reports"),
                              "postgresql://ana:***@db.example:6543/reports"},
                      UrlCase{"postgres_no_password_no_port", "postgresql://ana@localhost/reports",
                              postgresAt("ana", "", "localhost", -1, "reports"),
                              "postgresql://ana@localhost/reports"},
                      UrlCase{"socket_folder", "postgresql://ana@/reports?host=/run/postgresql",
                              postgresAt("ana", "", "/run/postgresql", -1, "reports"),
                              "postgresql://ana@/reports?host=/run/postgresql"},
                      UrlCase{"encoded_password", "postgresql://ana:p%40ss%3Aw@[::1]:5432/r%20db",
                              postgresAt("ana", "p@ss:w", "::1", 5432, "r db"),
                              "postgresql://ana:***@[::1]:5432/r db"},
                      UrlCase{"short_scheme", "postgres://ana@h/r",
                              postgresAt("ana", "", "h", -1, "r"), "postgresql://ana@h/r"}),
    [](const auto& info) { return std::string(info.param.name); });

struct BadUrlCase
{
    const char* name;
    const char* url;
};

void PrintTo(const BadUrlCase& c, std::ostream* out)
{
    *out << c.url;
}

class BadDatabaseUrlTest : public ::testing::TestWithParam<BadUrlCase>
{
};

TEST_P(BadDatabaseUrlTest, NamesTheTwoForms)
{
    QString error;
    EXPECT_FALSE(DatabaseUrl::parse(GetParam().url, error));
    EXPECT_THAT(error.toStdString(), HasSubstr("sqlite:///absolute/path/to/file.db"));
    EXPECT_THAT(error.toStdString(), HasSubstr("postgresql://user[:password]@host[:port]/dbname"));
    EXPECT_THAT(error.toStdString(), Not(HasSubstr("s3cret")));
    EXPECT_FALSE(ReportDatabase::open(GetParam().url, "bad", error));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadDatabaseUrlTest,
    ::testing::Values(BadUrlCase{"empty", ""}, BadUrlCase{"mysql", "mysql://ana@h/r"},
                      BadUrlCase{"relative_sqlite", "sqlite://reports.db"},
                      BadUrlCase{"sqlite_folder", "sqlite:///var/lib/"},
                      BadUrlCase{"no_database", "postgresql://ana:s3cret@host"},
                      BadUrlCase{"no_user", "postgresql://host/reports"},
                      BadUrlCase{"port_zero", "postgresql://ana:s3cret@host:0/r"},
                      BadUrlCase{"port_too_big", "postgresql://ana@host:65536/r"},
                      BadUrlCase{"port_not_digits", "postgresql://ana@host:54x/r"},
                      BadUrlCase{"unknown_parameter", "postgresql://ana@host/r?sslmode=off"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReportDatabaseOpen, KeepsThePasswordOutOfTheError)
{
    QString error;
    EXPECT_FALSE(
        ReportDatabase::open("postgresql://ana:s3cretpw@/reports?host=/nonexistent-halvorn-folder",
                             "unreachable", error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_THAT(error.toStdString(), Not(HasSubstr("s3cretpw")));
    EXPECT_FALSE(QSqlDatabase::contains("unreachable"));
}

} // namespace
} // namespace halvorn
