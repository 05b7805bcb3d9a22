#pragma once
#include "platform/EventPump.h"
#include "platform/MessageBox.h"
#include "platform/SystemLog.h"
#include "report_client/ReportClient.h"

#include <QList>
#include <QString>
#include <functional>

namespace halvorn::test {

// Message boxes answered at once: each is recorded and its `closed` runs before show returns.
class RecordingMessageBox final : public MessageBox
{
public:
    struct Shown
    {
        QString text;
        QString title;
        Icon icon;
    };
    void show(const QString& text, const QString& title, Icon icon,
              std::function<void()> closed = {}) override
    {
        shown.append({text, title, icon});
        if (onShow)
            onShow(shown.last());
        if (closed)
            closed();
    }
    QStringList texts() const
    {
        QStringList out;
        for (const auto& s : shown)
            out << s.text;
        return out;
    }
    QList<Shown> shown;
    std::function<void(const Shown&)> onShow; // runs while the box is "open"
};

class RecordingLog final : public SystemLog
{
public:
    void write(Priority priority, const QString& line) override
    {
        lines.append(line);
        priorities.append(priority);
    }
    bool contains(const QString& part) const
    {
        for (const auto& l : lines)
            if (l.contains(part))
                return true;
        return false;
    }
    QStringList lines;
    QList<Priority> priorities;
};

// The report service as a list; `onReport` runs while the call is "in the service".
class RecordingReportService final : public ReportService
{
public:
    void report(const ReportTexts& texts) override
    {
        reports.append(texts);
        if (onReport)
            onReport(texts);
    }
    QList<ReportTexts> reports;
    std::function<void(const ReportTexts&)> onReport;
};

// "Let pending events run" as a hook: the test decides what happens during the re-entry.
class ScriptedEventPump final : public EventPump
{
public:
    void letPendingEventsRun() override
    {
        ++calls;
        if (onPump)
            onPump();
    }
    int calls = 0;
    std::function<void()> onPump;
};

} // namespace halvorn::test

// Readable failure output for gtest.
inline void PrintTo(const halvorn::ReportTexts& t, std::ostream* os)
{
    *os << "{" << t.application.toStdString() << " | " << t.module.toStdString() << " | "
        << t.className.toStdString() << " | " << t.procedure.toStdString() << " | "
        << t.description.toStdString() << "}";
}
