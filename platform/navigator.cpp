/*
 * Keeps a list of page entries in step with a stacked widget; the last entry is the page on show.
 * A push adds an entry and suspends its caller on that entry's completion, which is fulfilled when
 * the page leaves the list. Popping and replacing pages change the list and the visible page first
 * and only then hand out results.
 */
#include "platform/navigator.h"

#include "platform/overlay.h"

#include <QStackedWidget>
#include <QVBoxLayout>

namespace quorvane {

namespace {
constexpr char navigatorProperty[] = "quorvaneNavigator";
}

Navigator::Navigator()
{
    m_host = new QWidget;
    m_host->setObjectName(QStringLiteral("quorvaneNavigatorHost"));
    auto *layout = new QVBoxLayout(m_host);
    layout->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(m_host);
    layout->addWidget(m_stack);
    // of() reads this property while climbing from a widget; the object name above serves its
    // downward search from a window.
    m_host->setProperty(navigatorProperty, QVariant::fromValue<QObject *>(this));
    setParent(m_host);
}

Navigator::~Navigator()
{
    for (Entry &entry : m_entries) {
        disconnect(entry.destroyedConnection);
        entry.done.complete({});
    }
    m_entries.clear();
}

Navigator *Navigator::of(QWidget *anyDescendant)
{
    // parentWidget() also crosses window borders, so a dialog window parented to a page still
    // finds that page's navigator.
    for (QWidget *w = anyDescendant; w; w = w->parentWidget()) {
        const QVariant value = w->property(navigatorProperty);
        if (value.isValid())
            return qobject_cast<Navigator *>(value.value<QObject *>());
    }
    if (anyDescendant && anyDescendant->isWindow()) {
        const auto children = anyDescendant->findChildren<QWidget *>(QStringLiteral("quorvaneNavigatorHost"));
        for (QWidget *host : children) {
            if (auto *navigator = qobject_cast<Navigator *>(host->property(navigatorProperty).value<QObject *>()))
                return navigator;
        }
    }
    return nullptr;
}

Navigator::Entry Navigator::makeEntry(QWidget *page)
{
    Entry entry;
    entry.page = page;
    entry.destroyedConnection
        = connect(page, &QObject::destroyed, this, [this](QObject *object) { pageDestroyed(object); });
    return entry;
}

void Navigator::releaseEntry(Entry &entry, const QVariant &result)
{
    // Disconnected first, so that the deletion below does not come back through pageDestroyed().
    // That deletion waits for the event loop, which lets a page's own handler call pop().
    disconnect(entry.destroyedConnection);
    entry.done.complete(result);
    entry.page->hide();
    m_stack->removeWidget(entry.page);
    entry.page->deleteLater();
}

QCoro::Task<QVariant> Navigator::pushOver(QWidget *context, QWidget *page)
{
    Navigator *navigator = context ? Navigator::of(context) : nullptr;
    if (!navigator) {
        delete page;
        co_return QVariant();
    }
    const QVariant result = co_await navigator->push(page);
    co_return QVariant(result);
}

QCoro::Task<QVariant> Navigator::push(QWidget *page)
{
    if (!page)
        co_return QVariant();
    Entry entry = makeEntry(page);
    // The coroutine awaits its own handle, since the entry in the list is gone by the time the
    // result arrives.
    Completion<QVariant> done = entry.done;
    m_entries.append(entry);
    m_stack->addWidget(page);
    showTop();
    co_return co_await done;
}

bool Navigator::pop(const QVariant &result)
{
    if (m_entries.size() <= 1)
        return false;
    Entry entry = m_entries.takeLast();
    // Switching before the old page leaves the stacked widget keeps that widget from choosing a
    // successor itself. currentPageChanged is therefore emitted before the result is delivered.
    showTop();
    releaseEntry(entry, result);
    return true;
}

void Navigator::popUntilFirst()
{
    if (m_entries.size() <= 1)
        return;
    QList<Entry> removed = m_entries.mid(1);
    m_entries.resize(1);
    // One switch straight to the first page, so the pages in between are not shown in passing.
    showTop();
    // Top first, so that each page's awaiter sees the pages above it already gone.
    for (auto it = removed.rbegin(); it != removed.rend(); ++it)
        releaseEntry(*it, {});
}

void Navigator::setRoot(QWidget *page)
{
    if (!page)
        return;
    Entry entry = makeEntry(page);
    m_stack->insertWidget(0, page);
    if (m_entries.isEmpty()) {
        m_entries.append(entry);
        showTop();
        return;
    }
    Entry old = m_entries.first();
    // Swapped in place: with pages A and B, setting R gives R and B, B stays on show, and A's push
    // ends with null.
    m_entries[0] = entry;
    showTop();
    if (old.page != page)
        releaseEntry(old, {});
}

bool Navigator::isCurrent(const QWidget *page) const
{
    if (!page || m_entries.isEmpty() || m_entries.last().page != page)
        return false;
    // Overlays are direct children of the host, beside the stacked widget, so they are looked for
    // there and not in the page.
    return !Overlay::anyOpenIn(m_host);
}

QWidget *Navigator::currentPage() const
{
    return m_entries.isEmpty() ? nullptr : m_entries.last().page;
}

void Navigator::pageDestroyed(QObject *object)
{
    // The widget is being destroyed: only compare its address, never use it.
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].page == object) {
            Entry entry = m_entries.takeAt(i);
            entry.done.complete({});
            // takeAt() has already shortened the list: of three entries, removing index 2 leaves
            // size 2, so it was the top, while index 1 was not.
            const bool wasTop = i == m_entries.size();
            if (wasTop) {
                // The stacked widget drops the dying page itself; switch once it has.
                QMetaObject::invokeMethod(this, &Navigator::showTop, Qt::QueuedConnection);
            }
            return;
        }
    }
}

void Navigator::showTop()
{
    if (m_entries.isEmpty())
        return;
    QWidget *top = m_entries.last().page;
    // Nothing is emitted if the top page is already showing, as when setRoot() replaces a page
    // beneath others.
    if (m_stack->currentWidget() != top) {
        m_stack->setCurrentWidget(top);
        emit currentPageChanged();
    }
}

} // namespace quorvane
