/*
 * Builds the widgets and dialog descriptions that messaging pages have in common: a dark title
 * bar, dialogs made from a list of buttons, and a sheet for picking a person. The functions keep
 * no state; they return widgets or a description for the caller to fill in or show. The bar comes
 * back as a struct of pointers, through which a page sets its title, appends actions or replaces
 * what the back button does. The picker reports its choice by closing its overlay with the row's
 * index.
 */
#include "quorvane/messaging/messaging_parts.h"

#include "quorvane/ui/button_look.h"
#include "quorvane/ui/text_line.h"
#include "quorvane/ui/themed_icon.h"

#include "platform/dialogs.h"
#include "platform/navigator.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/media/member_avatar.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/page_bar.h"
#include "quorvane/ui/sheet_parts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorvane {

QToolButton *MessagingTitleBar::addAction(const QString &icon, const QString &objectName)
{
    auto *button = new QToolButton(bar);
    button->setObjectName(objectName);
    // The bar is dark: the icon is drawn white on it.
    button->setIcon(themedIcon(icon, Qt::white));
    button->setAutoRaise(true);
    styleBarButton(button, true);
    // The title label has the layout's stretch, so a button appended after it lands at the right
    // edge, and later ones go further right.
    layout->addWidget(button);
    return button;
}

DialogSpec messagingDialog(const QString &title, const QString &text, QWidget *content,
    const QList<std::tuple<QString, QVariant, bool>> &buttons)
{
    DialogSpec spec;
    spec.title = title;
    spec.text = text;
    spec.content = content;
    for (const auto &[label, result, isDefault] : buttons) {
        DialogButton button;
        button.label = label;
        button.result = result;
        button.isDefault = isDefault;
        spec.buttons.append(button);
    }
    return spec;
}

DialogSpec oneButtonDialog(const QString &title, QWidget *content, const QString &button)
{
    // The single button carries a null QVariant, so the result tells the caller nothing beyond the
    // dialog having closed.
    return messagingDialog(title, QString(), content, { { button, QVariant(), true } });
}

MessagingTitleBar messagingTitleBar(QWidget *page)
{
    MessagingTitleBar parts;
    parts.bar = new QWidget(page);
    parts.bar->setObjectName(QStringLiteral("messagingTitleBar"));
    // A plain child widget doesn't paint its Window colour unless it fills its background; without
    // this the dark palette would not show behind the white icons.
    parts.bar->setAutoFillBackground(true);
    QPalette palette = parts.bar->palette();
    palette.setColor(QPalette::Window, QColor(0x1B, 0x23, 0x33));
    palette.setColor(QPalette::WindowText, Qt::white);
    parts.bar->setPalette(palette);
    parts.layout = new QHBoxLayout(parts.bar);
    parts.layout->setContentsMargins(8, 6, 8, 6);
    parts.back = new QToolButton(parts.bar);
    parts.back->setObjectName(QStringLiteral("messagingBack"));
    parts.back->setIcon(themedIcon(QStringLiteral("arrow_back"), Qt::white));
    parts.back->setToolTip(plainToolTip(quorvane::tr("Atrás")));
    parts.back->setAccessibleName(quorvane::tr("Atrás"));
    parts.back->setAutoRaise(true);
    styleBarButton(parts.back, true);
    // The page is the connection's context, so the handler goes with it. The navigator is looked
    // up at the click, and without one the click does nothing.
    QObject::connect(parts.back, &QToolButton::clicked, page, [page]() {
        if (Navigator *navigator = Navigator::of(page))
            navigator->pop();
    });
    parts.layout->addWidget(parts.back);
    parts.title = plainLabel(parts.bar);
    parts.title->setObjectName(QStringLiteral("messagingTitle"));
    QFont font = parts.title->font();
    font.setPixelSize(AppTheme::titleSize);
    font.setBold(true);
    parts.title->setFont(font);
    parts.layout->addWidget(parts.title, 1);
    return parts;
}

QWidget *personPickerSheet(QuorvaneApi *api, QWidget *window, const QString &title, const QString &rowName,
    const QList<PickedPerson> &people, double heightShare, int rowHeight)
{
    auto *sheet = new QWidget;
    // The share is taken from the window's height at the time of building: 0.5 of an 800 px window
    // gives at least 400 px. A later resize doesn't change it, and window must not be null.
    sheet->setMinimumHeight(int(window->height() * heightShare));
    QVBoxLayout *column = sheetColumn(sheet);
    column->addWidget(sheetTitle(title));
    auto *scroll = new QScrollArea(sheet);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *list = new QWidget(scroll);
    auto *rows = new QVBoxLayout(list);
    rows->setAlignment(Qt::AlignTop);
    for (int i = 0; i < people.size(); ++i) {
        const PickedPerson &person = people.at(i);
        auto *row = rowButton(new QPushButton(list));
        row->setObjectName(rowName);
        auto *line = new QHBoxLayout(row);
        auto *avatar = new MemberAvatar(api, person.memberId, person.name, 24, row);
        avatar->setPhotoState(person.photoVersion, person.hasPhoto);
        // The avatar and the label lie on top of the button; letting mouse events through makes a
        // click on them count as a click on the row.
        avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
        line->addWidget(avatar);
        auto *text = plainLabel(person.name + QLatin1Char('\n') + person.secondLine, row);
        text->setAttribute(Qt::WA_TransparentForMouseEvents);
        line->addWidget(text, 1);
        row->setMinimumHeight(rowHeight);
        // The result is the position in people, so the caller must look it up in the same list, in
        // the same order, as it passed in.
        QObject::connect(row, &QPushButton::clicked, row, [row, i]() { closeOverlay(row, i); });
        rows->addWidget(row);
    }
    scroll->setWidget(list);
    column->addWidget(scroll, 1);
    return sheet;
}

} // namespace quorvane
