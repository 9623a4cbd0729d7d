/*
 * Ties the deletion of a thread and its worker to the thread's end.
 */
#include "core/worker_thread.h"

#include <QThread>

namespace vme {

void retireWorkerThread(QThread *thread, QObject *worker)
{
    if (!thread)
        return;
    if (thread->isFinished()) {
        // The finished signal has already passed, so nothing would trigger a deferred deletion.
        delete worker;
        thread->deleteLater();
        return;
    }
    if (worker)
        QObject::connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->quit();
}

} // namespace vme
