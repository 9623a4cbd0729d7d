#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>

class QLabel;
class QVBoxLayout;
class QStackedWidget;

namespace quorvane {

class QuorvaneApi;

// "Archivos sin conexión": the offline library of the signed-in account. It lists the entries of the kinds
// "carta", "chat" and "export" of the account's scope, opens them, saves a copy of a stored file and removes them
// from the device. The scope is read once when the page opens; opening or removing while another account's
// session is active does nothing.
class LocalLibraryPage : public QWidget
{
    Q_OBJECT
public:
    explicit LocalLibraryPage(QuorvaneApi *api, QWidget *parent = nullptr);

    // Opens an entry of one kind with the page that shows it (pushed on the navigator and awaited). The transport
    // documents and the chat register theirs; without one, a "carta" is not available and a "chat" file is offered
    // for saving like an export.
    using EntryOpener = std::function<QCoro::Task<>(QWidget *context, QuorvaneApi *api, QJsonObject entry)>;
    static void setCartaOpener(EntryOpener opener);
    static void setChatOpener(EntryOpener opener);

    QCoro::Task<> open(QJsonObject entry);
    QCoro::Task<> remove(QJsonObject entry);
    // Reads the scope's entries again and rebuilds the list.
    QCoro::Task<> reload();

    // The row title of an entry: "Carta de porte" for kind "carta", else its title, else "Documento".
    static QString entryTitle(const QJsonObject &entry);

    QuorvaneApi *const api;
    const QString scope;

signals:
    // The list (or its empty or failure text) is on screen.
    void entriesShown();

private:
    void showLoading();
    void showMessage(const QString &text);
    void showEntries(const QList<QJsonObject> &entries);

    QStackedWidget *m_stack = nullptr;
    QLabel *m_message = nullptr;
    QWidget *m_list = nullptr;
    QVBoxLayout *m_rows = nullptr;
    quint64 m_reads = 0;
};

} // namespace quorvane
