/*
 * Shows the current place in a button-like field and, on a press, opens a searchable list of
 * places in a dialog. The field hands its choices and selected id to the list; a pressed row
 * closes the dialog with that choice's JSON object, which choose() passes to the owner's callback.
 * The selection on screen changes when the owner answers with setSelectedId(). Both widgets keep
 * their state in members and redraw from it in render(): the list rebuilds its rows, while the
 * field updates its widgets in place.
 */
#include "quorvane/trailers/storage_location_picker.h"

#include "platform/dialogs.h"
#include "quorvane/ui/search_strip.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/trailers/trailer_records.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/text_line.h"
#include "quorvane/ui/themed_icon.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>

namespace quorvane {

namespace {

QString choiceId(const QJsonObject &choice)
{
    return jsonText(choice.value(QStringLiteral("choice_id")));
}

// The round "P" of a parking, as an icon.
QPixmap parkingPixmap(int size)
{
    QPixmap pixmap(size, size);
    // A new QPixmap holds undefined pixels, so the corners outside the circle must be cleared
    // first.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x26, 0x79, 0xFF));
    painter.drawEllipse(QRectF(0, 0, size, size));
    QFont font = painter.font();
    font.setBold(true);
    // The letter scales with the icon: a size of 22 gives int(14.3), so 14 pixels.
    font.setPixelSize(int(size * 0.65));
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(0, 0, size, size), Qt::AlignCenter, QStringLiteral("P"));
    return pixmap;
}

// Labels placed on a row button must let the mouse through, or a click on the text or icon would
// not reach the button beneath. The plain text format keeps markup characters in a place name from
// being read as rich text.
QLabel *transparentLabel(const QString &text = {})
{
    auto *label = plainLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

} // namespace

// ---- Dialog content ----------------------------------------------------------------------------------------------

StorageChoiceList::StorageChoiceList(QList<QJsonObject> choices, std::optional<QString> selectedId, QWidget *parent)
    : QWidget(parent), m_choices(std::move(choices)), m_selected(std::move(selectedId))
{
    setObjectName(QStringLiteral("storageChoiceList"));
    setFixedSize(560, 420);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_search = new QLineEdit;
    m_search->setObjectName(QStringLiteral("storageChoiceSearch"));
    addSearchIcon(m_search);
    setSearchHint(m_search, quorvane::tr("Buscar empresa o parking"));
    connect(m_search, &QLineEdit::textChanged, this, [this]() { render(); });
    column->addWidget(m_search);
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *list = new QWidget;
    m_list = new QVBoxLayout(list);
    m_list->setContentsMargins(0, 0, 0, 0);
    m_list->setSpacing(4);
    scroll->setWidget(list);
    column->addWidget(scroll, 1);
    render();
    // Focus is asked for on a later turn of the event loop, since here the list is still being
    // built and is not yet in its dialog. With the field as the timer's context, nothing runs if
    // it is gone by then.
    QTimer::singleShot(0, m_search, [search = m_search]() { search->setFocus(); });
}

// Rebuilds the whole list from m_choices and the query. m_rows and m_shown are refilled in the
// same pass, so they match what is on screen.
void StorageChoiceList::render()
{
    // takeAt() passes ownership of the item to the caller, so the item is deleted here. Its widget
    // belongs to the list widget, not to the item, and needs its own deletion; the closing stretch
    // has no widget.
    while (QLayoutItem *item = m_list->takeAt(0)) {
        if (QWidget *w = item->widget())
            w->deleteLater();
        delete item;
    }
    m_rows.clear();
    m_shown.clear();
    const QList<QJsonObject> shown = storageChoices(m_choices, m_search->text());
    if (shown.isEmpty()) {
        auto *empty = transparentLabel(quorvane::tr("No hay ubicaciones para esta búsqueda."));
        empty->setObjectName(QStringLiteral("storageChoiceEmpty"));
        empty->setAlignment(Qt::AlignCenter);
        // With stretch 1 the message fills the list and is centred in it. The return below skips
        // the closing stretch, which would take a share of that height.
        m_list->addWidget(empty, 1);
        m_shown << empty->text();
        return;
    }
    std::optional<bool> previous;
    // A header is added where the familiar flag differs from the previous choice's, so a header
    // appears once only if storageChoices() keeps each group together. Flags true, true, false
    // give two headers: one before the first row and one before the third.
    for (const QJsonObject &choice : shown) {
        // Compared with a JSON true: a missing value, a number or a text counts as not familiar.
        const bool familiar = choice.value(QStringLiteral("familiar")) == QJsonValue(true);
        if (!previous || *previous != familiar) {
            auto *header = transparentLabel(
                familiar ? quorvane::tr("Utilizadas por tu empresa") : quorvane::tr("Otras ubicaciones"));
            QFont bold = header->font();
            bold.setBold(true);
            header->setFont(bold);
            m_list->addWidget(header);
            m_shown << header->text();
            previous = familiar;
        }
        auto *row = rowButton(new QPushButton);
        row->setObjectName(QStringLiteral("storageChoiceRow"));
        row->setMinimumHeight(54);
        row->setCursor(Qt::PointingHandCursor);
        auto *line = new QHBoxLayout(row);
        auto *icon = transparentLabel();
        icon->setPixmap(choice.value(QStringLiteral("requires_dock")) == QJsonValue(true)
                ? themedIcon(QStringLiteral("corporate_fare"), AppTheme::primary).pixmap(22, 22)
                : parkingPixmap(22));
        line->addWidget(icon);
        auto *texts = new QVBoxLayout;
        const QString title = storageChoiceTitle(choice);
        texts->addWidget(transparentLabel(title));
        texts->addWidget(transparentLabel(jsonText(choice.value(QStringLiteral("address")))));
        line->addLayout(texts, 1);
        if (m_selected && choiceId(choice) == *m_selected) {
            auto *check = transparentLabel();
            check->setObjectName(QStringLiteral("storageChoiceSelected"));
            check->setPixmap(themedIcon(QStringLiteral("check"), AppTheme::primary).pixmap(20, 20));
            line->addWidget(check);
        }
        row->setAccessibleName(title);
        const QJsonObject chosen = choice;
        // The chosen object leaves as the dialog's result; choose() tells it from a cancel by its
        // type.
        connect(row, &QPushButton::clicked, this, [this, chosen]() { closeOverlay(this, chosen); });
        m_list->addWidget(row);
        m_rows << row;
        m_shown << title;
    }
    // Takes up the spare height, so that a short list stays at the top.
    m_list->addStretch(1);
}

QStringList StorageChoiceList::shownTexts() const
{
    return m_shown;
}

// ---- Field -------------------------------------------------------------------------------------------------------

StorageLocationPicker::StorageLocationPicker(QList<QJsonObject> choices, std::optional<QString> selectedId,
    bool enabled, bool loading, Chosen onChosen, QWidget *parent)
    : QWidget(parent),
      m_choices(std::move(choices)),
      m_selectedId(std::move(selectedId)),
      m_enabled(enabled),
      m_loading(loading),
      m_onChosen(std::move(onChosen))
{
    setObjectName(QStringLiteral("storageLocationPicker"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    m_caption = plainLabel();
    m_caption->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::textSecondary.name()));
    column->addWidget(m_caption);
    auto *row = new QHBoxLayout;
    m_field = fieldButton(new QPushButton);
    m_field->setObjectName(QStringLiteral("storageLocationField"));
    m_field->setMinimumHeight(AppTheme::outlinedButtonMinHeight);
    connect(m_field, &QPushButton::clicked, this, [this]() {
        if (m_enabled && !m_loading)
            choose();
    });
    row->addWidget(m_field, 1);
    m_spinner = new QProgressBar;
    // A range of 0 to 0 turns the bar into a busy indicator without a percentage.
    m_spinner->setRange(0, 0);
    m_spinner->setTextVisible(false);
    m_spinner->setFixedSize(20, 20);
    row->addWidget(m_spinner);
    column->addLayout(row);
    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, [this]() { render(); });
    render();
}

