#pragma once

#include <QString>
#include <functional>

namespace quorvane {

// Every user text of the platform layer is a Spanish literal passed through platformTr; the application installs
// its translator at start-up. Without a translator the Spanish text is shown as it is.
QString platformTr(const char *spanishText);
void setPlatformTranslator(std::function<QString(const QString &)> translator);

} // namespace quorvane
