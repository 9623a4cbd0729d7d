/*
 * Shows trailers held in deposits, either as one card per parking or, when given a parking key, as
 * one card per trailer with the actions on it. A load fetches the rows, keeps those of the wanted
 * parking and calls render(), which turns them into keyed entries so that unchanged cards stay as
 * they are. The cards hold no logic of their own: a trailer card hands its current row to a page
 * method, and a place card opens another page for its key. The actions are coroutines that open a
 * form or post a request and then load again. Loads and the loading confirmation share m_busy, so
 * they do not overlap, and a load asked for meanwhile is remembered. After a wait the page is
 * reached through a QPointer, since it may have been closed by then.
 */
#include "quorvane/trailers/deposits_page.h"

#include "quorvane/maps/warehouse_pin_dialog.h"
#include "quorvane/maps/zone_editor_page.h"

#include "platform/dialogs.h"
#include "platform/navigator.h"
#include "quorvane/api/api_path.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/auth/auth_form_parts.h"
#include "quorvane/core/foreground_poller.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/planning/trip_planner_page.h"
#include "quorvane/trailers/deposit_assign_page.h"
#include "quorvane/trailers/empty_trailer_form.h"
#include "quorvane/trailers/inventory_correction_page.h"
#include "quorvane/trailers/move_stock_trailer_page.h"
#include "quorvane/trailers/move_trailer_page.h"
#include "quorvane/trailers/trailer_glyphs.h"
#include "quorvane/trailers/trailer_metadata_dialog.h"
#include "quorvane/trailers/trailer_records.h"
#include "quorvane/ui/refresh_key.h"
#include "quorvane/ui/search_strip.h"
#include "quorvane/ui/keyed_card_column.h"
#include "quorvane/trip_records/stop_address_link.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/gradient_button.h"
#include "quorvane/ui/page_bar.h"
#include "quorvane/ui/text_line.h"
#include "quorvane/ui/themed_icon.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QUrlQuery>

