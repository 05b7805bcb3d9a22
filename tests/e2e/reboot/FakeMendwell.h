#pragma once
#include "report_client/ReportClient.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QList>
#include <QObject>

namespace halvorn::test {

// A stand-in for the error-report service on a test's own bus: it owns "Mendwell.General",
// serves Mendwell.Factory.Create() on "/" and records what reaches Report. Calls are served
// while this process runs its event loop (QSignalSpy::wait, not a blocking wait).
class FakeMendwell final : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "Mendwell.Factory")
public:
    // Connects to the bus at `address` and takes the name; check isServing() afterwards.
    explicit FakeMendwell(const QString& address);
    ~FakeMendwell() override;

    bool isServing() const { return m_serving; }
    QString error() const { return m_error; }

    QList<ReportTexts> reports;
    int created = 0;
    int released = 0;

public slots:
    QDBusObjectPath Create();

private:
    QString m_connectionName;
    bool m_serving = false;
    QString m_error;
};

// One object made by Create(): interface Mendwell.General, Report(sssss) and Release().
class FakeGeneral final : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "Mendwell.General")
public:
    explicit FakeGeneral(FakeMendwell& service) : QObject(&service), m_service(service) {}

public slots:
    void Report(const QString& stApplication, const QString& stModule, const QString& stClass,
                const QString& stProcedure, const QString& stDescription)
    {
        m_service.reports.append({stApplication, stModule, stClass, stProcedure, stDescription});
    }
    void Release() { ++m_service.released; }

private:
    FakeMendwell& m_service;
};

} // namespace halvorn::test
