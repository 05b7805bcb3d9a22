// The router's side of the dialogue as a hostile router may play it, and the masking of the
// password in what the dialogue passes on.
//
// Input: the first byte picks the part: even, the dialogue; odd, ReplyText::masked alone.
// Dialogue: the rest is split at NUL bytes into arrivals; after each one fake time moves on
// by 5.1 s (the quiet interval), or by 0.1 s when the arrival ends with \x01. An arrival that
// is exactly \x02 is the router closing, \x03 a socket error. The run ends with 60 s more.
// Masking: password, reply and whether the head was cut, split at the first two NULs.
#include "FuzzSupport.h"

#include "reboot/ReplyText.h"
#include "reboot/frmSend.h"
#include "support/FakeSocket.h"
#include "support/FakeTime.h"
#include "support/Recorders.h"

#include "platform/TextCodec.h"

using namespace halvorn;

namespace {

// Not ASCII, so that its code-page bytes differ from its UTF-8 ones.
const QString Password = QStringLiteral("s3cr\u20act");

void checkNoPassword(const QString& text, const QString& password)
{
    // A password made of mask characters cannot be told from the mask.
    if (password.isEmpty() || password.contains(u'*'))
        return;
    HALVORN_FUZZ_CHECK(!text.contains(password));
}

void dialogue(const QByteArray& input)
{
    test::FakeTime time;
    test::FakeSocket socket;
    test::FakeTimer* quiet = time.createTimer(&socket);
    test::FakeTimer* overall = time.createTimer(&socket);
    test::ScriptedEventPump pump;
    test::RecordingReportService reports;
    test::RecordingLog log;
    frmSend form({socket, *quiet, *overall, pump, reports, log}, Password);
    bool ended = false;
    QObject::connect(&form, &frmSend::unloaded, [&] { ended = true; });
    form.Load();
    socket.acceptConnection();

    for (const QByteArray& arrival : input.split('\0')) {
        if (ended)
            break;
        if (arrival == "\x02")
            socket.peerCloses();
        else if (arrival == "\x03")
            socket.fail(SocketError::ConnectionReset, QStringLiteral("reset by peer"));
        else if (!arrival.isEmpty())
            socket.deliver(arrival);
        HALVORN_FUZZ_CHECK(form.ReplyBuffer().size() <= frmSend::ReplyBufferLimit);
        time.advance(arrival.endsWith('\x01') ? 100 : frmSend::QuietIntervalMs + 100);
    }
    time.advance(frmSend::OverallTimeoutMs);
    // Every run ends within its 60 s, and the password goes nowhere but to the socket.
    HALVORN_FUZZ_CHECK(ended && !form.isLoaded());
    for (const QString& line : log.lines)
        checkNoPassword(line, Password);
    for (const ReportTexts& report : reports.reports)
        checkNoPassword(report.description, Password);
}

void masking(const QByteArray& input)
{
    const QList<QByteArray> parts = input.split('\0');
    const QString password = fromAnsi(parts.at(0));
    const QString reply = parts.size() > 1 ? fromAnsi(parts.at(1)) : QString();
    const bool headCut = parts.size() > 2;
    const QString out = ReplyText::masked(reply, password, headCut);
    checkNoPassword(out, password);
    if (!password.isEmpty() && !password.contains(u'*') && headCut) {
        // No end piece of the password is left at the start.
        for (qsizetype k = 1; k < password.size(); ++k)
            HALVORN_FUZZ_CHECK(!out.startsWith(QStringView(password).right(k)));
    }
    if (!reply.contains(password) && !headCut)
        HALVORN_FUZZ_CHECK(out == reply || password.isEmpty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray input = fuzz::bytesOf(data + 1, size - 1);
    if (data[0] % 2 == 0)
        dialogue(input);
    else
        masking(input);
    return 0;
}
