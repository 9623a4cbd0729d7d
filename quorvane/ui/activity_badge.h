#pragma once

// A red count badge over an icon (unread chats and notifications, unseen incidents): the count up to 99, "99+"
// from 100 on, hidden at 0 or less. While the count is 1 or more, the icon's accessible name is the count and the
// label ("sin leer", "incidencias sin ver"), translated.

#include <QLabel>
#include <QPointer>

namespace quorvane {

class ActivityBadge : public QLabel
{
    Q_OBJECT
public:
    // The badge lays itself over the child's top right corner.
    ActivityBadge(int count, QWidget *child, const QString &label);

    void setCount(int count);
    int count() const { return m_count; }
    QString label() const { return m_label; }

    // The badge's text for a count: empty at 0 or less, the count up to 99, "99+" from 100.
    static QString countText(int count);
    // The accessible name the child carries for a count: empty at 0 or less.
    static QString accessibleText(int count, const QString &label);
    static QColor colour();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();
    void place();

    int m_count = 0;
    QPointer<QWidget> m_child;
    QString m_label;
    QString m_childName; // the child's own accessible name, restored at 0
};

} // namespace quorvane
