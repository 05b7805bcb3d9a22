/*
 * Tests ReportFraming by replaying scripted streams of reads, pauses and a final close, then
 * comparing each message it hands out (raw bytes and whether it is whole) with a table of expected
 * results. One parameterized test feeds the steps in order and collects every returned message. A
 * separate test checks that bytes past the size bound are counted by discarded() rather than kept.
 * Every case also requires that nothing stays buffered after the close.
 */
#include "report_server/ReportFraming.h"

#include <gmock/gmock.h>

namespace halvorn {
namespace {

// The messages of one stream: each as sent by the error dialog (with seconds) or by the
// pending-reports window (without).
const QByteArray A = "2026-12-10 08:00:01#ana#Vorlan#modMain#frmSend#Ligar#Sem resposta#";
const QByteArray B = "2026-12-09 22:15#rui#Vorlanset#modCode#frmMain#Gravar#Disco cheio#";
// C's description holds "#5" and "#6", so a "#" that is not followed by a date-time must not end
// the message.
const QByteArray C = "2026-12-09 23:40#rui#Vorlanset#modCode#frmMain#Gravar#Erro #5 e #6#";

struct Step
{
    // Feed passes its bytes to feed(), while Pause and Finish carry no bytes and call pause() and
    // finish().
    enum Kind { Feed, Pause, Finish } kind;
    QByteArray bytes;
};
Step feed(QByteArray b)
{
    return {Step::Feed, std::move(b)};
}
const Step Pause{Step::Pause, {}};
const Step Finish{Step::Finish, {}};

// Every byte in a read of its own.
QList<Step> byteByByte(const QByteArray& bytes)
{
    QList<Step> steps;
    for (char b : bytes)
        steps.append(feed(QByteArray(1, b)));
    return steps;
}

struct Out
{
    QByteArray raw;
    // False marks a message cut short by the close, cut at the size bound, or bytes that do not
    // have a report's shape.
    bool complete;
    bool operator==(const Out&) const = default;
};
// gmock calls this to print Out values when EXPECT_EQ fails, as whole "..." or cut "...".
void PrintTo(const Out& o, std::ostream* os)
{
    *os << (o.complete ? "whole " : "cut ") << '"' << o.raw.toStdString() << '"';
}

struct FramingCase
{
    const char* name;
    QList<Step> steps;
    QList<Out> expected;
    // Only the size-bound case overrides this, setting it to 64.
    qsizetype maxBytes = ReportFraming::DefaultMaxMessageBytes;
};

class Framing : public ::testing::TestWithParam<FramingCase>
{
};

TEST_P(Framing, CutsTheStreamIntoMessages)
{
    const FramingCase& c = GetParam();
    ReportFraming framing(c.maxBytes);
    QList<Out> got;
    for (const Step& step : c.steps) {
        // Any step may return zero or more messages, and appending them in return order lets
        // expected fix the order across steps.
        const QList<ReportFraming::Message> out = step.kind == Step::Feed ? framing.feed(step.bytes)
                                                  : step.kind == Step::Pause ? framing.pause()
                                                                             : framing.finish();
        for (const auto& m : out)
            got.append({m.raw, m.complete});
    }
    EXPECT_EQ(got, c.expected);
    // After Finish no bytes may remain buffered, whether the last message was whole or cut.
    EXPECT_EQ(framing.buffered(), 0);
}

// The lambda names each instance after its case, so names must stay valid gtest identifiers and
// distinct.
INSTANTIATE_TEST_SUITE_P(
    Cases, Framing,
    ::testing::Values(
        FramingCase{"one_message_to_the_close", {feed(A), Finish}, {{A, true}}},
        FramingCase{"one_message_ended_by_a_pause_connection_held_open",
                    {feed(A), Pause, Pause, Finish},
                    {{A, true}}},
        FramingCase{"several_with_pauses",
                    {feed(A), Pause, feed(B), Pause, feed(C), Finish},
                    {{A, true}, {B, true}, {C, true}}},
        FramingCase{
            "several_in_one_read", {feed(A + B + C), Finish}, {{A, true}, {B, true}, {C, true}}},
        FramingCase{"hash_in_a_description_then_another_in_the_same_read",
                    {feed(C + A), Finish},
                    {{C, true}, {A, true}}},
        FramingCase{"one_message_split_across_many_reads", byteByByte(A) << Finish, {{A, true}}},
        FramingCase{"two_messages_byte_by_byte_without_a_pause",
                    byteByByte(B + A) << Finish,
                    {{B, true}, {A, true}}},
        FramingCase{"a_pause_inside_a_message_ends_nothing",
                    {feed(A.left(30)), Pause, feed(A.mid(30)), Finish},
                    {{A, true}}},
        FramingCase{"a_pause_inside_a_description_ends_nothing",
                    {feed(C.left(C.indexOf("#6"))), Pause, feed(C.mid(C.indexOf("#6"))), Finish},
                    {{C, true}}},
        FramingCase{"peer_vanishes_mid_message",
                    {feed(A + B.left(25)), Finish},
                    {{A, true}, {B.left(25), false}}},
        FramingCase{"peer_vanishes_inside_the_next_date_time",
                    {feed(A + B.left(12)), Finish},
                    {{A, true}, {B.left(12), false}}},
        FramingCase{"a_message_typed_by_hand_with_a_line_end",
                    {feed(A + "\r\n"), Finish},
                    {{A + "\r\n", true}}},
        FramingCase{"bytes_that_are_no_report", {feed("hello\n"), Finish}, {{"hello\n", false}}},
        FramingCase{"too_few_fields",
                    {feed("2026-12-10 08:00#ana#A#"), Pause, Finish},
                    {{"2026-12-10 08:00#ana#A#", false}}},
        // The one shape the rule cannot tell: a description holding "#", a date-time and
        // "#" is cut in two, and both parts are kept.
        FramingCase{
            "a_date_time_field_inside_a_description",
            {feed("2026-12-10 08:00#ana#A#M#C#P#antes#2026-12-10 09:00#depois#"), Finish},
            {{"2026-12-10 08:00#ana#A#M#C#P#antes#", true}, {"2026-12-10 09:00#depois#", false}}},
        FramingCase{"over_the_size_bound",
                    {feed(A.left(40)), feed(A.mid(40) + B), Finish},
                    {{A.left(64), false}},
                    64}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Framing, OverTheBoundTheRestOfTheStreamIsCountedNotKept)
{
    ReportFraming framing(64);
    // A is 66 bytes, so A+B passes the 64-byte bound. The cut first 64 bytes come back from this
    // feed() and are ignored here.
    framing.feed(A + B);
    EXPECT_TRUE(framing.overflowed());
    framing.feed(C);
    // Every byte fed after the first 64 is counted, including all of C fed after the overflow: 66
    // + B + C - 64.
    EXPECT_EQ(framing.discarded(), A.size() + B.size() + C.size() - 64);
    // The cut message already left at the first feed, and nothing was kept since, so the close
    // yields no message.
    EXPECT_TRUE(framing.finish().isEmpty());
}

} // namespace
} // namespace halvorn
