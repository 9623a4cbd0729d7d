#pragma once

// Finding what a trip page shows, for the trip page tests against the fake backend and against the development backend.

#include <QPushButton>
#include <QString>
#include <QWidget>

namespace quorvane::test {

// The shown widget of that name: a card's replaced content lingers hidden until the loop deletes it.
template<typename T = QPushButton> T *shown(QWidget *root, const QString &name)
{
    for (T *w : root->findChildren<T *>(name))
        if (w->isVisible())
            return w;
    return nullptr;
}

} // namespace quorvane::test
