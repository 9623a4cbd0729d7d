/*
 * Supplies the shared building blocks of the account forms: a labelled field with hint and error
 * lines, a check box whose text wraps, styled labels, and helpers for translation, scrolling and
 * going back. Both composite widgets name their inner control as focus proxy, so focusing them, or
 * collecting them for the tab order, reaches the control itself. Helpers that return a widget
 * without a parent leave it to the caller to place it in a layout, which then takes ownership.
 */
#include "quorvane/auth/auth_form_parts.h"

#include "quorvane/ui/button_look.h"
#include "quorvane/ui/text_line.h"
#include "quorvane/ui/themed_icon.h"

#include "platform/navigator.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/ui/app_theme.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace quorvane {

AuthField::AuthField(QWidget *parent)
    : QWidget(parent),
      m_label(authLabel(AuthTextKind::Caption, this)),
      m_edit(new QLineEdit(this)),
      m_hint(authLabel(AuthTextKind::Caption, this)),
      m_error(authLabel(AuthTextKind::Error, this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(m_label);
    layout->addWidget(m_edit);
    layout->addWidget(m_hint);
    layout->addWidget(m_error);
    m_label->setBuddy(m_edit);
    // Both lines start hidden and take no room until the setters give them a text; an empty text
    // hides them again.
    m_hint->hide();
    m_error->hide();
    m_error->setObjectName(QStringLiteral("field-error"));
    m_hint->setObjectName(QStringLiteral("field-hint"));
    setFocusProxy(m_edit);
}

QString AuthField::text() const
{
    return m_edit->text();
}

void AuthField::setText(const QString &text)
{
    m_edit->setText(text);
}

void AuthField::setLabelText(const QString &text)
{
    m_label->setText(text);
    // Screen readers get the same name as the visible label, so the two must change together.
    m_edit->setAccessibleName(text);
}

QString AuthField::labelText() const
{
    return m_label->text();
}

void AuthField::setHintText(const QString &text)
{
    m_hint->setText(text);
    m_hint->setVisible(!text.isEmpty());
}

void AuthField::setErrorText(const QString &text)
{
    m_error->setText(text);
    m_error->setVisible(!text.isEmpty());
}

QString AuthField::errorText() const
{
    // Visibility is judged relative to the field, so an error is reported even while the page
    // itself is not on screen.
    return m_error->isVisibleTo(const_cast<AuthField *>(this)) ? m_error->text() : QString();
}

QString AuthField::hintText() const
{
    return m_hint->isVisibleTo(const_cast<AuthField *>(this)) ? m_hint->text() : QString();
}

WrappingCheckBox::WrappingCheckBox(QWidget *parent)
    : QWidget(parent), m_box(new QCheckBox(this)), m_label(plainLabel(this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_box, 0, Qt::AlignTop);
    layout->addWidget(m_label, 1);
    m_label->setWordWrap(true);
    // The text is a separate label because a QCheckBox does not wrap its own; the filter makes a
    // click on that label work like a click on the box.
    m_label->installEventFilter(this);
    setFocusProxy(m_box);
}

void WrappingCheckBox::setText(const QString &text)
{
    m_label->setText(text);
    m_box->setAccessibleName(text);
}

QString WrappingCheckBox::text() const
{
    return m_label->text();
}

bool WrappingCheckBox::eventFilter(QObject *watched, QEvent *event)
{
    // click() toggles the box and emits its signals as a real click would. A disabled box is left
    // alone, and the event takes its normal path.
    if (watched == m_label && event->type() == QEvent::MouseButtonRelease && m_box->isEnabled()) {
        m_box->click();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

QLabel *authLabel(AuthTextKind kind, QWidget *parent)
{
    auto *label = plainLabel(parent);
    label->setWordWrap(true);
    QFont font = label->font();
    QPalette palette = label->palette();
    switch (kind) {
    case AuthTextKind::Body:
        font.setPixelSize(AppTheme::bodySize);
        break;
    case AuthTextKind::Heading:
        font.setPixelSize(AppTheme::bodySize + 2);
        font.setBold(true);
        break;
    case AuthTextKind::Title:
        font.setPixelSize(AppTheme::titleSize);
        font.setBold(true);
        break;
    case AuthTextKind::Error:
        font.setPixelSize(AppTheme::captionSize);
        palette.setColor(QPalette::WindowText, AppTheme::error);
        break;
    case AuthTextKind::Caption:
        font.setPixelSize(AppTheme::captionSize);
        palette.setColor(QPalette::WindowText, AppTheme::textSecondary);
        break;
    case AuthTextKind::Notice:
        font.setPixelSize(AppTheme::bodySize);
        palette.setColor(QPalette::WindowText, QColor(0xE6, 0x7E, 0x00));
        break;
    }
    label->setFont(font);
    label->setPalette(palette);
    return label;
}

void keepTranslated(QObject *context, std::function<void()> apply)
{
    // Runs at once, so everything `apply` uses must already exist. The connection ends with
    // `context`, so what it captures must live as long as that object.
    apply();
    QObject::connect(&UiLanguage::instance(), &UiLanguage::languageChanged, context, apply);
}

void scrollToWidget(QScrollArea *area, QWidget *target)
{
    QPointer<QScrollArea> areaGuard(area);
    QPointer<QWidget> targetGuard(target);
    // Waits for the next turn of the event loop, so that widgets just shown or resized can have
    // their place first. Either one may be destroyed meanwhile, hence the guards.
    QTimer::singleShot(0, area, [areaGuard, targetGuard]() {
        if (!areaGuard || !targetGuard || !areaGuard->widget() || !targetGuard->isVisibleTo(areaGuard->widget()))
            return;
        const int top = targetGuard->mapTo(areaGuard->widget(), QPoint(0, 0)).y();
        QScrollBar *bar = areaGuard->verticalScrollBar();
        // Leaves 15% of the viewport above the target. With a height of 400 and a range of 0 to
        // 1000, a top of 600 scrolls to 540, while a top of 20 gives -40 and is held at 0.
        const int value = std::clamp(int(top - 0.15 * areaGuard->viewport()->height()), bar->minimum(), bar->maximum());
        auto *animation = new QPropertyAnimation(bar, "value", bar);
        // No start value is set, so the movement begins at the bar's current position.
        animation->setDuration(200);
        animation->setEndValue(value);
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    });
}

QWidget *authBackButton(QWidget *page)
{
    auto *back = textButton(new QPushButton);
    back->setIcon(themedIcon(QStringLiteral("arrow_back"), AppTheme::textPrimary));
    back->setIconSize(QSize(22, 22));
    back->setObjectName(QStringLiteral("page-back"));
    back->setFixedWidth(44);
    keepTranslated(back, [back]() { back->setToolTip(plainToolTip(quorvane::tr("Volver"))); });
    QPointer<QWidget> guard(page);
    QObject::connect(back, &QPushButton::clicked, back, [guard]() {
        if (!guard)
            return;
        // Pops only while this page is the current one, so a late click cannot close a different
        // page.
        if (Navigator *navigator = Navigator::of(guard); navigator && navigator->currentPage() == guard)
            navigator->pop();
    });
    return back;
}

QWidget *authColumn(QVBoxLayout **layout, int spacing)
{
    auto *column = new QWidget;
    auto *box = new QVBoxLayout(column);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(spacing);
    if (layout)
        *layout = box;
    return column;
}

} // namespace quorvane