namespace quorvane {

namespace {

const QString blue = QStringLiteral("#1565C0");
const QString blueGrey = QStringLiteral("#607D8B");
const QString green = QStringLiteral("#2E7D32");

// Reads one value as text through jsonText. Callers test the result with isEmpty() to decide
// whether a line is worth showing, so a field without text simply leaves its line out.
QString field(const QJsonObject &row, const char *key)
{
    return jsonText(row.value(QLatin1String(key)));
}

// A style sheet set again is parsed and the widget polished again, even when it is the same: set only a change.
void setSheet(QWidget *widget, const QString &sheet)
{
    if (widget->styleSheet() != sheet)
        widget->setStyleSheet(sheet);
}

// Strict on purpose of type: a missing key, null, the number 1 or the text "true" all count as
// false, because a QJsonValue equals true only when it is a JSON boolean.
bool isTrue(const QJsonObject &row, const char *key)
{
    return row.value(QLatin1String(key)) == QJsonValue(true);
}

QString rowId(const QJsonObject &row)
{
    return field(row, "id");
}

// The trip a row's trailer goes on with: its pickup trip, else its own trip.
QString tripIdOf(const QJsonObject &row)
{
    return present(row, QStringLiteral("pickup_trip_id")) ? field(row, "pickup_trip_id") : field(row, "trip_id");
}

// Anything but "empty" counts as loaded, a missing load_state included. editInventory() is
// stricter for its form and asks for exactly "loaded".
bool loadedRow(const QJsonObject &row)
{
    return field(row, "load_state") != QLatin1String("empty");
}

// The load state is part of the key because loaded and empty cards are built with different
// buttons. When trailer 17 goes from "17|empty" to "17|loaded" it gets a new card of the right
// shape instead of an update to the old one.
QString cardKey(const QJsonObject &row)
{
    return rowId(row) + (loadedRow(row) ? QStringLiteral("|loaded") : QStringLiteral("|empty"));
}

// The label has no parent yet, so the caller must put it into a layout that owns it.
QLabel *wrapped(const QString &objectName = {})
{
    auto *label = plainLabel();
    if (!objectName.isEmpty())
        label->setObjectName(objectName);
    label->setWordWrap(true);
    // Names, addresses and reasons come from the server. As plain text, a value such as "<b>A</b>"
    // is shown letter by letter and not rendered as markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

// An answer that is not an object gives an empty string, so UiStrings::parkingPresence only gets
// objects from here.
QString answerText(const QJsonValue &value)
{
    return value.isObject() ? UiStrings::parkingPresence(value) : QString();
}

} // namespace

// ---- Place card ----------------------------------------------------------------------------------------------------

DepositGroupCard::DepositGroupCard(QWidget *parent) : QAbstractButton(parent)
{
    // The whole card is one button: it emits clicked() itself, and paintEvent() draws its frame,
    // since QAbstractButton draws nothing of its own. The texts stay empty until setGroup() fills
    // them.
    setObjectName(QStringLiteral("depositGroupCard"));
    setCursor(Qt::PointingHandCursor);
    // Strong focus lets the card be reached with Tab as well as by clicking. paintEvent() shows
    // that focus with a thicker outline.
    setFocusPolicy(Qt::StrongFocus);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(14, 12, 14, 12);
    row->addWidget(new ParkingIcon(28), 0, Qt::AlignTop);
    auto *column = new QVBoxLayout;
    m_title = wrapped(QStringLiteral("depositGroupTitle"));
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    m_address = wrapped(QStringLiteral("depositGroupAddress"));
    m_counts = wrapped(QStringLiteral("depositGroupCounts"));
    m_waiting = wrapped(QStringLiteral("depositGroupWaiting"));
    m_waiting->setStyleSheet(QStringLiteral("color: %1;").arg(blue));
    for (QLabel *l : { m_title, m_address, m_counts, m_waiting }) {
        // Mouse events over the text go to the card beneath, so the labels do not get in the way
        // of the card's press and release.
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
        column->addWidget(l);
    }
    row->addLayout(column, 1);
    auto *chevron = plainLabel();
    chevron->setPixmap(themedIcon(QStringLiteral("chevron_right"), AppTheme::textSecondary).pixmap(20, 20));
    chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(chevron, 0, Qt::AlignVCenter);
}

// Fills the card from the rows of one parking. The name and address are taken from the first row,
// so all rows must share the same parking; with an empty list, value(0) gives an empty object and
// the counts are zero. The key is kept for the click handler, which opens the place's page with
// it.
void DepositGroupCard::setGroup(const QString &key, const QList<QJsonObject> &rows)
{
    m_key = key;
    const QJsonObject first = rows.value(0);
    int stored = 0;
    int available = 0;
    int waiting = 0;
    for (const QJsonObject &row : rows) {
        // A trailer still waiting for its cargo is not counted as loaded even though its state is
        // "stored". Of three stored rows with one awaiting loading, two go to the loaded count and
        // one to the waiting count.
        if (field(row, "state") == QLatin1String("stored") && !isTrue(row, "awaiting_loading"))
            ++stored;
        if (depositInSection(row, DepositSection::available))
            ++available;
        if (isTrue(row, "awaiting_loading"))
            ++waiting;
    }
    m_title->setText(depositParkingName(first));
    m_address->setText(field(first, "parking_address"));
    m_counts->setText(quorvane::tr("{0} cargados", stored) + QStringLiteral(" · ")
        + quorvane::tr("{0} vacíos disponibles", available));
    m_waiting->setText(loadingLabel(LoadingText::AwaitingSection) + QStringLiteral(": ") + QString::number(waiting));
    m_waiting->setVisible(waiting > 0);
    // The card has no button text of its own, so assistive tools are given the parking's name
    // here.
    setAccessibleName(m_title->text());
}

QString DepositGroupCard::title() const
{
    return m_title->text();
}

QString DepositGroupCard::countsText() const
{
    return m_address->text() + u'\n' + m_counts->text();
}

// isVisibleTo() asks whether the label would show if the card did. It therefore gives the right
// answer before the page is on screen, where isVisible() would be false; a waiting count of zero
// gives an empty string.
QString DepositGroupCard::waitingText() const
{
    return m_waiting->isVisibleTo(const_cast<DepositGroupCard *>(this)) ? m_waiting->text() : QString();
}

void DepositGroupCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(hasFocus() ? QPen(AppTheme::primary, 1.5) : QPen(QColor(0xE0, 0xE6, 0xED), 1));
    painter.setBrush(underMouse() ? QColor(0xF4, 0xF7, 0xFB) : QColor(Qt::white));
    // The half-pixel inset centres the one-pixel outline on whole pixels. On the full rectangle,
    // half of the stroke would fall outside the widget and be clipped.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
}

// ---- Trailer card --------------------------------------------------------------------------------------------------

DepositRowCard::DepositRowCard(DepositsPage *page, bool loaded, QWidget *parent)
    : QFrame(parent), m_page(page), m_loaded(loaded)
{
    // Whether the card is for a loaded or an empty trailer is fixed here for its whole life: it
    // decides which buttons exist. setRow() later changes only texts, icons and visibility, so a
    // card must keep getting rows of the same load state.
    setObjectName(loaded ? QStringLiteral("depositLoadedCard") : QStringLiteral("depositEmptyCard"));
    setAttribute(Qt::WA_StyledBackground);
    // The rule is bound to the card's object name. Without a selector the border and background
    // would also apply to the labels and buttons inside the card.
    setStyleSheet(
        QStringLiteral("#%1 { background: white; border: 1px solid #E0E6ED; border-radius: 14px; }").arg(objectName()));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(3);
    auto *head = new QHBoxLayout;
    head->addWidget(new ParkingIcon(26), 0, Qt::AlignVCenter);
    m_plate = wrapped(QStringLiteral("depositPlate"));
    QFont big = m_plate->font();
    big.setBold(true);
    big = AppTheme::scaledFont(big, 1.25);
    m_plate->setFont(big);
    head->addWidget(m_plate, 1);
    m_status = wrapped(QStringLiteral("depositStatus"));
    head->addWidget(m_status, 0, Qt::AlignRight | Qt::AlignVCenter);
    column->addLayout(head);
    // Text lines live in two boxes, one above and one below the load estimate, so that each can
    // grow without moving the estimate from its place. A loaded trailer's lines all go into the
    // upper box.
    m_before = new QVBoxLayout;
    m_before->setSpacing(2);
    column->addLayout(m_before);
    m_estimate = new TrailerLoadEstimate;
    column->addWidget(m_estimate);
    m_after = new QVBoxLayout;
    m_after->setSpacing(2);
    column->addLayout(m_after);

    // The page method gets m_row as it is at the moment of the click, not as it was when the
    // button was wired, so a card updated by a later load acts on the new data. The row is passed
    // by value, and the started coroutine goes on by itself after its task is dropped; it does not
    // need the card any more, even if a load removes it meanwhile.
    QPointer<DepositsPage> target(page);
    const auto wire = [this, target](QPushButton *button, QCoro::Task<> (DepositsPage::*action)(QJsonObject)) {
        connect(button, &QPushButton::clicked, this, [this, target, action]() {
            if (target)
                (target.data()->*action)(m_row);
        });
    };
    if (loaded) {
        auto *grid = new QGridLayout;
        grid->setHorizontalSpacing(6);
        grid->setVerticalSpacing(6);
        const QList<QPair<QString, bool>> names { { QStringLiteral("depositEdit"), false },
            { QStringLiteral("depositMove"), false }, { QStringLiteral("depositOpenTrip"), false },
            { QStringLiteral("depositConfirmLoading"), true }, { QStringLiteral("depositAssign"), true },
            { QStringLiteral("depositCorrect"), false } };
        // Three buttons to a row: the fifth name, index 4, lands in row 1, column 1. Cells are
        // fixed, so a hidden button leaves the others in their columns.
        for (int i = 0; i < names.size(); ++i)
            grid->addWidget(makeButton(names[i].first, names[i].second), i / 3, i % 3);
        column->addLayout(grid);
        // The buttons must have been made before this, because button() finds them by name in
        // m_buttons and gives null for a name not yet there.
        wire(button(QStringLiteral("depositEdit")), &DepositsPage::editInventory);
        wire(button(QStringLiteral("depositMove")), &DepositsPage::moveTrailer);
        wire(button(QStringLiteral("depositOpenTrip")), &DepositsPage::openTrip);
        wire(button(QStringLiteral("depositConfirmLoading")), &DepositsPage::confirmLoading);
        wire(button(QStringLiteral("depositAssign")), &DepositsPage::assign);
        wire(button(QStringLiteral("depositCorrect")), &DepositsPage::correction);
        setCursor(Qt::PointingHandCursor);
    } else {
        // An empty trailer's buttons stand one below the other. "depositRemove" leads to the same
        // correction step as a loaded trailer's "depositCorrect"; that step offers an undo for
        // empty trailers.
        for (const QString &name : { QStringLiteral("depositEdit"), QStringLiteral("depositLink"),
                 QStringLiteral("depositMove"), QStringLiteral("depositRemove") })
            column->addWidget(makeButton(name, false));
        wire(button(QStringLiteral("depositEdit")), &DepositsPage::editInventory);
        wire(button(QStringLiteral("depositLink")), &DepositsPage::linkTrailer);
        wire(button(QStringLiteral("depositMove")), &DepositsPage::moveTrailer);
        wire(button(QStringLiteral("depositRemove")), &DepositsPage::correction);
    }
}

// Makes the button and records it under its object name, which is how setRow(), setBusy() and the
// wiring reach it later. The text is left to setRow(), as it depends on the row and the language,
// and the caller must add the button to a layout.
QPushButton *DepositRowCard::makeButton(const QString &objectName, bool filled)
{
    // The card's own actions are outlined; the step that moves the trailer on (confirming its loading, handing it to
    // a driver) is filled in the theme's colour.
    auto *b = filled ? filledButton(new QPushButton, 10) : outlinedButton(new QPushButton);
    b->setObjectName(objectName);
    b->setCursor(Qt::PointingHandCursor);
    b->setMinimumHeight(AppTheme::outlinedButtonMinHeight);
    m_buttons.insert(objectName, b);
    return b;
}

// Gives null for a name that this kind of card does not have. setBusy() relies on that to do
// nothing on empty trailers' cards.
QPushButton *DepositRowCard::button(const QString &objectName) const
{
    return m_buttons.value(objectName);
}

// Gives the label at an index and makes the missing ones up to it. With three labels and index 5,
// three more are appended to the list and the box in the same order, so an index means the same
// label in both.
QLabel *DepositRowCard::lineAt(QVBoxLayout *box, QList<QLabel *> &labels, int index)
{
    while (labels.size() <= index) {
        QLabel *label = wrapped(QStringLiteral("depositLine"));
        labels.append(label);
        box->addWidget(label);
    }
    return labels[index];
}

// Labels are reused from one row to the next and never removed. If eight lines were shown and five
// come now, the first five get new texts and labels 5 to 7 are hidden until a later row needs them
// again.
void DepositRowCard::fillLines(QVBoxLayout *box, QList<QLabel *> &labels, const QList<QPair<QString, QString>> &lines)
{
    for (int i = 0; i < lines.size(); ++i) {
        QLabel *label = lineAt(box, labels, i);
        label->setText(lines[i].first);
        // A style sheet set again is parsed and the label polished again, even when it is the same.
        if (label->styleSheet() != lines[i].second)
            label->setStyleSheet(lines[i].second);
        // isHidden() tells whether the label itself was hidden. isVisible() would also be false
        // while the page is not on screen, and show() would then run needlessly for lines already
        // meant to be shown.
        if (label->isHidden())
            label->show();
    }
    for (int i = int(lines.size()); i < labels.size(); ++i)
        labels[i]->hide();
}

// Only the loading confirmation waits for a running request; the other buttons stay usable. Empty
// trailers have no such button, so nothing happens for them.
void DepositRowCard::setBusy(bool busy)
{
    if (QPushButton *confirm = button(QStringLiteral("depositConfirmLoading")))
        confirm->setEnabled(!busy);
}

// Shows a row in full: the lines are first collected in two lists, above and below the estimate,
// and poured into the reused labels at the end. The row is stored because the buttons and a click
// on the card pass it to the page.
void DepositRowCard::setRow(const QJsonObject &row, bool readOnly, bool busy)
{
    m_row = row;
    m_readOnly = readOnly;
    m_plate->setText(field(row, "trailer_plate"));
    const QString small = QStringLiteral("color: %1; font-size: 11px;").arg(blueGrey);
    const QString blueStyle = QStringLiteral("color: %1;").arg(blue);
    QList<QPair<QString, QString>> before;
    QList<QPair<QString, QString>> after;
    const auto add = [](QList<QPair<QString, QString>> &list, const QString &line, const QString &style = {}) {
        list.append({ line, style });
    };
    if (m_loaded) {
        const bool awaiting = isTrue(row, "awaiting_loading");
        const bool stored = field(row, "state") == QLatin1String("stored");
        // Waiting for loading wins over the state, so a row that is "stored" and awaiting is shown
        // as waiting at the dock. Otherwise "stored" reads as loaded, and a state other than that
        // as being transferred.
        m_status->setText(awaiting ? loadingLabel(LoadingText::AwaitingAtDock)
                                   : (stored ? quorvane::tr("Cargado") : quorvane::tr("En traslado")));
        setSheet(m_status, blueStyle);
        m_status->show();
        if (!field(row, "dock").isEmpty())
            add(before, quorvane::tr("Muelle {0}", field(row, "dock")));
        if (!field(row, "title").isEmpty())
            add(before, field(row, "title"));
        if (row.value(QStringLiteral("parking_presence")).isObject())
            add(before, answerText(row.value(QStringLiteral("parking_presence"))), blueStyle);
        if (present(row, QStringLiteral("trip_reference")))
            add(before, quorvane::tr("Viaje {0}", field(row, "trip_reference")));
        if (present(row, QStringLiteral("loading_company")))
            add(before, quorvane::tr("Carga") + QStringLiteral(" · ") + field(row, "loading_company"));
        if (present(row, QStringLiteral("unloading_company")))
            add(before, quorvane::tr("Descarga") + QStringLiteral(" · ") + field(row, "unloading_company"));
        if (present(row, QStringLiteral("loading_at")))
            add(before, quorvane::tr("Carga") + QStringLiteral(" · ") + depositTime(row.value("loading_at")));
        if (present(row, QStringLiteral("unloading_at")))
            add(before, quorvane::tr("Descarga") + QStringLiteral(" · ") + depositTime(row.value("unloading_at")));
        if (!field(row, "trip_origin").isEmpty())
            add(before, field(row, "trip_origin"));
        if (!field(row, "trip_destination").isEmpty())
            add(before, field(row, "trip_destination"));
        add(before, quorvane::tr("En {0}", field(row, "parking_name")));
        if (present(row, QStringLiteral("assigned_member_id"))) {
            const QString name = present(row, QStringLiteral("assigned_driver_name"))
                ? field(row, "assigned_driver_name")
                : quorvane::tr("Conductor");
            add(before, quorvane::tr("Asignado a: {0} · pendiente de recogida", name), blueStyle);
        }
        add(before, depositStoredLabel(row), small);
        add(before, field(row, "reason"));
        // The load estimate is for empty trailers only. On a loaded card it gets an empty record
        // and is hidden.
        m_estimate->setRecord(QJsonObject {});
        m_estimate->hide();

        const bool assigned = present(row, QStringLiteral("assigned_member_id"));
        button(QStringLiteral("depositEdit"))->setText(quorvane::tr("Editar datos"));
        button(QStringLiteral("depositMove"))->setText(quorvane::tr("Mover remolque"));
        button(QStringLiteral("depositOpenTrip"))->setText(quorvane::tr("Ver viaje"));
        button(QStringLiteral("depositConfirmLoading"))->setText(loadingLabel(LoadingText::ConfirmLoading));
        button(QStringLiteral("depositAssign"))
            ->setText(assigned ? quorvane::tr("Cambiar conductor") : quorvane::tr("Asignar remolque y viaje"));
        button(QStringLiteral("depositCorrect"))->setText(quorvane::tr("Corregir inventario"));
        // First all buttons follow the read-only flag, then the two that also depend on the state
        // are narrowed down. In the reverse order this loop would show them again.
        for (QPushButton *b : std::as_const(m_buttons))
            b->setVisible(!readOnly);
        button(QStringLiteral("depositConfirmLoading"))->setVisible(!readOnly && awaiting);
        button(QStringLiteral("depositConfirmLoading"))->setEnabled(!busy);
        // Confirming and assigning exclude each other: a trailer awaiting loading can only be
        // confirmed, and a stored one not awaiting it can be assigned. A loaded trailer in
        // transfer shows neither.
        button(QStringLiteral("depositAssign"))->setVisible(!readOnly && stored && !awaiting);
    } else {
        const bool available = field(row, "state") == QLatin1String("available");
        const bool estimated = row.value(QStringLiteral("load_estimate")).isObject();
        m_status->setText(available ? quorvane::tr("Vacío") : quorvane::tr("En traslado"));
        setSheet(m_status, QStringLiteral("color: %1;").arg(available ? green : blue));
        // With an estimate, the plain "Vacío" would claim more than is known. The status is
        // hidden, and a line with the last confirmed state stands in for it.
        m_status->setVisible(!estimated);
        if (!field(row, "dock").isEmpty())
            add(before, quorvane::tr("Muelle {0}", field(row, "dock")));
        if (estimated)
            add(before, quorvane::tr("Último estado confirmado: vacío"), small);
        m_estimate->setRecord(row);
        if (!field(row, "title").isEmpty())
            add(after, field(row, "title"));
        if (!field(row, "description").isEmpty())
            add(after, field(row, "description"));
        // Without an estimate, the parking presence answer says where things stand; if there is
        // none either, a fixed sentence follows from the state.
        if (!estimated) {
            if (row.value(QStringLiteral("parking_presence")).isObject())
                add(after, answerText(row.value(QStringLiteral("parking_presence"))), blueStyle);
            else
                add(after, available ? quorvane::tr("Disponible · sin mercancía") : quorvane::tr("En traslado"));
        }
        add(after, quorvane::tr("Registrado: {0}", depositTime(row.value(QStringLiteral("created_at")))), small);
        if (!field(row, "reason").isEmpty())
            add(after, field(row, "reason"));

        const bool coupled = present(row, QStringLiteral("coupled_member_id"));
        button(QStringLiteral("depositEdit"))->setText(quorvane::tr("Editar datos"));
        button(QStringLiteral("depositLink"))
            ->setText(coupled ? quorvane::tr("Dejar remolque en este parking") : quorvane::tr("Vincular a conductor"));
        const QString linkIcon = coupled ? QStringLiteral("link_off") : QStringLiteral("link");
        // The icon is replaced only when the trailer's coupling changes. The name of the one in
        // use is kept as a property on the button, so a row that changes in other fields leaves
        // the icon alone.
        if (button(QStringLiteral("depositLink"))->property("iconName").toString() != linkIcon) {
            button(QStringLiteral("depositLink"))->setIcon(themedIcon(linkIcon, AppTheme::primary));
            button(QStringLiteral("depositLink"))->setProperty("iconName", linkIcon);
        }
        button(QStringLiteral("depositMove"))->setText(quorvane::tr("Mover remolque"));
        button(QStringLiteral("depositRemove"))->setText(quorvane::tr("Retirar de disponibles"));
        button(QStringLiteral("depositEdit"))->setVisible(!readOnly);
        button(QStringLiteral("depositLink"))->setVisible(!readOnly);
        // An empty trailer can be moved from its card only when a move incident exists, so from
        // here moveTrailer() takes its incident branch. The stock move is reached from loaded
        // cards.
        button(QStringLiteral("depositMove"))
            ->setVisible(!readOnly && present(row, QStringLiteral("move_incident_id")));
        // Only a trailer that is available can be withdrawn. One in transfer keeps its card but
        // not this button.
        button(QStringLiteral("depositRemove"))->setVisible(!readOnly && available);
    }
    fillLines(m_before, m_beforeLines, before);
    fillLines(m_after, m_afterLines, after);
}

// The text as the card shows it, or an empty string when the status is hidden because an estimate
// takes its place.
QString DepositRowCard::status() const
{
    return m_status->isVisibleTo(const_cast<DepositRowCard *>(this)) ? m_status->text() : QString();
}

// The visible texts in the order they stand on the card: upper lines, estimate, lower lines.
// Labels left over from a longer row are hidden and therefore skipped.
QStringList DepositRowCard::lines() const
{
    QStringList out;
    for (const QList<QLabel *> *labels : { &m_beforeLines, &m_afterLines }) {
        for (QLabel *label : *labels)
            if (label->isVisibleTo(const_cast<DepositRowCard *>(this)))
                out << label->text();
        // The estimate is inserted after the upper list and before the lower one is walked, which
        // matches its place in the layout.
        if (labels == &m_beforeLines)
            out << m_estimate->texts();
    }
    return out;
}

// The card is a frame and not a button, so it recognises a click itself. A press on the card that
// is released outside it does nothing, and the buttons inside keep their own mouse events, so
// using one does not open the trip as well.
void DepositRowCard::mouseReleaseEvent(QMouseEvent *event)
{
    QFrame::mouseReleaseEvent(event);
    // A loaded trailer's card opens its trip, as "Ver viaje" does.
    if (m_loaded && !m_readOnly && event->button() == Qt::LeftButton && rect().contains(event->pos()) && m_page)
        m_page->openTrip(m_row);
}

// ---- Page ----------------------------------------------------------------------------------------------------------

DepositsPage::DepositsPage(bool readOnly, QuorvaneApi *api, OpenTrip onOpenTrip, std::optional<QString> parkingKey,
    std::optional<QString> title, QWidget *parent)
    : QWidget(parent),
      m_readOnly(readOnly),
      m_api(api),
      m_onOpenTrip(std::move(onOpenTrip)),
      m_parkingKey(std::move(parkingKey)),
      m_title(std::move(title))
{
    // Whether a parking key was given decides the page's shape for good: with one it lists that
    // place's trailers, without one it lists the places. The object name tells the two apart.
    setObjectName(m_parkingKey ? QStringLiteral("depositPlacePage") : QStringLiteral("depositsPage"));
    // Must come before the translation hook, the refresh key and the first load, because
    // retranslate() and render() use the widgets without checking most of them for null.
    build();
    keepTranslated(this, [this]() {
        retranslate();
        render();
    });
    addRefreshKey(this, [this]() { load(); });

    // A tick while a load or a loading confirmation runs does nothing: the running request brings the data.
    m_poller = new ForegroundPoller(
        10000, [this]() { return !m_busy && current(); }, [this]() { load(); }, [this]() { load(); }, this);
    m_poller->start();
    // A task starts running when it is called, so load() already renders the waiting state and
    // goes on to its first wait before the constructor returns. The rights are asked for
    // separately and do not hold back the list.
    load();
    loadRights();
}

// The poller's callbacks use this page directly, so it is stopped before the page's members are
// destroyed.
DepositsPage::~DepositsPage()
{
    if (m_poller)
        m_poller->dispose();
}

bool DepositsPage::matches(const QJsonObject &row, const QString &section)
{
    return depositInSection(row, section);
}

// Tells whether the page is the one in front, which is a condition for the ten-second poll. A page
// outside a navigator goes by its own visibility instead.
bool DepositsPage::current() const
{
    const Navigator *navigator = Navigator::of(const_cast<DepositsPage *>(this));
    return navigator ? navigator->isCurrent(this) : isVisible();
}

// A title given by the opener, such as a parking's name, is shown as it is. Only the default title
// is translated.
QString DepositsPage::title() const
{
    return m_title ? *m_title : quorvane::tr("Depósitos y parkings");
}

// Makes the widgets once; retranslate() and render() fill them. The address, section chips and
// assigned note exist only on a place's page, the heading and hint only on the list of places, so
// the members of the other shape stay null and must be tested before use.
void DepositsPage::build()
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(12, 12, 12, 12);
    outer->setSpacing(8);

