/*
 * Keeps a list of parent windows to unload later and the count of filled slots. SetToDeletion()
 * writes at the count and grows the list when needed; DeleteMarkedParents() unloads the queued
 * windows from the back and resets to one null slot. Failures in either are reported under
 * "SetToDeletion".
 */
#include "modParentsForm.h"

#include "platform/Failure.h"
#include "report_client/ReportClient.h"

namespace halvorn {

void modParentsForm::handleFailure(int number, const QString& description)
{
    // Both procedures report under the name the module has always used for them.
    reportFailure(m_reports, Reporters::modParentsForm(), QStringLiteral("SetToDeletion"), number,
                  description);
}

void modParentsForm::SetToDeletion(frmMainChilds* window)
{
    try {
        // At 32767 entries the 16-bit count cannot grow, so the window is refused and reported as
        // an overflow.
        if (m_DeletionCount == MaxCount)
            throw Failure(ErrorNumber::Overflow, QStringLiteral("Overflow"));
        // The list starts with one null slot; it is padded with nulls until the slot at the count
        // exists.
        while (m_DeletionQueue.size() <= m_DeletionCount)
            m_DeletionQueue.append(nullptr);
        m_DeletionQueue[m_DeletionCount] = window;
        ++m_DeletionCount;
    } catch (const Failure& f) {
        handleFailure(f.number, f.description);
    }
}

void modParentsForm::DeleteMarkedParents()
{
    try {
        for (int i = m_DeletionCount - 1; i >= 0; --i)
            if (frmMainChilds* window = m_DeletionQueue.at(i).data())
                window->Unload();
        m_DeletionQueue = {nullptr};
        m_DeletionCount = 0;
    } catch (const Failure& f) {
        handleFailure(f.number, f.description);
    }
}

} // namespace halvorn
