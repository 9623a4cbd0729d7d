#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace quorvane {

// A page of a feature that is not built yet, shown where the shell will place it: its title, the values the shell
// hands it as dynamic properties and the callbacks it hands it by name, so that the shell's wiring can be seen and
// checked until the page exists. Periodic updates only change properties and the summary line; the page itself
// stays in place. A pushed stand-in (closable) has a button that closes it without a result.
class ShellStandInPage : public QWidget
{
    Q_OBJECT
public:
    using Callback = std::function<void(const QVariant &)>;

    ShellStandInPage(
        const QString &objectName, const QString &titleKey, QWidget *parent = nullptr, bool closable = false);

    // A stand-in to push onto the navigator: closable, named after the page it stands for.
    static ShellStandInPage *pushed(const QString &objectName, const QString &titleKey);

    // Sets one handed value and shows a short summary of the page's lists and counts.
    void setValue(const char *name, const QVariant &value);

    // Callbacks handed to the page, run by their name (tests run them as the real page would).
    void setCallback(const QString &name, Callback callback);
    bool hasCallback(const QString &name) const { return m_callbacks.contains(name); }
    QStringList callbackNames() const;
    // Runs a callback; false when the page was not given one of that name.
    bool runCallback(const QString &name, const QVariant &argument = {}) const;

private:
    void retranslate();

    QString m_titleKey;
    QLabel *m_title = nullptr;
    QLabel *m_summary = nullptr;
    QPushButton *m_close = nullptr;
    QHash<QString, Callback> m_callbacks;
};

// A handed object as a stand-in page keeps it (the client, usually).
QVariant standInObject(QObject *object);

// A record handed back by a page or a callback: a JSON object or a variant map; none for anything else.
std::optional<QJsonObject> standInRecord(const QVariant &value);

// The poller of urgent staff messages until its feature exists: it only records that it was started and
// disposed, and sends nothing.
class UrgentStaffInboxStandIn : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    void start() { m_started = true; }
    void dispose() { m_disposed = true; }
    bool started() const { return m_started; }
    bool disposed() const { return m_disposed; }

private:
    bool m_started = false;
    bool m_disposed = false;
};

} // namespace quorvane