    const PageBar bar = makePageBar(
        this, QStringLiteral("deposits"), [this]() { load(); }, PageBack::Labelled);
    m_titleLabel = bar.title;
    m_titleLabel->setObjectName(QStringLiteral("depositsTitle"));
    m_titleLabel->setWordWrap(true);
    m_titleLabel->setTextFormat(Qt::PlainText);
    m_refresh = bar.reload;
    outer->addWidget(bar.widget);

    m_addRow = new QWidget;
    auto *adds = new QHBoxLayout(m_addRow);
    adds->setContentsMargins(0, 0, 0, 0);
    // The two ways to register a trailer are the page's calls to action, both with the parking glyph.
    const QIcon parking = themedIcon(QStringLiteral("local_parking"), Qt::white);
    m_addEmpty = new GradientButton(
        QStringLiteral("Añadir remolque vacío"), [this]() { addEmpty(false); }, parking, true);
    m_addEmpty->setObjectName(QStringLiteral("depositsAddEmpty"));
    m_addLoaded = new GradientButton(
        QStringLiteral("Añadir remolque cargado"), [this]() { addEmpty(true); }, parking, true);
    m_addLoaded->setObjectName(QStringLiteral("depositsAddLoaded"));
    adds->addWidget(m_addEmpty, 1);
    adds->addWidget(m_addLoaded, 1);
    m_addParking = outlinedButton(new QPushButton);
    m_addParking->setObjectName(QStringLiteral("depositsAddParking"));
    m_addParking->setIcon(themedIcon(QStringLiteral("add_location"), AppTheme::primary));
    m_addParking->setCursor(Qt::PointingHandCursor);
    connect(m_addParking, &QPushButton::clicked, this, [this]() { addParking(); });
    adds->addWidget(m_addParking, 1);
    outer->addWidget(m_addRow);

