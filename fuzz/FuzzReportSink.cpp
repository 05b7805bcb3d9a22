// report-sink's framing of what a peer sends: each input is one connection over loopback,
// and the record written for it must say exactly what arrived.
// Input: the first byte picks the options (bits 0-2 the byte cap, bit 3 the UTF-8 output);
// the rest is what the peer sends before it closes.
#include "FuzzSupport.h"

#include "platform/TextCodec.h"
#include "tools/report-sink/ReportSink.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QEventLoop>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

using namespace halvorn;

namespace {

constexpr qint64 Caps[] = {0, 1, 7, 64, 300, 4096, 1 << 20, 1 << 20};

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    ReportSink::Options options;
    options.maxBytes = Caps[data[0] & 7];
    options.utf8 = (data[0] & 8) != 0;
    const QByteArray sent = fuzz::bytesOf(data + 1, size - 1);

    QBuffer output;
    output.open(QIODevice::WriteOnly);
    ReportSink sink(output, options);
    HALVORN_FUZZ_CHECK(sink.listen(QHostAddress::LocalHost, 0));
    QEventLoop loop;
    QObject::connect(&sink, &ReportSink::recorded, &loop, &QEventLoop::quit);
    QTimer::singleShot(5000, &loop, &QEventLoop::quit); // a record never written is a finding

    QTcpSocket peer;
    peer.connectToHost(QHostAddress::LocalHost, sink.port());
    HALVORN_FUZZ_CHECK(peer.waitForConnected(5000));
    const QString peerText = QStringLiteral("127.0.0.1:%1").arg(peer.localPort());
    peer.write(sent);
    peer.disconnectFromHost();
    loop.exec();

    // <arrival> <peer> <count>[ truncated]\n<count bytes>\n, and nothing else.
    const QByteArray record = output.data();
    const qsizetype headerEnd = record.indexOf('\n');
    HALVORN_FUZZ_CHECK(headerEnd > 0);
    const QList<QByteArray> header = record.left(headerEnd).split(' ');
    const bool truncated = sent.size() > options.maxBytes;
    HALVORN_FUZZ_CHECK(header.size() == (truncated ? 4 : 3));
    HALVORN_FUZZ_CHECK(header.at(1) == peerText.toUtf8());
    if (truncated)
        HALVORN_FUZZ_CHECK(header.at(3) == "truncated");
    const QByteArray kept = sent.left(options.maxBytes);
    const QByteArray body = options.utf8 ? fromAnsi(kept).toUtf8() : kept;
    HALVORN_FUZZ_CHECK(header.at(2) == QByteArray::number(body.size()));
    HALVORN_FUZZ_CHECK(record.mid(headerEnd + 1) == body + '\n');
    return 0;
}
