#pragma once

#include <QObject>
#include <QString>
#include <optional>

namespace quorvane {

// Push messaging, inert on the desktop: it never holds a token and never delivers a message.
class PushMessaging : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    bool isSupported() const { return false; }
    std::optional<QString> token() const { return std::nullopt; }
    void deleteToken() { }
};

} // namespace quorvane