    m_progress = new QProgressBar;
    m_progress->setObjectName(QStringLiteral("depositsProgress"));
    // An empty range makes the bar show endless motion instead of a percentage, as a request's
    // progress is not known.
    m_progress->setRange(0, 0);
    m_progress->setMaximumHeight(4);
    m_progress->setTextVisible(false);
    outer->addWidget(m_progress);
    m_errorLabel = wrapped(QStringLiteral("depositsError"));
    m_errorLabel->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::error.name()));
    outer->addWidget(m_errorLabel);

    m_scroll = new QScrollArea;
    m_scroll->setObjectName(QStringLiteral("depositsScroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    if (m_parkingKey) {
        m_address = wrapped(QStringLiteral("depositsAddress"));
        m_address->setStyleSheet(QStringLiteral("color: %1; text-decoration: underline;").arg(blue));
        m_addressBox = new QWidget;
        auto *addressRow = new QVBoxLayout(m_addressBox);
        addressRow->setContentsMargins(0, 0, 0, 0);
        addressRow->addWidget(m_address);
        column->addWidget(m_addressBox);
        m_chipRow = new QWidget;
        auto *chips = new QGridLayout(m_chipRow);
        chips->setContentsMargins(0, 0, 0, 0);
        chips->setSpacing(6);
        const QStringList sections = DepositSection::order();
        for (int i = 0; i < sections.size(); ++i) {
            const QString section = sections[i];
            auto *chip = chipButton(new QPushButton);
            chip->setObjectName(QStringLiteral("depositChip-") + section);
            chip->setCursor(Qt::PointingHandCursor);
            // The section is captured by value, so each chip keeps its own name after the loop has
            // moved on.
            connect(chip, &QPushButton::clicked, this, [this, section]() { setFilter(section); });
            chips->addWidget(chip, i / 3, i % 3);
            m_chips.insert(section, chip);
        }
        column->addWidget(m_chipRow);
        m_assignedNote = wrapped(QStringLiteral("depositsAssignedNote"));
        m_assignedNote->setStyleSheet(QStringLiteral("color: %1;").arg(blueGrey));
        column->addWidget(m_assignedNote);
    }
    m_search = new QLineEdit;
    m_search->setObjectName(QStringLiteral("depositsSearch"));
    m_search->setClearButtonEnabled(true);
    addSearchIcon(m_search);
    // Searching works on the rows already held and sends nothing. The query is part of the state
    // that render() compares, so each change of text gets past its early return.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &t) {
        m_query = t;
        render();
    });
    column->addWidget(m_search);
    if (!m_parkingKey) {
        m_heading = wrapped(QStringLiteral("depositsHeading"));
        QFont bold = m_heading->font();
        bold.setBold(true);
        m_heading->setFont(bold);
        m_hint = wrapped(QStringLiteral("depositsHint"));
        m_hint->setStyleSheet(QStringLiteral("color: %1;").arg(blueGrey));
        column->addWidget(m_heading);
        column->addWidget(m_hint);
    }
    m_empty = wrapped(QStringLiteral("depositsEmpty"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setStyleSheet(QStringLiteral("background: white; border: 1px solid #E0E6ED; border-radius: 14px; "
                                          "padding: 16px;"));
    column->addWidget(m_empty);
    // A column that lays its cards out once per change and measures only the cards that changed.
    m_column = new KeyedCardColumn;
    m_column->setObjectName(QStringLiteral("depositCards"));
    m_column->layout()->setSpacing(8);
    column->addWidget(m_column);
    column->addStretch(1);
    m_scroll->setWidget(content);
    outer->addWidget(m_scroll, 1);
    // A long list makes its cards as they come near the view: the first screenfuls, then more while scrolling down.
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        // More cards are made once less than 800 pixels remain below the view. With a maximum of
        // 3000 and the bar at 2300, 700 remain, so the limit rises by 16; when the limit has
        // reached the number of matching cards, scrolling does nothing more.
        if (m_builtCards < m_shownCards && m_scroll->verticalScrollBar()->maximum() - value < 800) {
            m_builtCards += 16;
            // Neither the rows nor the compared state change when the limit grows. Without
            // clearing this flag, render() would return early and the additional cards would not
            // appear.
            m_rendered = false;
            render();
        }
    });
}

// Sets the fixed texts in the current language. The chips and cards also carry translated text,
// but they are refreshed by render(), which runs right after this when the language changes.
void DepositsPage::retranslate()
{
    m_titleLabel->setText(title());
    m_addParking->setText(quorvane::tr("Añadir parking en el mapa"));
    setSearchHint(m_search, quorvane::tr("Matrícula, viaje o conductor"));
    if (m_heading) {
        m_heading->setText(quorvane::tr("Remolques por depósito"));
        m_hint->setText(quorvane::tr("Elige el parking para consultar y asignar los transportes pendientes."));
    }
    if (m_assignedNote)
        m_assignedNote->setText(
            quorvane::tr("Siguen físicamente en el parking hasta que el conductor confirme la recogida."));
}

