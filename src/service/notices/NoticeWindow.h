#pragma once
#include "service/notices/CallerWindow.h"

#include <QFrame>
#include <memory>

class QLabel;

namespace halvorn {

// What the three connection notices share: borderless, not in the taskbar, above other
// windows (placed there again each time it is activated), centred on the screen when it
// opens, a picture (Picture1) and a status text (Label1). Unload() closes the window but
// keeps the object, as the notice slots rely on.
class NoticeWindow : public QFrame
{
    Q_OBJECT
public:
    enum class Kind { Connecting, Connected, Disconnected };

    NoticeWindow(Kind kind, const QString& caption, const QString& text, QWidget* parent = nullptr);

    // The caller's window, as passed in Frm; null when none was passed.
    std::shared_ptr<CallerWindow> ParentObjForm;

    QLabel* Picture1 = nullptr;
    QLabel* Label1 = nullptr;

    // Closes the window (the object stays); emits unloaded() the first time.
    void Unload();
    bool isUnloaded() const { return m_unloaded; }

signals:
    void unloaded();
    // The window was minimised or restored.
    void minimisedChanged(bool minimised);

protected:
    // Runs once, when the window unloads, before unloaded() is emitted.
    virtual void Form_Unload() {}
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    bool m_centred = false;
    bool m_unloaded = false;
};

} // namespace halvorn