void StorageLocationPicker::setChoices(QList<QJsonObject> choices)
{
    m_choices = std::move(choices);
    render();
}

void StorageLocationPicker::setSelectedId(std::optional<QString> selectedId)
{
    m_selectedId = std::move(selectedId);
    render();
}

void StorageLocationPicker::setFlags(bool enabled, bool loading)
{
    m_enabled = enabled;
    m_loading = loading;
    render();
}

// The id may match nothing, for example when it is set before the choices arrive. The result is
// then empty and the field shows the hint; the next setChoices() renders again and can find it.
std::optional<QJsonObject> StorageLocationPicker::selected() const
{
    if (!m_selectedId)
        return std::nullopt;
    for (const QJsonObject &choice : m_choices)
        if (choiceId(choice) == *m_selectedId)
            return choice;
    return std::nullopt;
}

QString StorageLocationPicker::fieldText() const
{
    return m_field->text();
}

bool StorageLocationPicker::spinning() const
{
    // isHidden() tells whether the spinner itself was hidden; isVisible() would also be false
    // while a parent window is not yet shown.
    return !m_spinner->isHidden();
}

void StorageLocationPicker::render()
{
    m_caption->setText(quorvane::tr("Elegir parking guardado"));
    const auto chosen = selected();
    m_field->setText(chosen ? storageChoiceTitle(*chosen) : quorvane::tr("Buscar empresa o parking"));
    m_field->setAccessibleName(m_caption->text());
    // The spinner stands in for the search icon while loading.
    m_field->setIcon(m_loading ? QIcon() : themedIcon(QStringLiteral("search"), AppTheme::textSecondary));
    m_field->setEnabled(m_enabled && !m_loading);
    m_spinner->setVisible(m_loading);
}

// Waits for the dialog without blocking. The picker may be destroyed meanwhile, so after the wait
// its members are reached through `self`. m_selectedId is left as it is, for the owner to set.
QCoro::Task<> StorageLocationPicker::choose()
{
    if (!m_enabled || m_loading)
        co_return;
    QPointer<StorageLocationPicker> self(this);
    DialogSpec spec;
    spec.title = quorvane::tr("Elegir parking guardado");
    spec.content = new StorageChoiceList(m_choices, m_selectedId);
    // Cancel gives an invalid QVariant, whose type is not QJsonObject, so the test after the wait
    // ends the call with no callback.
    spec.buttons = { DialogButton { quorvane::tr("Cancelar"), QVariant(), false } };
    QCoro::Task<QVariant> showing = showDialog(this, spec);
    const QVariant result = co_await std::move(showing);
    if (!self || result.metaType() != QMetaType::fromType<QJsonObject>())
        co_return;
    if (self->m_onChosen)
        self->m_onChosen(result.value<QJsonObject>());
}

} // namespace quorvane
