#pragma once
#include <QObject>

class QTimer;

namespace halvorn {

// A periodic timer: start(ms) (re)starts it with that interval, counted from now; an
// interval of 0 or stop() keeps it from ticking. Injected so that tests drive fake time.
class Timer : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void start(int intervalMs) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
    virtual int interval() const = 0;

signals:
    void timeout();
};

class QtTimer final : public Timer
{
    Q_OBJECT
public:
    explicit QtTimer(QObject* parent = nullptr);
    void start(int intervalMs) override;
    void stop() override;
    bool isActive() const override;
    int interval() const override;

private:
    QTimer* m_timer;
};

} // namespace halvorn