// Counts over all rows held, not over those that match the search, so the numbers on the chips do
// not move while the user types.
QString DepositsPage::chipLabel(const QString &section) const
{
    int count = 0;
    for (const QJsonObject &row : m_rows)
        if (matches(row, section))
            ++count;
    if (section == DepositSection::waiting)
        return loadingLabel(LoadingText::AwaitingSection) + QStringLiteral(" (") + QString::number(count) + u')';
    // The table is made once for the whole run and therefore holds the untranslated texts. The
    // translation happens at each call, so a change of language takes effect.
    static const QHash<QString, QString> keys { { DepositSection::all, QStringLiteral("Todos ({0})") },
        { DepositSection::available, QStringLiteral("Disponibles · vacíos ({0})") },
        { DepositSection::loaded, QStringLiteral("Cargados ({0})") },
        { DepositSection::assigned, QStringLiteral("Asignados ({0})") },
        { DepositSection::incoming, QStringLiteral("En traslado ({0})") } };
    return quorvane::tr(keys.value(section), count);
}

// An unknown section is ignored and the former one stays. The filter only selects rows on a
// place's page; the list of places shows all sections together.
void DepositsPage::setFilter(const QString &section)
{
    if (!DepositSection::order().contains(section))
        return;
    m_filter = section;
    render();
}

// Brings the widgets in line with the page's fields. The buttons, progress bar and error are cheap
// and set each time; the cards are only gone through when something they depend on has changed.
void DepositsPage::render()
{
    m_addRow->setVisible(!m_readOnly);
    m_addParking->setVisible(m_canEditPins);
    m_progress->setVisible(m_loading);
    m_errorLabel->setText(m_error.isEmpty() ? QString() : UiStrings::serverError(m_error));
    m_errorLabel->setVisible(!m_error.isEmpty());
    // The every-10-s answer is mostly the same as the last one: the cards are left alone then.
    // Only a place's trailer cards show the busy state (their actions wait); the places' cards do not.
    // A load starts and ends busy: when nothing else changed, only the cards' waiting actions follow it.
    const bool busyShown = m_parkingKey && m_busy;
    // Gathers what the cards and the empty note depend on besides the rows. The error enters only
    // as present or not, because its text has already been set above. Anything new that changes
    // what the cards show must be added here, or render() will skip it.
    const QString state = QStringList { m_filter, m_query, QString::number(int(m_loading)),
        QString::number(int(m_readOnly)), QString::number(int(m_error.isEmpty())), UiStrings::currentLanguage }
                              .join(QLatin1Char('\n'));
    if (m_rendered && state == m_renderedState && m_rows == m_renderedRows) {
        if (busyShown != m_renderedBusy) {
            m_renderedBusy = busyShown;
            for (DepositRowCard *card : std::as_const(m_rowCards))
                card->setBusy(busyShown);
        }
        return;
    }
    m_rendered = true;
    m_renderedState = state;
    m_renderedRows = m_rows;
    m_renderedBusy = busyShown;
    if (m_parkingKey)
        renderRows();
    else
        renderGroups();
}

// Gathers the matching rows by parking and shows one card for each. The search works on single
// rows, so a card counts only the trailers that match: a place with five trailers, two of them
// matching, is shown with those two.
void DepositsPage::renderGroups()
{
    QStringList order;
    QHash<QString, QList<QJsonObject>> groups;
    for (const QJsonObject &row : m_rows) {
        if (!depositMatches(row, m_query))
            continue;
        const QString key = depositParkingKey(row);
        // A QHash has no fixed order, so the order of first appearance is kept in a separate list.
        // Rows of places A, B, A give the cards A and B, with two rows and one.
        if (!groups.contains(key))
            order << key;
        groups[key].append(row);
    }
    QList<KeyedCardColumn::Entry> entries;
    for (int position = 0; position < order.size() && position < m_builtCards; ++position) {
        const QString key = order[position];
        const QList<QJsonObject> rows = groups.value(key);
        // Holds the complete rows and the language, so a change in any field of any trailer of the
        // place makes the signature differ from the last one.
        QJsonArray signature;
        for (const QJsonObject &row : rows)
            signature.append(row);
        signature.append(UiStrings::currentLanguage);
        KeyedCardColumn::Entry entry;
        entry.key = QStringLiteral("depositGroup-") + key;
        entry.signature = signature;
        entry.build = [this, key, rows]() -> QWidget * {
            auto *card = new DepositGroupCard;
            // Remembered by key so that the card can be found again; the loop after sync() takes
            // out those the column has dropped.
            m_groupCards.insert(key, card);
            QPointer<DepositsPage> self(this);
            connect(card, &DepositGroupCard::clicked, this, [self, card]() {
                if (!self)
                    return;
                // The coroutine lambda captures nothing and takes what it needs as parameters.
                // Parameters are copied into the coroutine and live until it ends, while captures
                // would be gone with the temporary lambda at its first wait. The card's key and
                // title are read at the click, and the page loads again when the opened one
                // closes.
                [](QPointer<DepositsPage> self, QString key, QString title) -> QCoro::Task<> {
                    QCoro::Task<> opened
                        = pushDepositsPage(self.data(), self->m_api, self->m_onOpenTrip, self->m_readOnly, key, title);
                    co_await std::move(opened);
                    if (self)
                        self->load();
                }(self, card->key(), card->title());
            });
            card->setGroup(key, rows);
            return card;
        };
        // Gives the new rows to the existing card, so its widgets are kept. The result tells
        // whether the content was a card of this kind.
        entry.update = [key, rows](QWidget *content) {
            auto *card = qobject_cast<DepositGroupCard *>(content);
            if (card)
                card->setGroup(key, rows);
            return card != nullptr;
        };
        entries.append(std::move(entry));
    }
    // The number of places that match, not of cards made. The scroll handler compares it with
    // m_builtCards to know whether more are to come.
    m_shownCards = int(order.size());
    m_column->sync(entries);
    // The map does not own the cards. Entries the column no longer holds must go, or a later
    // lookup would find a pointer to a deleted card.
    for (auto it = m_groupCards.begin(); it != m_groupCards.end();) {
        if (!m_column->card(QStringLiteral("depositGroup-") + it.key()))
            it = m_groupCards.erase(it);
        else
            ++it;
    }
    m_empty->setText(quorvane::tr("No hay remolques en depósito o en traslado."));
    // No places is only stated as a fact after an answer without error. During the first load or
    // after a failure, an empty list says nothing yet.
    m_empty->setVisible(!m_loading && order.isEmpty() && m_error.isEmpty());
}

// Shows one place: its address, the chips with their counts, and a card for each trailer that fits
// both the chosen section and the search.
void DepositsPage::renderRows()
{
    // runLoad() keeps only rows of this parking, so the first one can speak for all. It is taken
    // before filtering, so the address stays when a section is empty.
    const QString address = m_rows.isEmpty() ? QString() : field(m_rows.first(), "parking_address");
    if (m_addressBox) {
        // The link keeps its widget; only a new address makes a new one.
        auto *link = m_addressBox->findChild<StopAddressLink *>();
        if (!link || link->address() != address) {
            delete link;
            auto *label = wrapped(QStringLiteral("depositsAddress"));
            label->setStyleSheet(QStringLiteral("color: %1; text-decoration: underline;").arg(blue));
            label->setText(address);
            link = new StopAddressLink(address, label);
            m_addressBox->layout()->addWidget(link);
        }
        m_address->hide();
        m_addressBox->setVisible(!m_rows.isEmpty());
    }
    for (auto it = m_chips.cbegin(); it != m_chips.cend(); ++it) {
        it.value()->setText(chipLabel(it.key()));
        it.value()->setChecked(it.key() == m_filter);
    }
    m_assignedNote->setVisible(m_filter == DepositSection::assigned);

    QList<QJsonObject> shown;
    for (const QJsonObject &row : m_rows)
        if (matches(row, m_filter) && depositMatches(row, m_query))
            shown.append(row);
    QSet<QString> keep;
    QList<KeyedCardColumn::Entry> entries;
    const bool readOnly = m_readOnly;
    const bool busy = m_busy;
    for (const QJsonObject &row : std::as_const(shown)) {
        const QString key = cardKey(row);
        // Two entries must not share a key. If the answer has the same id and load state twice,
        // the first row is shown and the later one skipped.
        if (keep.contains(key))
            continue;
        keep.insert(key);
        // Rows past the limit are still counted in keep but get no card. With 40 matching rows and
        // a limit of 16, 16 entries are made and m_shownCards becomes 40, which tells the scroll
        // handler that more can follow.
        if (int(keep.size()) > m_builtCards)
            continue;
        KeyedCardColumn::Entry entry;
        entry.key = QStringLiteral("depositRow-") + key;
        // The busy flag is part of the signature so that an entry built while a request runs
        // differs from one built after it. The update below then tells such a change from a change
        // of the row.
        entry.signature = QJsonArray { row, readOnly, busy, UiStrings::currentLanguage };
        entry.build = [this, key, row, readOnly, busy]() -> QWidget * {
            // The shape comes from the same test as the suffix of the key, so a card found again
            // under its key has the buttons that the new row needs.
            auto *card = new DepositRowCard(this, loadedRow(row));
            m_rowCards.insert(key, card);
            card->setRow(row, readOnly, busy);
            return card;
        };
        entry.update = [row, readOnly, busy](QWidget *content) {
            auto *card = qobject_cast<DepositRowCard *>(content);
            // When only the busy flag differs, the confirm button is switched and the texts,
            // styles and icons are left untouched.
            if (card && card->row() == row && card->readOnly() == readOnly)
                card->setBusy(busy);
            else if (card)
                card->setRow(row, readOnly, busy);
            return card != nullptr;
        };
        entries.append(std::move(entry));
    }
    m_shownCards = int(keep.size());
    m_column->sync(entries);
    // Removes the cards that sync() dropped. render() also walks this map to switch the busy
    // state, so it must not keep pointers to deleted cards.
    for (auto it = m_rowCards.begin(); it != m_rowCards.end();) {
        if (!m_column->card(QStringLiteral("depositRow-") + it.key()))
            it = m_rowCards.erase(it);
        else
            ++it;
    }
    m_empty->setText(quorvane::tr("No hay remolques en esta sección."));
    m_empty->setVisible(!m_loading && shown.isEmpty());
}

