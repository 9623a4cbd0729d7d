#pragma once

#include <QObject>
#include <QUrl>

namespace quorvane {

// Opens web pages, phone numbers and mail addresses with the desktop's handlers. Every other scheme (files,
// scripts, custom handlers) is refused, so data from outside can never start a local program.
class UrlLauncher : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    static bool isAllowed(const QUrl &url);
    static bool open(const QUrl &url);
};

} // namespace quorvane
