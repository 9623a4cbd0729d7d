/*
 * Shows dialogs, bottom sheets and transient messages on a layer looked up from a context widget,
 * and builds date and time pickers on top of showDialog. A dialog starts as a DialogSpec, which
 * buildDialog turns into an Overlay; the caller then opens it and awaits its completion, while a
 * button click or closeOverlay passes a QVariant to Overlay::finish. The pickers take one marker
 * string as acceptance and treat other results as cancelled. They read the choice from a shared
 * value that widget signals keep current, not from the widgets.
 */
#include "platform/dialogs.h"

#include "platform/overlay.h"
#include "platform/platform_style.h"
#include "platform/platform_text.h"
#include "platform/transient_message.h"

#include <QBoxLayout>
#include <QCalendarWidget>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QTimeEdit>
#include <memory>

namespace quorvane {

namespace {

// Compared with the result's text. The cancel buttons return an invalid QVariant, which converts
// to an empty string and so never matches.
const QString acceptedResult = QStringLiteral("accepted");

// Returns null before using spec when there is no layer, which leaves spec.content with the
// caller. Otherwise the content goes into the card and, when present, replaces spec.text.
Overlay *buildDialog(QWidget *context, DialogSpec &spec)
{
    QWidget *layer = Overlay::layerFor(context);
    if (!layer)
        return nullptr;
    auto *overlay = new Overlay(layer, context, Overlay::Kind::Dialog, spec.dismissible);
    QVBoxLayout *card = overlay->cardLayout();
    if (!spec.title.isEmpty()) {
        auto *title = new QLabel(spec.title, overlay->card());
        title->setObjectName(QStringLiteral("dialogTitle"));
        // Plain text shows any markup in the title literally instead of rendering it.
        title->setTextFormat(Qt::PlainText);
        title->setWordWrap(true);
        QFont font = title->font();
        // The application's font is sized in pixels; a point-sized one is scaled as such.
        if (font.pixelSize() > 0)
            font.setPixelSize(qRound(font.pixelSize() * 1.3));
        else
            font.setPointSizeF(font.pointSizeF() * 1.3);
        font.setBold(true);
        title->setFont(font);
        card->addWidget(title);
    }
    if (spec.content) {
        card->addWidget(spec.content);
    } else if (!spec.text.isEmpty()) {
        auto *text = new QLabel(spec.text, overlay->card());
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        card->addWidget(text);
    }
    if (!spec.buttons.isEmpty()) {
        auto *row = new QHBoxLayout;
        // The stretch takes the spare width, pushing the buttons to the end of the row.
        row->addStretch(1);
        for (const DialogButton &b : spec.buttons) {
            auto *button = new QPushButton(b.label, overlay->card());
            PlatformStyle::styleButton(button, PlatformStyle::dialogButtonStyleSheet(b.isDefault));
            button->setCursor(Qt::PointingHandCursor);
            button->setAutoDefault(false);
            // Copied by value because the click comes after the loop, when the reference b is no
            // longer valid.
            const QVariant result = b.result;
            QObject::connect(button, &QPushButton::clicked, overlay, [overlay, result]() { overlay->finish(result); });
            if (b.isDefault)
                overlay->setDefaultButton(button);
            row->addWidget(button);
        }
        card->addLayout(row);
    }
    return overlay;
}

} // namespace

QCoro::Task<QVariant> showDialog(QWidget *context, DialogSpec spec)
{
    Overlay *overlay = buildDialog(context, spec);
    if (!overlay) {
        // No overlay took the content over, so it is deleted here to avoid a leak; deleting null
        // is harmless.
        delete spec.content;
        co_return QVariant();
    }
    // Held as a local copy, which shares its state with the overlay's own, so the await below does
    // not depend on the overlay still existing.
    Completion<QVariant> done = overlay->completion();
    overlay->open();
    co_return co_await done;
}

QCoro::Task<QVariant> showBottomSheet(QWidget *context, QWidget *content, bool dismissible)
{
    QWidget *layer = Overlay::layerFor(context);
    if (!layer) {
        // The sheet owns its content from the call on, even when it cannot be shown.
        delete content;
        co_return QVariant();
    }
    auto *overlay = new Overlay(layer, context, Overlay::Kind::Sheet, dismissible);
    if (content)
        overlay->cardLayout()->addWidget(content);
    Completion<QVariant> done = overlay->completion();
    overlay->open();
    co_return co_await done;
}

// Lets a widget inside a dialog or sheet end it without knowing the overlay; when no enclosing
// overlay is found, nothing happens.
void closeOverlay(QWidget *insideOverlay, const QVariant &result)
{
    if (Overlay *overlay = Overlay::containing(insideOverlay))
        overlay->finish(result);
}

void showTransientMessage(
    QWidget *context, const QString &text, const std::optional<QString> &actionLabel, std::function<void()> action)
{
    QWidget *layer = Overlay::layerFor(context);
    if (!layer)
        return;
    // The layer's current message is dismissed first, so the new one replaces it instead of adding
    // to it.
    if (TransientMessage *old = TransientMessage::current(layer))
        old->dismiss();
    // A missing action label is passed on as an empty string.
    auto *message = new TransientMessage(layer, text, actionLabel.value_or(QString()), std::move(action));
    message->show();
    message->raise();
}

namespace {

// One day in a dialog: the calendar under the title, with the step's line above it when there is one.
QCoro::Task<std::optional<QDate>> pickDay(
    QWidget *context, QString title, QString step, QString acceptLabel, QDate initial, QDate first, QDate last)
{
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    if (!step.isEmpty()) {
        auto *stepLine = new QLabel(step);
        stepLine->setObjectName(QStringLiteral("datePickerStep"));
        stepLine->setTextFormat(Qt::PlainText);
        QFont font = stepLine->font();
        font.setBold(true);
        stepLine->setFont(font);
        column->addWidget(stepLine);
    }
    auto *calendar = new QCalendarWidget;
    // Month and day names in the interface language (the application sets it as the default locale).
    calendar->setLocale(QLocale());
    // Weeks start on Monday in every interface language, as in the work calendar.
    calendar->setFirstDayOfWeek(Qt::Monday);
    calendar->setGridVisible(false);
    calendar->setStyleSheet(PlatformStyle::calendarStyleSheet());
    calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    // An invalid first or last leaves that side at the calendar's own limit. Both limits are set
    // before the initial day is selected.
    if (first.isValid())
        calendar->setMinimumDate(first);
    if (last.isValid())
        calendar->setMaximumDate(last);
    if (initial.isValid())
        calendar->setSelectedDate(initial);
    column->addWidget(calendar);
    // The dialog and its widgets are gone by the time the result is read: keep the chosen day aside.
    auto chosen = std::make_shared<QDate>(calendar->selectedDate());
    QObject::connect(calendar, &QCalendarWidget::selectionChanged, calendar,
        [calendar, chosen]() { *chosen = calendar->selectedDate(); });
    // A double click or Enter on a day accepts it at once, with the same result as the accept
    // button.
    QObject::connect(calendar, &QCalendarWidget::activated, calendar, [calendar, chosen](QDate day) {
        *chosen = day;
        closeOverlay(calendar, acceptedResult);
    });

    DialogSpec spec;
    spec.title = title;
    spec.content = box;
    spec.buttons = { { platformTr("Cancelar"), QVariant(), false }, { acceptLabel, acceptedResult, true } };
    const QVariant result = co_await showDialog(context, std::move(spec));
    // The calendar has a day selected from the start, so chosen alone does not show acceptance;
    // the result must carry the marker.
    if (result.toString() != acceptedResult || !chosen->isValid())
        co_return std::nullopt;
    co_return *chosen;
}

} // namespace

QCoro::Task<std::optional<QDate>> pickDate(QWidget *context, QDate initial, QDate first, QDate last)
{
    return pickDay(context, platformTr("Seleccionar fecha"), {}, platformTr("Aceptar"), initial, first, last);
}

// Asks for the two days in successive dialogs, the first answer becoming the earliest day allowed
// in the second. Cancelling either step discards the whole range.
QCoro::Task<std::optional<std::pair<QDate, QDate>>> pickDateRange(QWidget *context, DateRangeSpec spec)
{
    const QString heading = spec.heading.isEmpty() ? platformTr("Seleccionar fecha") : spec.heading;
    const QString save = spec.saveLabel.isEmpty() ? platformTr("Aceptar") : spec.saveLabel;
    // The context may be destroyed while the first dialog is awaited; the guard then reads null
    // and the second step is skipped.
    QPointer<QWidget> guard(context);
    // Without a valid initialStart the calendar opens on spec.first; if that is invalid too, it
    // keeps its default selection.
    const std::optional<QDate> start = co_await pickDay(context, heading, platformTr("Inicio · Paso 1 de 2"),
        platformTr("Siguiente"), spec.initialStart.isValid() ? spec.initialStart : spec.first, spec.first, spec.last);
    if (!start || !guard)
        co_return std::nullopt;
    // The second step's preselected day is kept within start and last. With a start of 10 May and
    // an initialEnd of 3 May, endAt becomes 10 May; with an initialEnd of 30 May and a last of 20
    // May, it becomes 20 May.
    QDate endAt = spec.initialEnd.isValid() ? spec.initialEnd : *start;
    if (endAt < *start)
        endAt = *start;
    if (spec.last.isValid() && endAt > spec.last)
        endAt = spec.last;
    const std::optional<QDate> end
        = co_await pickDay(guard, heading, platformTr("Fin · Paso 2 de 2"), save, endAt, *start, spec.last);
    if (!end)
        co_return std::nullopt;
    co_return std::make_pair(*start, *end);
}

QCoro::Task<std::optional<QTime>> pickTime(QWidget *context, QTime initial)
{
    auto *editor = new QTimeEdit;
    editor->setDisplayFormat(QStringLiteral("HH:mm"));
    // Seconds are dropped because the editor shows only hours and minutes: 14:35:50 starts as
    // 14:35. An invalid time starts at midnight.
    editor->setTime(initial.isValid() ? QTime(initial.hour(), initial.minute()) : QTime(0, 0));
    // Seeded from the editor, so accepting without an edit returns the starting time; timeChanged
    // fires only on a change.
    auto chosen = std::make_shared<QTime>(editor->time());
    QObject::connect(editor, &QTimeEdit::timeChanged, editor, [chosen](QTime time) { *chosen = time; });

    DialogSpec spec;
    spec.title = platformTr("Seleccionar hora");
    spec.content = editor;
    spec.buttons = { { platformTr("Cancelar"), QVariant(), false }, { platformTr("Aceptar"), acceptedResult, true } };
    const QVariant result = co_await showDialog(context, std::move(spec));
    if (result.toString() != acceptedResult || !chosen->isValid())
        co_return std::nullopt;
    co_return *chosen;
}

} // namespace quorvane