// What the column shows, from top to bottom: parking keys on the list of places, trailer ids on a
// place's page. The prefixes that keep the two kinds apart are cut off first;
// "depositRow-17|loaded" leads to the card "17|loaded" and gives "17".
QStringList DepositsPage::shownKeys() const
{
    QStringList keys;
    const QString groupPrefix = QStringLiteral("depositGroup-");
    const QString rowPrefix = QStringLiteral("depositRow-");
    for (const QString &key : m_column->keys()) {
        if (key.startsWith(groupPrefix))
            keys << key.mid(groupPrefix.size());
        else if (const DepositRowCard *card = m_rowCards.value(key.mid(rowPrefix.size())))
            keys << rowId(card->row());
    }
    return keys;
}

// The caller knows only the id, so both load states are tried, loaded first. Gives null when the
// trailer has no card, which includes one that matches but lies past the built limit.
DepositRowCard *DepositsPage::rowCard(const QString &id) const
{
    if (DepositRowCard *card = m_rowCards.value(id + QStringLiteral("|loaded")))
        return card;
    return m_rowCards.value(id + QStringLiteral("|empty"));
}

// ---- Loading -------------------------------------------------------------------------------------------------------

QCoro::Task<> DepositsPage::load()
{
    // Any number of calls during a running request lead to one more load, not to one each. Such a
    // call ends at once, so a caller that awaits it cannot count on new rows being there.
    if (m_busy) {
        // Remembered: it runs when the running request ends.
        m_reloadPending = true;
        co_return;
    }
    // From here on the work goes through a guarded pointer, because the page can be deleted while
    // the answer is awaited.
    co_await runLoad(QPointer<DepositsPage>(this));
}

// Sends the request, replaces the rows and renders, and repeats while a reload was asked for in
// the meantime. m_busy is set from before the request until its answer is handled, which keeps a
// second load or a loading confirmation from starting.
QCoro::Task<> DepositsPage::runLoad(QPointer<DepositsPage> self)
{
    while (self && !self->m_busy) {
        // Cleared before the request goes out and not after it. A call that comes during the wait
        // sets it again, and the check at the end of the loop then sees it.
        self->m_reloadPending = false;
        self->m_busy = true;
        self->render();
        QPointer<QuorvaneApi> api = self->m_api;
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("directory"), QStringLiteral("true"));
        query.addQueryItem(QStringLiteral("include_assigned"), QStringLiteral("true"));
        // Copied, since it is needed again after the wait to sort the answer.
        const std::optional<QString> key = self->m_parkingKey;
        if (key)
            query.addQueryItem(QStringLiteral("parking_key"), ApiPath::query(*key));
        const QString path = QStringLiteral("/deposits?") + query.toString(QUrl::FullyEncoded);
        try {
            if (!api)
                throw QuorvaneApiException(quorvane::tr("Vuelve a iniciar sesión."));
            QCoro::Task<QJsonArray> request = api->getList(path);
            const QJsonArray answer = co_await std::move(request);
            // Nothing of the page may be touched after a wait before this test. If the page is
            // gone, the answer is dropped.
            if (!self)
                co_return;
            QList<QJsonObject> rows;
            for (const QJsonValue &value : answer) {
                if (!value.isObject())
                    continue;
                const QJsonObject row = value.toObject();
                // A row belongs to the page if either its parking key or its pin id equals the key
                // the page was opened with. On the list of places there is no key, and all rows
                // are kept.
                if (key && depositParkingKey(row) != *key
                    && jsonText(row.value(QStringLiteral("parking_pin_id"))) != *key)
                    continue;
                rows.append(row);
            }
            // The same answer keeps the rows held (and shared with the last render), so that telling it is
            // unchanged again costs nothing.
            if (rows != self->m_rows)
                self->m_rows = rows;
            self->m_error.clear();
        } catch (const std::exception &error) {
            if (!self)
                co_return;
            // The rows held are not cleared, so after a failed load the last good list stays on
            // screen with the error above it.
            self->m_error = failureText(error);
        }
        self->m_busy = false;
        // Set to false by the first load that ends, well or badly, and not set again by later
        // ones. The progress bar therefore belongs to the first load, and the regular polls run
        // without it.
        self->m_loading = false;
        ++self->m_loadsFinished;
        self->render();
        // Without a pending call the loop ends here; otherwise it goes round once more with fresh
        // data.
        if (!self->m_reloadPending)
            break;
    }
}

// Asks whether the user may edit pins, which decides if the button for adding a parking is shown.
// A failed request, a missing api or a value other than true all count as no.
QCoro::Task<> DepositsPage::loadRights()
{
    QPointer<DepositsPage> self(this);
    QPointer<QuorvaneApi> api = m_api;
    bool allowed = false;
    try {
        if (api) {
            QCoro::Task<QJsonObject> request = api->get(QStringLiteral("/me"));
            const QJsonObject me = co_await std::move(request);
            allowed = me.value(QStringLiteral("can_edit_pins")) == QJsonValue(true);
        }
    } catch (const std::exception &) {
        allowed = false;
    }
    if (!self)
        co_return;
    self->m_canEditPins = allowed;
    self->render();
}

// ---- Actions -------------------------------------------------------------------------------------------------------

QCoro::Task<> DepositsPage::addEmpty(bool loaded)
{
    if (m_readOnly)
        co_return;
    QPointer<DepositsPage> self(this);
    // On a place's page the form is filled in from the first trailer there. When the place has no
    // rows, the page's title serves as the name and its key as the pin id, and the address stays
    // empty; on the list of places everything starts blank.
    const std::optional<QJsonObject> preset
        = (m_parkingKey && !m_rows.isEmpty()) ? std::optional<QJsonObject>(m_rows.first()) : std::nullopt;
    const QString name = preset && present(*preset, QStringLiteral("parking_name")) ? field(*preset, "parking_name")
                                                                                    : m_title.value_or(QString());
    const QString address = preset ? field(*preset, "parking_address") : QString();
    const QString pinId = preset && present(*preset, QStringLiteral("parking_pin_id"))
        ? field(*preset, "parking_pin_id")
        : m_parkingKey.value_or(QString());
    const bool atDock = m_parkingKey && m_parkingKey->startsWith(QLatin1String("dock:"));
    QCoro::Task<QVariant> form
        = Navigator::pushOver(this, new EmptyTrailerForm(m_api, loaded, atDock, std::nullopt, name, address, pinId));
    const QVariant result = co_await std::move(form);
    // Only an explicit true means that something was saved. Closing the form in another way gives
    // a different result and leaves the list and section alone.
    if (!self || result != QVariant(true))
        co_return;
    // Set directly instead of through setFilter(), since the load that follows renders anyway. The
    // new trailer's section is then the one in view.
    self->m_filter = loaded ? DepositSection::loaded : DepositSection::available;
    co_await self->load();
}

