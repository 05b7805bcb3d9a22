#pragma once
#include "report_client/ReportClient.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QHash>
#include <QList>
#include <QObject>

namespace halvorn::test {

// A stand-in for the error-report service on a test's own bus: it owns "Mendwell.General",
// serves Mendwell.Factory.Create() on "/" and records what reaches Report. Calls are served
// while this process runs its event loop (QSignalSpy::wait, not a blocking wait). As the
// service does, it counts an object as released by Release() or when its client leaves the
// bus (the client sends Release without waiting for the answer).
class FakeMendwell final : public QObject, protected QDBusContext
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

    // Marks the object at `path` released (once).
    void release(const QString& path);

signals:
    void releasedChanged();

public slots:
    QDBusObjectPath Create();

private:
    QString m_connectionName;
    QHash<QString, QString> m_owners; // object path -> creating client, until released
    QDBusServiceWatcher* m_watcher = nullptr;
    bool m_serving = false;
    QString m_error;
};

// One object made by Create(): interface Mendwell.General, Report(sssss) and Release().
class FakeGeneral final : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "Mendwell.General")
public:
    FakeGeneral(FakeMendwell& service, QString path)
        : QObject(&service), m_service(service), m_path(std::move(path))
    {
    }

public slots:
    void Report(const QString& stApplication, const QString& stModule, const QString& stClass,
                const QString& stProcedure, const QString& stDescription)
    {
        m_service.reports.append({stApplication, stModule, stClass, stProcedure, stDescription});
    }
    void Release() { m_service.release(m_path); }

private:
    FakeMendwell& m_service;
    QString m_path;
};

} // namespace halvorn::test
