#pragma once

#include <QDate>
#include <QString>

namespace quorvane {

// The interface language's medium date ("15 ene 2026", "Jan 15, 2026", "15.01.2026").
QString mediumDate(const QDate &date);

} // namespace quorvane
