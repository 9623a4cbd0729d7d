/*
 * Builds the common frame for form dialogs, a labelled input with its own error line, and a title
 * bar for pages. A frame stacks a scrolling field area, an error label and a button row;
 * staffDialog puts it into an overlay and waits for the result. Buttons and the Escape key both
 * end in the frame's close, which passes that result to the overlay. The busy flag ties these
 * together: while it is set, the standard cancel button and the default close check refuse to
 * close.
 */
#include "quorvane/staff/staff_dialog.h"

#include "platform/dialogs.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/text_line.h"

#include <QBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>

namespace quorvane {

StaffDialogFrame::StaffDialogFrame(int width, QWidget *parent) : QWidget(parent)
{
    // At least `width` wide, and as wide as the dialog's card: no empty band beside the fields.
    setMinimumWidth(width);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The fields of the application's forms: outlined, with room inside.
    setStyleSheet(AppTheme::formStyleSheet()
        + QStringLiteral("QScrollArea#staffDialogScroll, QWidget#staffDialogFields { background: transparent; }"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea;
    // Lets the inner widget follow the viewport's width; with the horizontal scroll bar switched
    // off, content that cannot shrink far enough would be cut off.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setObjectName(QStringLiteral("staffDialogScroll"));
    scroll->viewport()->setAutoFillBackground(false);
    auto *inner = new QWidget;
    inner->setObjectName(QStringLiteral("staffDialogFields"));
    m_fields = new QVBoxLayout(inner);
    // The fields reach the frame's right edge: no empty band beside them (a scroll bar takes its own room).
    m_fields->setContentsMargins(0, 0, 0, 0);
    m_fields->setSpacing(8);
    scroll->setWidget(inner);
    scroll->setMinimumHeight(120);
    // The stretch gives spare height to the fields, so the error label and buttons stay below the
    // scrolling part and remain in view.
    column->addWidget(scroll, 1);
    m_error = plainLabel();
    m_error->setObjectName(QStringLiteral("dialogError"));
    m_error->setWordWrap(true);
    m_error->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::error.name()));
    m_error->hide();
    column->addWidget(m_error);
    m_buttons = new QWidget;
    auto *row = new QHBoxLayout(m_buttons);
    row->setContentsMargins(0, 8, 0, 0);
    // The leading stretch pushes buttons added later to the far end of the row, in the order they
    // are added.
    row->addStretch(1);
    column->addWidget(m_buttons);
}

void StaffDialogFrame::addButton(QPushButton *button)
{
    // A button given without a look of its own is a secondary action: outlined, like the rest of the family.
    if (!hasApplicationLook(button))
        outlinedButton(button);
    // Keeps Return from pressing whichever button has focus or comes first when the frame sits in
    // a QDialog; keyPressEvent handles that key through submit.
    button->setAutoDefault(false);
    static_cast<QHBoxLayout *>(m_buttons->layout())->addWidget(button);
}

// Returns the confirm button unconnected, so the caller has to attach the action. Both buttons get
// their look before addButton, and only these two are switched off by setBusy.
QPushButton *StaffDialogFrame::addCancelAndConfirm(const QString &confirmText)
{
    auto *cancel = textButton(new QPushButton(quorvane::tr("Cancelar")));
    cancel->setObjectName(QStringLiteral("dialogCancel"));
    auto *confirm = outlinedButton(new QPushButton(confirmText));
    confirm->setObjectName(QStringLiteral("dialogConfirm"));
    addButton(cancel);
    addButton(confirm);
    m_busyButtons = { cancel, confirm };
    // Replaces any close check set earlier. A caller that installs its own afterwards must include
    // the busy test again, or Escape will close the dialog during a running request.
    canClose = [this]() { return !m_busy; };
    connect(cancel, &QPushButton::clicked, this, [this]() {
        if (!m_busy)
            close();
    });
    return confirm;
}

void StaffDialogFrame::setBusy(bool busy)
{
    m_busy = busy;
    for (QPushButton *button : std::as_const(m_busyButtons))
        button->setEnabled(!busy);
}

void StaffDialogFrame::setError(const QString &text)
{
    m_error->setText(text);
    m_error->setVisible(!text.isEmpty());
}

// Hides QWidget::close(), which is not virtual, so a call through a QWidget pointer does not come
// here and delivers no result.
void StaffDialogFrame::close(const QVariant &result)
{
    closeOverlay(this, result);
}

// Sees only keys that the focused child left unhandled.
void StaffDialogFrame::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        if (canClose())
            close(closeResult());
        // Accepted even when closing is refused, so that Escape does not travel on to a parent
        // widget.
        event->accept();
        return;
    }
    // Without a submit callback, Return falls through to the default handling.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && submit) {
        submit();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// The title is taken by value because the coroutine may outlive the caller's string; context and
// frame are plain pointers that it does not keep alive.
QCoro::Task<QVariant> staffDialog(QWidget *context, QString title, StaffDialogFrame *frame)
{
    DialogSpec spec;
    spec.title = title;
    spec.content = frame;
    spec.dismissible = false;
    co_return co_await showDialog(context, spec);
}

// The label is translated once, here, and the same text names the input for screen readers, since
// the error and label are separate widgets.
StaffField::StaffField(const QString &labelKey, const QString &text, QWidget *parent) : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    m_label = plainLabel(quorvane::tr(labelKey));
    m_edit = new QLineEdit(text);
    m_edit->setAccessibleName(m_label->text());
    m_label->setBuddy(m_edit);
    m_error = plainLabel();
    m_error->setWordWrap(true);
    m_error->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::error.name()));
    m_error->hide();
    column->addWidget(m_label);
    column->addWidget(m_edit);
    column->addWidget(m_error);
}

QString StaffField::text() const
{
    return m_edit->text();
}

// An empty text clears the error and hides its label, which then takes no room in the column.
void StaffField::setError(const QString &text)
{
    m_error->setText(text);
    m_error->setVisible(!text.isEmpty());
}

QString StaffField::error() const
{
    // isVisible() also requires the parents to be shown, so the text is reported only while the
    // field is on screen.
    return m_error->isVisible() ? m_error->text() : QString();
}

} // namespace quorvane

#include "quorvane/auth/auth_form_parts.h"

namespace quorvane {

// The bar is created without a parent, so the caller must place it in a layout. Adding the
// trailing widgets to the row makes them children of the bar.
QWidget *staffTitleBar(QWidget *page, const QString &titleKey, const QList<QWidget *> &trailing)
{
    auto *bar = new QWidget;
    bar->setObjectName(QStringLiteral("staffTitleBar"));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 8, 8, 4);
    row->addWidget(authBackButton(page));
    auto *title = plainLabel();
    title->setObjectName(QStringLiteral("pageTitle"));
    QFont font = title->font();
    font.setPixelSize(AppTheme::titleSize);
    font.setBold(true);
    title->setFont(font);
    // The key is captured by copy because titleKey is a reference that may be gone when the
    // callback runs again.
    keepTranslated(title, [title, titleKey]() { title->setText(quorvane::tr(titleKey)); });
    // The stretch lets the title take the free width and keeps the trailing widgets at the end.
    row->addWidget(title, 1);
    for (QWidget *widget : trailing)
        row->addWidget(widget);
    return bar;
}

} // namespace quorvane
