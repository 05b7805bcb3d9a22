/*
 * Runs the report-sink program as a child process and checks what it records from real TCP clients
 * on loopback. startSink launches it on a port the system picks and reads that port back from its
 * first output line. parseRecords splits its output into records of arrival time, peer and bytes.
 * The tests cover interleaved connections, the byte cap, the connection cap with the idle
 * time-out, the help text and rejected options.
 */
#include "support/QtPrinters.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QString sinkProgram()
{
    // The program is looked up in the folder named by HALVORN_BIN_DIR.
    return qEnvironmentVariable("HALVORN_BIN_DIR") + "/report-sink";
}

// Starts report-sink on a port the OS picks and returns that port (0 on failure).
quint16 startSink(QProcess& sink, const QStringList& arguments)
{
    // --port 0 comes first, ahead of the caller's options.
    sink.start(sinkProgram(), QStringList{"--port", "0"} + arguments);
    if (!sink.waitForStarted(10'000))
        return 0;
    // The port is known only from a whole line, so this waits until one is buffered, up to 10 s
    // per wait; any time-out gives 0.
    while (!sink.canReadLine())
        if (!sink.waitForReadyRead(10'000))
            return 0;
    const QByteArray line = sink.readLine().trimmed();
    if (!line.startsWith("listening 127.0.0.1:"))
        return 0;
    return static_cast<quint16>(line.mid(line.lastIndexOf(':') + 1).toUInt());
}

struct Record
{
    QDateTime arrival;
    QString peer;
    QByteArray bytes;
};

// The records of a report-sink output: "<arrival> <peer> <count>\n<bytes>\n" each.
QList<Record> parseRecords(QByteArray text)
{
    QList<Record> records;
    while (!text.isEmpty()) {
        const qsizetype eol = text.indexOf('\n');
        const QList<QByteArray> head = text.left(eol).split(' ');
        // A header without a newline, or without exactly three space-separated fields, makes the
        // whole parse fail with an empty list.
        if (eol < 0 || head.size() != 3)
            return {};
        // The count says how many bytes follow, so a body may hold newlines or NUL bytes.
        const qsizetype count = head[2].toLongLong();
        records.append({QDateTime::fromString(QString::fromLatin1(head[0]), Qt::ISODateWithMs),
                        QString::fromLatin1(head[1]), text.mid(eol + 1, count)});
        // Drops the header, its newline, the body and the newline after it. For "T P 4\nab#c\n"
        // that is 6 + 4 + 1 bytes.
        text.remove(0, eol + 1 + count + 1);
    }
    return records;
}

TEST(ReportSink, RecordsConcurrentReportsWithTimeAndPeer)
{
    QTemporaryDir dir;
    const QString outputPath = dir.filePath("reports.txt");
    QProcess sink;
    const quint16 port = startSink(sink, {"--count", "2", "--output", outputPath});
    ASSERT_NE(port, 0) << sink.readAllStandardError().toStdString();

    // Gives 1 ms of slack on each side for the arrival times checked below.
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
    // Both connections are open at once; the second closes first.
    QTcpSocket first;
    QTcpSocket second;
    first.connectToHost(QHostAddress::LocalHost, port);
    second.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(first.waitForConnected(10'000));
    ASSERT_TRUE(second.waitForConnected(10'000));
    // Peers are named by the client's local address and port. Records are matched on these because
    // their order is not fixed.
    const QString firstPeer = "127.0.0.1:" + QString::number(first.localPort());
    const QString secondPeer = "127.0.0.1:" + QString::number(second.localPort());
    const QByteArray firstBytes = "2026-12-09 06:00:00#ana#a#m##p#\xe7 # x#";
    // The explicit length keeps the NUL. Together with the newline, it shows that the body is
    // taken by count, not by line.
    const QByteArray secondBytes = QByteArray("bin\0ary\nline#", 13);
    // The first report is split around the whole second report, so the sink must keep a separate
    // buffer for each connection.
    first.write(firstBytes.left(10));
    ASSERT_TRUE(first.waitForBytesWritten(10'000));
    second.write(secondBytes);
    ASSERT_TRUE(second.waitForBytesWritten(10'000));
    second.disconnectFromHost();
    first.write(firstBytes.mid(10));
    ASSERT_TRUE(first.waitForBytesWritten(10'000));
    first.disconnectFromHost();

    ASSERT_TRUE(sink.waitForFinished(10'000));
    EXPECT_EQ(sink.exitCode(), 0);
    const QDateTime after = QDateTime::currentDateTimeUtc().addMSecs(1);

    QFile output(outputPath);
    ASSERT_TRUE(output.open(QIODevice::ReadOnly));
    const QList<Record> records = parseRecords(output.readAll());
    ASSERT_EQ(records.size(), 2);
    QHash<QString, QByteArray> byPeer;
    for (const Record& r : records) {
        EXPECT_TRUE(r.arrival.isValid() && r.arrival >= before && r.arrival <= after)
            << r.arrival.toString(Qt::ISODateWithMs).toStdString();
        byPeer.insert(r.peer, r.bytes);
    }
    EXPECT_EQ(byPeer.value(firstPeer), firstBytes);
    EXPECT_EQ(byPeer.value(secondPeer), secondBytes);
}

TEST(ReportSink, CutsOffAnOverlongReport)
{
    QProcess sink;
    // With --max-bytes 8 and no --output, the record goes to standard output. It keeps only the
    // first 8 of the 64 bytes, and its header is marked truncated.
    const quint16 port = startSink(sink, {"--count", "1", "--max-bytes", "8"});
    ASSERT_NE(port, 0);
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(client.waitForConnected(10'000));
    client.write(QByteArray(64, 'x'));
    ASSERT_TRUE(client.waitForBytesWritten(10'000));
    ASSERT_TRUE(sink.waitForFinished(10'000));
    const QByteArray out = sink.readAllStandardOutput();
    EXPECT_TRUE(out.contains(" 8 truncated\nxxxxxxxx\n")) << out.toStdString();
}

// Past the cap a connection is turned away with a line on standard error; peers that never
// send nor close are recorded and closed after the idle time-out, freeing their places.
TEST(ReportSink, SaysWhomItTurnsAwayAndClosesIdlePeers)
{
    QProcess sink;
    // Allows two places and a 300 ms idle limit. --count 2 is met by the two idle records, which
    // lets the sink exit.
    const quint16 port =
        startSink(sink, {"--count", "2", "--max-connections", "2", "--idle-timeout-ms", "300"});
    ASSERT_NE(port, 0);
    QTcpSocket idle[2];
    for (QTcpSocket& peer : idle) {
        peer.connectToHost(QHostAddress::LocalHost, port);
        ASSERT_TRUE(peer.waitForConnected(10'000));
    }
    QTcpSocket third;
    third.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(third.waitForConnected(10'000));

    sink.setReadChannel(QProcess::StandardError);
    QByteArray err;
    // Reads standard error until three lines arrive: the refusal, then one idle line for each
    // silent peer.
    while (err.count("\n") < 3) {
        ASSERT_TRUE(sink.waitForReadyRead(10'000)) << err.toStdString();
        err += sink.readAllStandardError();
    }
    ASSERT_TRUE(sink.waitForFinished(10'000));
    err += sink.readAllStandardError();
    const QList<QByteArray> lines = err.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 3) << err.toStdString();
    EXPECT_TRUE(lines[0].startsWith("report-sink: refused 127.0.0.1:")) << err.toStdString();
    for (int i = 1; i < 3; ++i)
        EXPECT_TRUE(lines[i].contains("nothing received for 300 ms")) << err.toStdString();
    const QByteArray out = sink.readAllStandardOutput();
    // An idle record has a zero count and an empty body.
    EXPECT_EQ(out.count(" 0 idle\n\n"), 2) << out.toStdString();
}

TEST(ReportSink, HelpNamesTheCapAndTheIdleTimeOutWithTheirDefaults)
{
    QProcess sink;
    sink.start(sinkProgram(), {"--help"});
    ASSERT_TRUE(sink.waitForFinished(10'000));
    // simplified() joins wrapped help lines, so each phrase can be matched whole.
    const QString help = QString::fromUtf8(sink.readAllStandardOutput()).simplified();
    EXPECT_TRUE(help.contains("--max-connections <n>")) << help.toStdString();
    EXPECT_TRUE(help.contains("(default 64)")) << help.toStdString();
    EXPECT_TRUE(help.contains("--idle-timeout-ms <ms>")) << help.toStdString();
    EXPECT_TRUE(help.contains("(default 60000)")) << help.toStdString();
}

TEST(ReportSink, RejectsBadOptions)
{
    const QList<QStringList> cases{
        {"--port", "70000"},       {"--port", "abc"},     {"--listen", "not-an-address"},
        {"--count", "0"},          {"--max-bytes", "-1"}, {"--max-connections", "0"},
        {"--idle-timeout-ms", "x"}};
    // Every bad value must exit with code 2 before printing anything on standard output, including
    // the listening line.
    for (const QStringList& arguments : cases) {
        QProcess sink;
        sink.start(sinkProgram(), arguments);
        ASSERT_TRUE(sink.waitForFinished(10'000)) << arguments.join(' ').toStdString();
        EXPECT_EQ(sink.exitCode(), 2) << arguments.join(' ').toStdString();
        EXPECT_TRUE(sink.readAllStandardOutput().isEmpty());
    }
}

} // namespace
