#pragma once

#include <QtCore/QList>
#include <QtCore/QString>

namespace quorvane {

// One interface language: its code and its own name.
struct QuorvaneLanguage
{
    QString code;
    QString name;

    // The eight interface languages in the order of every language menu.
    static const QList<QuorvaneLanguage> &all();
};

} // namespace quorvane
