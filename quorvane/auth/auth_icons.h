#pragma once

#include <QIcon>

namespace quorvane {

// The small icons of the account screens, in the application's icon set.
enum class AuthIcon { Eye, EyeStruck, SignIn, Business, Book, Envelope, Key, Check, Delete, Copy, Refresh };

QIcon authIcon(AuthIcon icon, const QColor &colour = QColor(0x5B, 0x66, 0x7A));

} // namespace quorvane
