#pragma once

// Screen parts shared by the messaging pages: the dark title bar with its back action.

#include <QList>
#include <QString>
#include <QVariant>

#include <optional>
#include <tuple>

class QHBoxLayout;
class QLabel;
class QToolButton;
class QWidget;

namespace quorvane {

class QuorvaneApi;

struct MessagingTitleBar
{
    QWidget *bar = nullptr;
    QToolButton *back = nullptr;
    QLabel *title = nullptr;
    QHBoxLayout *layout = nullptr;
    // A tool button at the bar's right end; `icon` names an icon of assets/icons, drawn white.
    QToolButton *addAction(const QString &icon, const QString &objectName);
};

// A dialog's description built outside coroutines (their initializer lists are kept out of coroutine frames):
// a title, a text or a content widget, and buttons given as (label, result, default) in order.
struct DialogSpec;
DialogSpec messagingDialog(const QString &title, const QString &text, QWidget *content,
    const QList<std::tuple<QString, QVariant, bool>> &buttons);

// A dialog with a content widget and one default button that closes it.
DialogSpec oneButtonDialog(const QString &title, QWidget *content, const QString &button);

// One person of a picker sheet: the avatar's member, the name and the line under it.
struct PickedPerson
{
    QString memberId;
    QString name;
    QString secondLine;
    std::optional<QString> photoVersion;
    std::optional<bool> hasPhoto;
};

// A bottom sheet titled `title` that lists people in a scrolling column, each row (named `rowName`) closing the
// sheet with its index. Its height is `heightShare` of the window's.
QWidget *personPickerSheet(QuorvaneApi *api, QWidget *window, const QString &title, const QString &rowName,
    const QList<PickedPerson> &people, double heightShare, int rowHeight);

// The bar of a pushed page: a back button ("Atrás") that pops the page, and the title.
MessagingTitleBar messagingTitleBar(QWidget *page);

} // namespace quorvane
