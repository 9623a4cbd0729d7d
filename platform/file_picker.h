#pragma once

#include "platform/file_dialogs.h"

#include <QObject>

namespace quorvane {

// The file-picking service as registered with the platform registry.
class FilePicker : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    QCoro::Task<QList<PickedFile>> pickFiles(QWidget *context, QStringList extensions, bool multiple)
    {
        return FileDialogs::pickFiles(context, std::move(extensions), multiple);
    }
};

} // namespace quorvane
