#pragma once

class QObject;
class QThread;

namespace vme {

// Lets a worker thread end after whatever its worker object is running (a job is never interrupted) and deletes
// the thread and the worker once it has; does not wait. The caller has already stopped listening to both.
void retireWorkerThread(QThread *thread, QObject *worker);

} // namespace vme
