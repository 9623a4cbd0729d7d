#pragma once

#include "platform/completion.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <qcorotask.h>

class QStackedWidget;
class QWidget;

namespace quorvane {

// The page stack of one main window. The host widget (host()) goes into the window as its central widget; pages
// are shown in it one at a time, and dialogs, sheets and transient messages opened from a page are laid over it.
//
// push() completes when the page is popped, with the result given to pop(). A page that is removed in any other way
// (popUntilFirst, replaced by setRoot, destroyed from outside, navigator destroyed) completes its push with a null
// QVariant. Popped pages are deleted later.
class Navigator : public QObject
{
    Q_OBJECT
public:
    // The navigator lives as long as its host widget (it is the host's child).
    Navigator();
    ~Navigator() override;

    QWidget *host() const { return m_host; }

    // The navigator whose host contains the widget (or, for a window, the one placed inside it).
    static Navigator *of(QWidget *anyDescendant);

    QCoro::Task<QVariant> push(QWidget *page);
    // Pushes the page onto the navigator of the context widget and waits until it closes; its result. Without a
    // navigator the page is deleted and the result is null.
    static QCoro::Task<QVariant> pushOver(QWidget *context, QWidget *page);
    // Closes the top page; the first page is never popped. Returns whether a page was closed.
    bool pop(const QVariant &result = {});
    // Closes every page above the first one.
    void popUntilFirst();
    // Replaces the first page (or sets it when the stack is empty).
    void setRoot(QWidget *page);

    // True when the page is the top page and no dialog or sheet covers it.
    bool isCurrent(const QWidget *page) const;
    QWidget *currentPage() const;
    int depth() const { return int(m_entries.size()); }

signals:
    void currentPageChanged();

private:
    struct Entry
    {
        QWidget *page = nullptr;
        Completion<QVariant> done;
        QMetaObject::Connection destroyedConnection;
    };

    Entry makeEntry(QWidget *page);
    void releaseEntry(Entry &entry, const QVariant &result);
    void pageDestroyed(QObject *page);
    void showTop();

    QWidget *m_host = nullptr;
    QStackedWidget *m_stack = nullptr;
    QList<Entry> m_entries;
};

} // namespace quorvane
