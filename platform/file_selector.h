#pragma once

#include "platform/file_dialogs.h"

#include <QObject>

namespace quorvane {

// The save-file service as registered with the platform registry.
class FileSelector : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    QCoro::Task<std::optional<QString>> saveFileAs(QWidget *context, QString suggestedName, QByteArray bytes)
    {
        return FileDialogs::saveFileAs(context, std::move(suggestedName), std::move(bytes));
    }
};

} // namespace quorvane
