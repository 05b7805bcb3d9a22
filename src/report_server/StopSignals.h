#pragma once
#include <QObject>

class QSocketNotifier;

namespace halvorn {

// SIGTERM and SIGINT as a Qt signal, through a socket pair (a signal handler may do no more
// than write a byte).
class StopSignals : public QObject
{
    Q_OBJECT
public:
    explicit StopSignals(QObject* parent = nullptr);
    ~StopSignals() override;

signals:
    void stopRequested();

private:
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace halvorn