QCoro::Task<> DepositsPage::addParking()
{
    if (!m_canEditPins || m_readOnly)
        co_return;
    QPointer<DepositsPage> self(this);
    QPointer<QuorvaneApi> api = m_api;
    try {
        if (!api)
            co_return;
        // The right is asked for again, because the answer from when the page opened may be out of
        // date. If it has been withdrawn, the button disappears and no position is asked for.
        QCoro::Task<QJsonObject> rights = api->get(QStringLiteral("/me"));
        const QJsonObject me = co_await std::move(rights);
        if (!self)
            co_return;
        if (me.value(QStringLiteral("can_edit_pins")) != QJsonValue(true)) {
            self->m_canEditPins = false;
            self->render();
            co_return;
        }
        // The parking's position first, then its own dialog; however the dialog closes, the page reloads.
        auto address = std::make_shared<QString>();
        PinPositionPage::Options where;
        where.initialPosition = LatLng { 40.4168, -3.7038 };
        where.api = api;
        where.returnOnTap = true;
        where.parkingMode = true;
        where.onAddressChanged = [address](QString text) { *address = text; };
        QCoro::Task<QVariant> position = Navigator::pushOver(self.data(), new PinPositionPage(std::move(where)));
        const QVariant point = co_await std::move(position);
        // Leaving the position page without choosing a point gives no LatLng, and the dialog is
        // not opened.
        if (!self || !api || !point.canConvert<LatLng>() || !point.isValid())
            co_return;
        WarehousePinDialog::Options dialog;
        dialog.api = api;
        dialog.canEditPins = true;
        dialog.kind = QStringLiteral("parking");
        dialog.position = point.value<LatLng>();
        // The position page wrote the address into the shared string while it was open. If it
        // reported none, the dialog starts with an empty one.
        dialog.initialAddress = *address;
        QCoro::Task<QVariant> saving = Navigator::pushOver(self.data(), new WarehousePinDialog(std::move(dialog)));
        co_await std::move(saving);
        if (!self)
            co_return;
        co_await self->load();
    } catch (const std::exception &error) {
        if (self) {
            self->m_error = failureText(error);
            self->render();
        }
    }
}

// Changes who has the empty trailer coupled, in one of three ways. A coupled trailer is uncoupled
// at once; otherwise a driver is chosen, and then either the trip planner opens, for a trailer at
// a dock, or the coupling is confirmed and posted.
QCoro::Task<> DepositsPage::linkTrailer(QJsonObject row)
{
    if (m_readOnly)
        co_return;
    QPointer<DepositsPage> self(this);
    QPointer<QuorvaneApi> api = m_api;
    if (!api)
        co_return;
    const QString id = ApiPath::segment(rowId(row));
    try {
        // The same button serves both directions, as the card's label says. This branch asks
        // nothing further and does not need the member list.
        if (present(row, QStringLiteral("coupled_member_id"))) {
            QCoro::Task<QJsonObject> uncouple
                = api->post(QStringLiteral("/empty-trailers/%1/uncouple").arg(id), QJsonObject {});
            co_await std::move(uncouple);
            if (self)
                co_await self->load();
            co_return;
        }
        QCoro::Task<QJsonArray> listing = api->getList(QStringLiteral("/members"));
        const QJsonArray members = co_await std::move(listing);
        if (!self)
            co_return;
        auto *sheet = new QWidget;
        sheet->setObjectName(QStringLiteral("depositCoupleSheet"));
        auto *column = new QVBoxLayout(sheet);
        auto *handle = new QFrame;
        handle->setFixedSize(40, 4);
        handle->setStyleSheet(QStringLiteral("background: #B0BEC5; border-radius: 2px;"));
        column->addWidget(handle, 0, Qt::AlignHCenter);
        auto *heading = wrapped();
        heading->setText(quorvane::tr("¿Quién lleva este remolque?"));
        QFont bold = heading->font();
        bold.setBold(true);
        heading->setFont(bold);
        column->addWidget(heading);
        auto *hint = wrapped();
        hint->setText(!field(row, "dock").isEmpty()
                ? quorvane::tr("Completa el viaje para asignar este remolque de muelle.")
                : quorvane::tr("Selecciona solo al conductor que lo tiene enganchado."));
        column->addWidget(hint);
        QHash<QString, QJsonObject> byId;
        for (const QJsonValue &value : members) {
            const QJsonObject member = value.toObject();
            const QString role = field(member, "role");
            // Only active drivers and contractors are offered; members with another role or state
            // are skipped.
            if ((role != QLatin1String("driver") && role != QLatin1String("contractor"))
                || field(member, "state") != QLatin1String("active"))
                continue;
            const QString memberId = field(member, "id");
            byId.insert(memberId, member);
            auto *entry = rowButton(new QPushButton(field(member, "full_name") + u'\n' + field(member, "plate")));
            entry->setObjectName(QStringLiteral("depositCoupleMember"));
            entry->setCursor(Qt::PointingHandCursor);
            // Closing the sheet with the id makes it the result awaited below. A sheet closed
            // without a choice gives no usable id, and the method ends there.
            connect(entry, &QPushButton::clicked, sheet, [sheet, memberId]() { closeOverlay(sheet, memberId); });
            column->addWidget(entry);
        }
        QCoro::Task<QVariant> choosing = showBottomSheet(self.data(), sheet);
        const QVariant chosen = co_await std::move(choosing);
        if (!self || !chosen.isValid() || chosen.toString().isEmpty())
            co_return;
        const QString memberId = chosen.toString();
        if (!field(row, "dock").isEmpty()) {
            // A trailer at a customer's dock goes out with a planned trip: the planner dispatches it.
            TripPlanInputs inputs;
            inputs.emptyTrailer = row;
            inputs.memberId = memberId;
            QCoro::Task<QVariant> planning = Navigator::pushOver(self.data(), new TripPlannerPage(api, inputs));
            co_await std::move(planning);
            if (self)
                co_await self->load();
            co_return;
        }
        DialogSpec spec;
        spec.title = quorvane::tr("Confirmar remolque enganchado");
        spec.text = quorvane::tr("El GPS de este conductor localizará el remolque. Sustituye la vinculación anterior "
                                 "si la hubiera; al desengancharlo, confirma que lo dejas en el parking.");
        spec.buttons = { DialogButton { quorvane::tr("Cancelar"), false, false },
            DialogButton { quorvane::tr("Vincular"), true, true } };
        QCoro::Task<QVariant> asking = showDialog(self.data(), spec);
        const QVariant answer = co_await std::move(asking);
        // The page and the api are both tested again, as either may have gone while the question
        // was open. An answer other than true leaves the coupling as it was.
        if (!self || answer != QVariant(true) || !api)
            co_return;
        QCoro::Task<QJsonObject> couple = api->post(QStringLiteral("/empty-trailers/%1/couple").arg(id),
            QJsonObject { { QStringLiteral("member_id"), memberId } });
        co_await std::move(couple);
        if (self)
            co_await self->load();
    } catch (const std::exception &error) {
        // A failure in any of the requests above ends here. It is shown as a passing message and
        // not in m_error, so the error line of the list keeps speaking of loads only.
        if (self)
            showTransientMessage(self.data(), failureText(error));
    }
}

// Loads again however the assignment page closes, so a change made there or elsewhere in the
// meantime is shown too.
QCoro::Task<> DepositsPage::assign(QJsonObject row)
{
    if (m_readOnly)
        co_return;
    QPointer<DepositsPage> self(this);
    QCoro::Task<QVariant> page = Navigator::pushOver(this, new DepositAssignPage(m_api, row));
    co_await std::move(page);
    if (self)
        co_await self->load();
}

// Asks whether the cargo is really on board and then tells the server. The method holds m_busy
// itself while posting, so polls and other loads wait until the confirmation is through.
QCoro::Task<> DepositsPage::confirmLoading(QJsonObject row)
{
    if (m_readOnly || m_busy)
        co_return;
    QPointer<DepositsPage> self(this);
    auto *content = plainLabel(field(row, "trailer_plate") + u'\n' + field(row, "parking_name") + u'\n'
        + quorvane::tr("Muelle {0}", field(row, "dock")) + QStringLiteral("\n\n")
        + loadingLabel(LoadingText::ContinueNote));
    content->setObjectName(QStringLiteral("confirmLoadingText"));
    content->setWordWrap(true);
    content->setTextFormat(Qt::PlainText);
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);
    scroll->setMinimumHeight(120);
    DialogSpec spec;
    spec.title = loadingLabel(LoadingText::ConfirmQuestion);
    spec.content = scroll;
    spec.buttons = { DialogButton { loadingLabel(LoadingText::NotYet), false, false },
        DialogButton { loadingLabel(LoadingText::YesLoaded), true, true } };
    QCoro::Task<QVariant> asking = showDialog(this, spec);
    const QVariant answer = co_await std::move(asking);
    // m_busy is tested a second time because a load may have started while the question was open.
    // In that case nothing is posted and the question can be asked again from the card.
    if (!self || answer != QVariant(true) || self->m_busy)
        co_return;
    QPointer<QuorvaneApi> api = self->m_api;
    self->m_busy = true;
    self->render();
    const QJsonValue handover = row.value(QStringLiteral("loading_handover"));
    // The version seen in this row goes along as the expected one. A handover with version 3 sends
    // 3; a row without a handover, or with a version that is not a number, sends 0.
    const QJsonValue version
        = handover.isObject() ? handover.toObject().value(QStringLiteral("version")) : QJsonValue();
    const QJsonObject body { { QStringLiteral("cargo_loaded"), true },
        { QStringLiteral("expected_version"), version.isDouble() ? version : QJsonValue(0) } };
    try {
        if (!api)
            throw QuorvaneApiException(quorvane::tr("Vuelve a iniciar sesión."));
        QCoro::Task<QJsonObject> posting
            = api->post(QStringLiteral("/deposits/%1/loading-ready").arg(ApiPath::segment(rowId(row))), body);
        co_await std::move(posting);
        if (self)
            showTransientMessage(self.data(), loadingLabel(LoadingText::LoadingConfirmed));
    } catch (const std::exception &error) {
        if (self)
            showTransientMessage(self.data(), loadingHandoverError(error));
    }
    if (!self)
        co_return;
    // Must be released before loading. With m_busy still set, load() would only note the wish and
    // return, and no request would be running to pick it up.
    self->m_busy = false;
    co_await self->load();
}

