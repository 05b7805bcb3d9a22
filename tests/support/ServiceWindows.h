#pragma once
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

namespace halvorn::test {

// Records the Shown(kind, text) signals of the service's test hooks (/Test, Mendwell.Test),
// so a test can wait for a window to appear and then answer it.
class WindowWatcher : public QObject
{
    Q_OBJECT
public:
    QList<QPair<QString, QString>> shown;
signals:
    void changed();
public slots:
    void onShown(const QString& kind, const QString& text)
    {
        shown.append({kind, text});
        emit changed();
    }

public:
    // Waits, on the Shown signals, until a window of `kind` whose text starts with `text`
    // has been shown (now or earlier); false when none came within the time.
    bool waitFor(const QString& kind, const QString& text, int timeoutMs);
};

} // namespace halvorn::test