// Opens the correction page for loaded and empty trailers alike. Only an empty one that was
// withdrawn gets a message with an undo.
QCoro::Task<> DepositsPage::correction(QJsonObject row)
{
    if (m_readOnly)
        co_return;
    QPointer<DepositsPage> self(this);
    QPointer<QuorvaneApi> api = m_api;
    QCoro::Task<QVariant> page = Navigator::pushOver(this, new InventoryCorrectionPage(m_api, row));
    const QVariant result = co_await std::move(page);
    if (!self || result != QVariant(true))
        co_return;
    co_await self->load();
    // row is the copy from before the correction, so this asks what the trailer was when the page
    // was opened, not what the new answer says.
    if (!self || field(row, "load_state") != QLatin1String("empty"))
        co_return;
    const QString id = rowId(row);
    QPointer<DepositsPage> page2 = self;
    // The button's handler holds its own copies of the api pointer and the id, so it needs nothing
    // from this coroutine, which has ended by then. The page is used only if it still exists, to
    // load again or to show a failure.
    showTransientMessage(
        self.data(), quorvane::tr("Remolque retirado de disponibles"), quorvane::tr("Deshacer"), [api, id, page2]() {
            // Sent whenever pressed, also after the page was left.
            [](QPointer<QuorvaneApi> api, QString id, QPointer<DepositsPage> page) -> QCoro::Task<> {
                if (!api)
                    co_return;
                try {
                    QCoro::Task<QJsonObject> restoring = api->post(
                        QStringLiteral("/empty-trailers/%1/restore").arg(ApiPath::segment(id)), QJsonObject {});
                    co_await std::move(restoring);
                    if (page)
                        co_await page->load();
                } catch (const std::exception &error) {
                    if (page)
                        showTransientMessage(page.data(), failureText(error));
                }
            }(api, id, page2);
        });
}

QCoro::Task<> DepositsPage::moveTrailer(QJsonObject row)
{
    if (m_readOnly)
        co_return;
    QPointer<DepositsPage> self(this);
    QVariant result;
    // A trailer with a move incident continues that incident; one without it starts from the stock
    // row.
    if (present(row, QStringLiteral("move_incident_id"))) {
        QCoro::Task<QVariant> page
            = Navigator::pushOver(this, new MoveTrailerPage(m_api, field(row, "move_incident_id")));
        result = co_await std::move(page);
    } else {
        QCoro::Task<QVariant> page = Navigator::pushOver(this, new MoveStockTrailerPage(m_api, row));
        result = co_await std::move(page);
    }
    // Any result other than none counts as a change here, while the forms of the other actions
    // must return exactly true.
    if (self && result.isValid() && !result.isNull())
        co_await self->load();
}

// Chooses the editor by what the row allows. A trailer awaiting loading gets the metadata dialog;
// an empty one or one with editable inventory gets the full form; for the rest the trip decides,
// with the planner while it is still scheduled and the metadata dialog after that.
QCoro::Task<> DepositsPage::editInventory(QJsonObject row)
{
    if (m_readOnly)
        co_return;
    QPointer<DepositsPage> self(this);
    QPointer<QuorvaneApi> api = m_api;
    if (isTrue(row, "awaiting_loading")) {
        co_await editTrailerMetadata(row);
        co_return;
    }
    try {
        // A load state other than "loaded" is edited as an empty trailer. For a loaded one the
        // form is only open when the server marks its inventory as editable.
        if (field(row, "load_state") != QLatin1String("loaded") || isTrue(row, "editable_inventory")) {
            const bool loaded = field(row, "load_state") == QLatin1String("loaded");
            QCoro::Task<QVariant> form = Navigator::pushOver(this,
                new EmptyTrailerForm(api, loaded, false, row, field(row, "parking_name"), field(row, "parking_address"),
                    field(row, "parking_pin_id")));
            const QVariant result = co_await std::move(form);
            if (!self || result != QVariant(true))
                co_return;
            co_await self->load();
            if (!self)
                co_return;
            // The form can change the load state, so the section is chosen from the rows now held.
            // The trailer is looked up by its plate: if a row with that plate is loaded, the
            // loaded section is shown, otherwise the available one.
            bool nowLoaded = false;
            for (const QJsonObject &r : self->m_rows)
                nowLoaded = nowLoaded
                    || (field(r, "trailer_plate") == field(row, "trailer_plate")
                        && field(r, "load_state") == QLatin1String("loaded"));
            self->setFilter(nowLoaded ? DepositSection::loaded : DepositSection::available);
            co_return;
        }
        if (!api)
            co_return;
        // The pickup trip comes before the trailer's own trip, the same choice that openTrip()
        // makes.
        QCoro::Task<QJsonObject> fetching = api->get(QStringLiteral("/trips/") + ApiPath::segment(tripIdOf(row)));
        const QJsonObject trip = co_await std::move(fetching);
        if (!self)
            co_return;
        // Only a scheduled trip is opened in the planner. With any other status the trip is left
        // as it is and just the trailer's own data can be edited.
        if (jsonText(trip.value(QStringLiteral("status"))) == QLatin1String("scheduled")) {
            TripPlanInputs inputs;
            inputs.trip = trip;
            QCoro::Task<QVariant> planning = Navigator::pushOver(self.data(), new TripPlannerPage(api, inputs));
            co_await std::move(planning);
            if (self)
                co_await self->load();
            co_return;
        }
        co_await self->editTrailerMetadata(row);
    } catch (const std::exception &error) {
        if (self)
            showTransientMessage(self.data(), failureText(error));
    }
}

QCoro::Task<> DepositsPage::editTrailerMetadata(QJsonObject row)
{
    if (m_readOnly)
        co_return;
    QPointer<DepositsPage> self(this);
    QPointer<QuorvaneApi> api = m_api;
    QCoro::Task<std::optional<QJsonObject>> asking = TrailerMetadataDialog::ask(this, row);
    const std::optional<QJsonObject> result = co_await std::move(asking);
    // No result means the dialog was cancelled, and nothing is sent.
    if (!self || !result || !api)
        co_return;
    try {
        // The path is made of the row's source and id, since an id alone does not say which kind
        // of record it belongs to. Both are encoded as path segments, so a slash inside one cannot
        // split the path.
        const QString path = QStringLiteral("/trailer-inventory/%1/%2/metadata")
                                 .arg(ApiPath::segment(field(row, "source")), ApiPath::segment(rowId(row)));
        QCoro::Task<QJsonObject> patching = api->patch(path, *result);
        co_await std::move(patching);
        if (self)
            co_await self->load();
    } catch (const std::exception &error) {
        if (self)
            showTransientMessage(self.data(), failureText(error));
    }
}

// Reached from the button and from a click on a loaded card. What opening means is up to the
// callback given to the page; without one, only the load at the end happens.
QCoro::Task<> DepositsPage::openTrip(QJsonObject row)
{
    if (m_readOnly)
        co_return;
    QPointer<DepositsPage> self(this);
    // The id is passed on as the JSON value itself, so a number stays a number. tripIdOf() makes
    // the same choice but gives text, which suits a path.
    const QJsonValue id = present(row, QStringLiteral("pickup_trip_id")) ? row.value(QStringLiteral("pickup_trip_id"))
                                                                         : row.value(QStringLiteral("trip_id"));
    if (m_onOpenTrip) {
        QCoro::Task<> opening = m_onOpenTrip(
            QJsonObject { { QStringLiteral("id"), id }, { QStringLiteral("reference"), row.value("trip_reference") } });
        co_await std::move(opening);
    }
    // The opened trip may have been changed, so the rows are fetched again once the callback's
    // task has ended.
    if (self)
        co_await self->load();
}

// Makes a page and waits until it is closed, so a caller can load its own data afterwards. Without
// a parking key the page lists the places; with one it shows that place under the given title. The
// callback and the strings are taken by value and moved into the page.
QCoro::Task<> pushDepositsPage(QWidget *context, QuorvaneApi *api, DepositsPage::OpenTrip onOpenTrip, bool readOnly,
    std::optional<QString> parkingKey, std::optional<QString> title)
{
    auto *page = new DepositsPage(readOnly, api, std::move(onOpenTrip), std::move(parkingKey), std::move(title));
    co_await Navigator::pushOver(context, page);
}

} // namespace quorvane
