/*
 * Shows the user guide, filtered by role and search text, and records that a signed-in user has
 * read it. load() first puts up the bundled guide when none is held, then replaces it with the
 * server's and fetches the reading record; confirm() posts the confirmation. Both write to the
 * page's fields and end in render(), which derives the widgets' state from them and keeps tiles
 * between calls. m_loadGeneration marks the newest load, and results of an older one are dropped.
 * A reading can be confirmed only while m_serverGuide is set, that is, for a guide from the
 * server.
 */
#include "quorvane/staff/user_guide_page.h"

#include "quorvane/api/api_path.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/auth/auth_form_parts.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/staff/staff_dialog.h"
#include "quorvane/ui/refresh_key.h"
#include "quorvane/ui/search_strip.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/flow_layout.h"
#include "quorvane/ui/soft_card.h"
#include "quorvane/ui/text_line.h"
#include "quorvane/ui/themed_icon.h"

#include <QAction>
#include <QBoxLayout>
#include <QCheckBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTimer>

#include <memory>
#include <optional>

namespace quorvane {

namespace {

constexpr int kGuideTimeoutMs = 12000;

// The order of the role chips, and the list the constructor and setSelectedRole() check a role
// against. Each needs its text in render()'s chipKeys, or its chip stays without a name.
const QStringList roles { QStringLiteral("all"), QStringLiteral("driver"), QStringLiteral("dispatcher"),
    QStringLiteral("owner"), QStringLiteral("contractor") };

QString joined(const QJsonValue &list)
{
    QStringList parts;
    for (const QJsonValue &value : list.toArray())
        parts << jsonText(value);
    return parts.join(QLatin1Char(' '));
}

// Guide texts are data, so the label takes them as plain text and shows any markup as it is
// written.
QLabel *selectableLabel(const QString &objectName)
{
    auto *label = plainLabel();
    label->setObjectName(objectName);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// One entry of the guide: its title and buttons, opening to its body; open from the start when `open`.
QWidget *entryTile(const QJsonObject &entry, bool open)
{
    auto *inside = new QWidget;
    auto *column = new QVBoxLayout(inside);
    column->setContentsMargins(0, 0, 0, 0);
    // The title lines up with the buttons' line under it.
    auto *header = flushRowButton(new QPushButton);
    header->setObjectName(QStringLiteral("guideEntryHeader"));
    header->setCheckable(true);
    header->setCursor(Qt::PointingHandCursor);
    QFont bold = header->font();
    bold.setBold(true);
    header->setFont(bold);
    header->setText(jsonText(entry.value(QStringLiteral("title"))));
    QStringList buttons;
    for (const QJsonValue &b : entry.value(QStringLiteral("buttons")).toArray())
        buttons << jsonText(b);
    QLabel *subtitle = selectableLabel(QStringLiteral("guideEntryButtons"));
    subtitle->setText(buttons.join(QStringLiteral(" · ")));
    subtitle->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::textSecondary.name()));
    QLabel *body = selectableLabel(QStringLiteral("guideEntryBody"));
    body->setText(jsonText(entry.value(QStringLiteral("body"))));
    header->setChecked(open);
    body->setVisible(open);
    // A press and render()'s setChecked() both reach the body this way. toggled is sent only when
    // the state changes, so checking an open tile again does nothing.
    QObject::connect(header, &QPushButton::toggled, body, &QWidget::setVisible);
    column->addWidget(header);
    column->addWidget(subtitle);
    column->addWidget(body);
    auto *card = new SoftCard(inside, 12);
    card->setObjectName(QStringLiteral("guide-entry-") + jsonText(entry.value(QStringLiteral("id"))));
    // What render() and shownEntryIds() read back from a tile: its id, the entry it was built
    // from, for comparing with a new one, and the header that opens it.
    card->setProperty("entryId", jsonText(entry.value(QStringLiteral("id"))));
    card->setProperty("entry", entry);
    card->setProperty("header", QVariant::fromValue<QObject *>(header));
    return card;
}

// Empty until a read has succeeded, then kept for the rest of the run and shared by every caller.
std::optional<QJsonObject> &cachedAsset()
{
    static std::optional<QJsonObject> asset;
    return asset;
}

// Reads the bundled guide: the asset as text, decoded as a JSON object; any failure is passed on.
QJsonObject readGuideAsset()
{
    QFile file(QStringLiteral(":/assets/help/user_guide.json"));
    if (!file.open(QIODevice::ReadOnly))
        throw QuorvaneApiException(QStringLiteral("Invalid guide"));
    // Malformed JSON gives a null document, so isObject() catches it together with a top level
    // that is not an object.
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject())
        throw QuorvaneApiException(QStringLiteral("Invalid guide"));
    return document.object();
}

} // namespace

// Lower-cases the text and strips the accents listed, one character for one, so that query and
// guide text can be compared. Both sides have to go through it: "Botón" becomes "boton".
// Characters outside the table are only lower-cased.
QString guideSearch(const QString &text)
{
    static const QList<QPair<QChar, QString>> replacements {
        { u'a', QStringLiteral("áàâäăãå") },
        { u'e', QStringLiteral("éèêë") },
        { u'i', QStringLiteral("íìîï") },
        { u'o', QStringLiteral("óòôöõ") },
        { u'u', QStringLiteral("úùûü") },
        { u's', QStringLiteral("șş") },
        { u't', QStringLiteral("țţ") },
        { u'c', QStringLiteral("ç") },
        { u'n', QStringLiteral("ñ") },
        { u'l', QStringLiteral("ł") },
    };
    // Lower case first, because the table holds small letters only; "Ñ" becomes "ñ" and then "n".
    QString out = text.toLower();
    for (QChar &c : out) {
        for (const auto &[base, letters] : replacements) {
            if (letters.contains(c)) {
                c = base;
                break;
            }
        }
    }
    return out;
}

// An entry must pass the role first and the words after it. Each word has to occur somewhere, in
// any order and also inside longer words: "tón guard" finds an entry with "Guardar" in its title
// and "botón" in its body.
bool guideEntryVisible(const QJsonObject &entry, const QString &selectedRole, const QString &query)
{
    // With a role selected, an entry has to list that role or "all"; one without roles is then
    // hidden and appears only under the "all" chip.
    if (selectedRole != QLatin1String("all")) {
        bool passes = false;
        for (const QJsonValue &role : entry.value(QStringLiteral("roles")).toArray()) {
            const QString r = jsonText(role);
            passes = passes || r == QLatin1String("all") || r == selectedRole;
        }
        if (!passes)
            return false;
    }
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QStringList words = guideSearch(query).trimmed().split(blanks, Qt::SkipEmptyParts);
    if (words.isEmpty())
        return true;
    QStringList parts { jsonText(entry.value(QStringLiteral("title"))), jsonText(entry.value(QStringLiteral("body"))),
        joined(entry.value(QStringLiteral("buttons"))) };
    // Aliases are searched but not shown on the tile, so an entry can turn up for a word the
    // reader does not see in it.
    if (entry.value(QStringLiteral("aliases")).isArray())
        parts << joined(entry.value(QStringLiteral("aliases")));
    const QString haystack = guideSearch(parts.join(QLatin1Char(' ')));
    for (const QString &word : words) {
        if (!haystack.contains(word))
            return false;
    }
    return true;
}

// Turns the asset, with its sections sorted by language, into the shape of a server guide, so that
// render() treats both alike. A language without an object of its own falls back to "es"; a chosen
// object without a sections array gives no guide, which load() reports as a failure.
std::optional<QJsonObject> shownAssetGuide(const QJsonObject &asset, const QString &language)
{
    const QJsonValue languages = asset.value(QStringLiteral("languages"));
    if (!languages.isObject())
        return std::nullopt;
    QJsonValue chosen = languages.toObject().value(language);
    if (!chosen.isObject())
        chosen = languages.toObject().value(QStringLiteral("es"));
    const QJsonValue sections = chosen.toObject().value(QStringLiteral("sections"));
    if (!sections.isArray())
        return std::nullopt;
    return QJsonObject { { QStringLiteral("version"), asset.value(QStringLiteral("version")) },
        { QStringLiteral("guide_hash"), asset.value(QStringLiteral("guide_hash")) },
        { QStringLiteral("language"), language }, { QStringLiteral("sections"), sections } };
}

// The least the page needs: sections to show, and a hash to tie a reading to this guide.
bool validGuide(const QJsonObject &guide)
{
    return guide.value(QStringLiteral("sections")).isArray() && guide.value(QStringLiteral("guide_hash")).isString();
}

QString guideReadAt(const QJsonValue &readAt)
{
    const std::optional<QDateTime> time = parseIsoDateTime(jsonText(readAt));
    if (!time)
        return QStringLiteral("—");
    return shownDateTime(jsonText(readAt));
}

// There is no co_await inside, so the work is done before the caller gets the task; the task
// carries a read failure to the caller's co_await as an exception.
QCoro::Task<QJsonObject> loadBundledUserGuide()
{
    // The asset is read on the UI thread in one go, so no two reads ever overlap; a failed read is not kept, so
    // that the next call reads again.
    std::optional<QJsonObject> &cached = cachedAsset();
    if (!cached)
        cached = readGuideAsset();
    co_return *cached;
}

// Sets the fields, then calls build(), then render(), which uses the built widgets untested, and
// load() last. A role that is not in the list starts on "all".
UserGuidePage::UserGuidePage(QuorvaneApi *api, const QString &role, bool signedIn, QWidget *parent)
    : QWidget(parent),
      m_api(api),
      m_role(role),
      m_signedIn(signedIn),
      m_selectedRole(roles.contains(role) ? role : QStringLiteral("all")),
      m_language(UiStrings::normalize(UiStrings::currentLanguage))
{
    setObjectName(QStringLiteral("userGuidePage"));
    build();
    render();
    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, [this]() { render(); });
    addRefreshKey(this, [this]() {
        if (!m_loading && !m_saving)
            load();
    });
    load();
}

UserGuidePage::~UserGuidePage()
{
    // Puts a running load out of date, so that one resumed from here on stops at its currentLoad()
    // test.
    ++m_loadGeneration;
}

void UserGuidePage::build()
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_refresh = iconButton(new QPushButton, QStringLiteral("refresh"), quorvane::tr("Actualizar"));
    m_refresh->setObjectName(QStringLiteral("guideRefresh"));
    connect(m_refresh, &QPushButton::clicked, this, [this]() { load(); });
    outer->addWidget(staffTitleBar(this, QStringLiteral("Guía de uso"), { m_refresh }));
    m_progress = new QProgressBar;
    m_progress->setRange(0, 0);
    m_progress->setMaximumHeight(4);
    m_progress->setTextVisible(false);
    outer->addWidget(m_progress);

    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget;
    content->setMaximumWidth(AppTheme::formMaxWidth);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 12, 16, 16);
    column->setSpacing(10);
    auto *centre = new QWidget;
    auto *centreRow = new QHBoxLayout(centre);
    centreRow->setContentsMargins(0, 0, 0, 0);
    // Stretches on both sides centre the column; an aligned item would get its size hint, which leaves a wrapped
    // text the height of one line.
    centreRow->addStretch(1);
    // At 1000 to 1 to 1 the content takes nearly the whole width until its maximum stops it; then
    // the two stretches share the rest equally.
    centreRow->addWidget(content, 1000);
    centreRow->addStretch(1);
    scroll->setWidget(centre);
    outer->addWidget(scroll, 1);

    QLabel *heading = selectableLabel(QStringLiteral("guideHeading"));
    QFont headingFont = heading->font();
    headingFont.setPixelSize(AppTheme::headlineSize);
    headingFont.setBold(true);
    heading->setFont(headingFont);
    QLabel *intro = selectableLabel(QStringLiteral("guideIntro"));
    keepTranslated(heading, [heading, intro]() {
        heading->setText(quorvane::tr("Cómo usar Quorvane"));
        intro->setText(quorvane::tr("Consulta los pasos, los botones y las diferencias entre cada operación."));
    });
    column->addWidget(heading);
    column->addWidget(intro);
    m_version = selectableLabel(QStringLiteral("guideVersion"));
    column->addWidget(m_version);

    m_search = new QLineEdit;
    m_search->setObjectName(QStringLiteral("guide-search"));
    m_search->setClearButtonEnabled(true);
    // The magnifier in the field: named like the field, and a press on it puts the cursor in the field.
    addSearchIcon(m_search);
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_query = text;
        render();
    });
    column->addWidget(m_search);

    // The role chips wrap onto a second row where a language's names are longer than the column.
    auto *chipRow = new QWidget;
    chipRow->setObjectName(QStringLiteral("guideRoles"));
    auto *chips = new FlowLayout(chipRow, 6, 6);
    for (const QString &role : roles) {
        auto *chip = chipButton(new QPushButton);
        chip->setObjectName(QStringLiteral("guideRole-") + role);
        chip->setCursor(Qt::PointingHandCursor);
        chip->setProperty("role", role);
        connect(chip, &QPushButton::clicked, this, [this, role]() { setSelectedRole(role); });
        m_chips << chip;
        chips->addWidget(chip);
    }
    column->addWidget(chipRow);

    // A box of its own, so that render() can empty and refill the list without rearranging the
    // widgets above and below it.
    m_entriesBox = new QWidget;
    m_entries = new QVBoxLayout(m_entriesBox);
    m_entries->setContentsMargins(0, 0, 0, 0);
    m_entries->setSpacing(8);
    column->addWidget(m_entriesBox);
    column->addWidget(acknowledgement());
    // Outside the reading card, which is hidden while no guide is held; render() shows an error in
    // one of the two places.
    m_errorLabel = selectableLabel(QStringLiteral("guideError"));
    m_errorLabel->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::error.name()));
    column->addWidget(m_errorLabel);
    column->addStretch(1);
}

// Builds the card and hands its labels on as properties. render() looks the card up by its object
// name and uses the labels without testing them, so the names here and there must agree.
QWidget *UserGuidePage::acknowledgement()
{
    auto *inside = new QWidget;
    inside->setObjectName(QStringLiteral("guideReadingCard"));
    auto *column = new QVBoxLayout(inside);
    column->setContentsMargins(0, 0, 0, 0);
    auto *title = selectableLabel(QStringLiteral("guideReadingTitle"));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    column->addWidget(title);
    auto *state = selectableLabel(QStringLiteral("guideReadingState"));
    column->addWidget(state);
    m_readBox = new QCheckBox;
    m_readBox->setObjectName(QStringLiteral("guide-read-checkbox"));
    connect(m_readBox, &QCheckBox::toggled, this, [this](bool checked) {
        m_readChecked = checked;
        render();
    });
    column->addWidget(m_readBox);
    m_confirm = outlinedButton(new QPushButton);
    m_confirm->setObjectName(QStringLiteral("guide-confirm-reading"));
    m_confirm->setIcon(themedIcon(QStringLiteral("check"), AppTheme::primary));
    connect(m_confirm, &QPushButton::clicked, this, [this]() { confirm(); });
    column->addWidget(m_confirm, 0, Qt::AlignLeft);
    auto *offline = selectableLabel(QStringLiteral("guideOffline"));
    offline->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::textSecondary.name()));
    column->addWidget(offline);
    auto *error = selectableLabel(QStringLiteral("guideReadingError"));
    error->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::error.name()));
    column->addWidget(error);
    auto *card = new SoftCard(inside);
    card->setObjectName(QStringLiteral("guideAcknowledgement"));
    // Filled at every render.
    card->setProperty("titleLabel", QVariant::fromValue<QObject *>(title));
    card->setProperty("stateLabel", QVariant::fromValue<QObject *>(state));
    card->setProperty("offlineLabel", QVariant::fromValue<QObject *>(offline));
    card->setProperty("errorLabel", QVariant::fromValue<QObject *>(error));
    return card;
}

void UserGuidePage::setSelectedRole(const QString &role)
{
    m_selectedRole = roles.contains(role) ? role : QStringLiteral("all");
    render();
}

// Reads the ids back from the layout, so they come in the order shown; headings and the no-results
// card carry no entryId and are passed over.
QStringList UserGuidePage::shownEntryIds() const
{
    QStringList ids;
    for (int i = 0; i < m_entries->count(); ++i) {
        QWidget *card = m_entries->itemAt(i)->widget();
        if (card && card->property("entryId").isValid())
            ids << card->property("entryId").toString();
    }
    return ids;
}

// Brings the widgets in line with the fields and may be called after any change. Tiles and
// headings that are still wanted move from the old maps into new ones; what remains in the old
// maps at the end is no longer shown and is deleted. That way typing in the search field does not
// rebuild the tiles that stay.
void UserGuidePage::render()
{
    m_refresh->setToolTip(plainToolTip(quorvane::tr("Actualizar")));
    m_refresh->setAccessibleName(quorvane::tr("Actualizar"));
    m_refresh->setEnabled(!m_loading && !m_saving);
    m_progress->setVisible(m_firstLoad || m_loading);
    m_version->setVisible(m_guide.has_value());
    if (m_guide)
        m_version->setText(
            quorvane::tr("Versión de la guía: {0}", jsonText(m_guide->value(QStringLiteral("version")))));
    setSearchHint(m_search, quorvane::tr("Buscar botón, tarea o problema"));
    static const QHash<QString, QString> chipKeys { { "all", "Todos los roles" }, { "driver", "Conductor" },
        { "dispatcher", "Jefe de tráfico" }, { "owner", "Líder" }, { "contractor", "Autónomo" } };
    for (QPushButton *chip : m_chips) {
        const QString role = chip->property("role").toString();
        chip->setText(quorvane::tr(chipKeys.value(role)));
        chip->setChecked(role == m_selectedRole);
    }

    // The tiles are kept by entry id, in the guide's order. A new search text opens them while it is not empty and
    // closes them when it is cleared; any other change leaves each tile as the reader left it.
    const bool queryChanged = m_query != m_tilesQuery;
    m_tilesQuery = m_query;
    const bool open = !m_query.trimmed().isEmpty();
    // Deleting a layout item leaves its widget alive; the widgets stay children of the box, and
    // those still wanted are added again below in the new order.
    while (QLayoutItem *item = m_entries->takeAt(0))
        delete item;
    QHash<QString, QPointer<QWidget>> tiles;
    QHash<QString, QPointer<QWidget>> headings;
    bool any = false;
    if (m_guide) {
        const QJsonArray sections = m_guide->value(QStringLiteral("sections")).toArray();
        for (int s = 0; s < sections.size(); ++s) {
            const QJsonObject section = sections[s].toObject();
            QList<QWidget *> sectionTiles;
            for (const QJsonValue &entryValue : section.value(QStringLiteral("entries")).toArray()) {
                if (!entryValue.isObject())
                    continue;
                const QJsonObject entry = entryValue.toObject();
                if (!guideEntryVisible(entry, m_selectedRole, m_query))
                    continue;
                const QString id = jsonText(entry.value(QStringLiteral("id")));
                if (tiles.contains(id))
                    continue; // an id listed twice is shown once
                QPointer<QWidget> tile = m_tiles.take(id);
                // The same id with other content, as when the server's guide replaces the bundled
                // one, needs a new tile. With equal content the tile stays.
                if (tile && tile->property("entry").toJsonObject() != entry) {
                    // Hidden at once because deleteLater() acts only back in the event loop, and a
                    // widget outside the layout would stay visible until then.
                    tile->hide();
                    tile->deleteLater();
                    tile = nullptr;
                }
                if (!tile)
                    tile = entryTile(entry, open);
                else if (queryChanged)
                    if (auto *header = qobject_cast<QPushButton *>(tile->property("header").value<QObject *>()))
                        header->setChecked(open);
                tiles.insert(id, tile);
                sectionTiles << tile;
            }
            if (sectionTiles.isEmpty())
                continue;
            any = true;
            const QString title = jsonText(section.value(QStringLiteral("title")));
            // The index keeps two sections with one title apart, and the title makes a renamed
            // section get a new label: the third section, titled T, has the key "2|T".
            const QString headingKey = QString::number(s) + QLatin1Char('|') + title;
            QPointer<QWidget> heading = m_headings.take(headingKey);
            if (!heading) {
                QLabel *label = selectableLabel(QStringLiteral("guideSection"));
                label->setText(title);
                QFont font = label->font();
                font.setBold(true);
                font.setPixelSize(AppTheme::bodySize + 2);
                label->setFont(font);
                heading = label;
            }
            headings.insert(headingKey, heading);
            m_entries->addWidget(heading);
            for (QWidget *tile : std::as_const(sectionTiles))
                m_entries->addWidget(tile);
        }
    }
    for (const auto *gone : { &m_tiles, &m_headings })
        for (const QPointer<QWidget> &widget : *gone)
            if (widget) {
                widget->hide();
                widget->deleteLater();
            }
    m_tiles = tiles;
    m_headings = headings;
    if (m_guide && !any) {
        if (!m_noResults) {
            QLabel *none = selectableLabel(QStringLiteral("guideNoResults"));
            m_noResults = new SoftCard(none);
            m_noResults->setProperty("label", QVariant::fromValue<QObject *>(none));
        }
        qobject_cast<QLabel *>(m_noResults->property("label").value<QObject *>())
            ->setText(quorvane::tr("No hay resultados. Prueba otro botón o selecciona Todos los roles."));
        m_entries->addWidget(m_noResults);
        m_noResults->show();
    } else if (m_noResults) {
        m_noResults->hide();
        m_noResults->deleteLater();
        // Cleared so that the next empty result builds a new card instead of using the one about
        // to be deleted.
        m_noResults = nullptr;
    }

    auto *card = findChild<QWidget *>(QStringLiteral("guideAcknowledgement"));
    card->setVisible(m_guide.has_value());
    auto *title = qobject_cast<QLabel *>(card->property("titleLabel").value<QObject *>());
    auto *state = qobject_cast<QLabel *>(card->property("stateLabel").value<QObject *>());
    auto *offline = qobject_cast<QLabel *>(card->property("offlineLabel").value<QObject *>());
    auto *error = qobject_cast<QLabel *>(card->property("errorLabel").value<QObject *>());
    title->setText(quorvane::tr("Lectura de la guía"));
    // Only a JSON true counts. load() and confirm() keep a reading only after comparing its hash
    // with the guide's, so an earlier guide's reading does not show as confirmed.
    const bool confirmed = m_signedIn && m_reading && m_reading->value(QStringLiteral("confirmed")) == QJsonValue(true);
    if (!m_signedIn)
        state->setText(quorvane::tr("Inicia sesión para registrar tu lectura."));
    else if (confirmed)
        state->setText(
            quorvane::tr("Lectura registrada el {0}", guideReadAt(m_reading->value(QStringLiteral("read_at")))));
    state->setVisible(!m_signedIn || confirmed);
    const bool askReading = m_signedIn && !confirmed;
    m_readBox->setVisible(askReading);
    m_readBox->setText(
        quorvane::tr("He leído la guía de uso, he comprendido las operaciones de mi rol y sé dónde consultarla."));
    {
        // Without the blocker setChecked() could send toggled, and its handler would call render()
        // from within render().
        QSignalBlocker block(m_readBox);
        m_readBox->setChecked(m_readChecked);
    }
    m_readBox->setEnabled(!m_saving);
    m_confirm->setVisible(askReading);
    m_confirm->setText(m_saving ? quorvane::tr("Guardando…") : quorvane::tr("Confirmar lectura"));
    // confirm() tests the same three conditions itself, so a call from elsewhere is held to them
    // too.
    m_confirm->setEnabled(m_readChecked && m_serverGuide && !m_saving);
    offline->setText(quorvane::tr(
        "La guía se puede consultar sin conexión. Para confirmar la lectura, conecta y pulsa Actualizar."));
    offline->setVisible(!m_serverGuide);
    error->setText(m_error);
    error->setVisible(m_guide.has_value() && !m_error.isEmpty());
    m_errorLabel->setText(m_error);
    m_errorLabel->setVisible(!m_guide.has_value() && !m_error.isEmpty());
}

// Runs in up to three steps: the bundled guide if none is held, the server's guide, and for a
// signed-in user the reading. A guide already held stays on screen during a reload, while the
// reading and the tick are dropped: the first has to come from the server again, the second from
// the reader.
QCoro::Task<> UserGuidePage::load()
{
    // If load 3 is waiting when load 4 starts, load 3 finds the counter at 4 when it resumes and
    // returns without touching the page.
    const int generation = ++m_loadGeneration;
    m_loading = true;
    m_error.clear();
    m_readChecked = false;
    m_reading.reset();
    m_serverGuide = false;
    render();
    QPointer<UserGuidePage> self(this);
    auto currentLoad = [self, generation]() { return self && self->m_loadGeneration == generation; };

    if (!m_guide) {
        try {
            const QJsonObject asset = co_await loadBundledUserGuide();
            if (!currentLoad())
                co_return;
            const std::optional<QJsonObject> shown = shownAssetGuide(asset, self->m_language);
            if (!shown)
                throw QuorvaneApiException(QStringLiteral("Invalid guide"));
            self->m_guide = shown;
        } catch (...) {
            if (!currentLoad())
                co_return;
            // The server is still asked after this; a failed asset does not end the load.
            self->m_error = quorvane::tr("No se pudo cargar la guía. Inténtalo de nuevo.");
        }
        self->render();
    }

    // Each backend request has 12 s; an expiry ends this load as a failure and drops the late answer.
    auto *deadline = new QTimer(this);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, this, [this, generation]() {
        if (m_loadGeneration != generation)
            return;
        // Raising the counter makes the waiting coroutine return when its answer comes, so the
        // handler itself has to end the loading state. The guide on screen stays, but without
        // m_serverGuide it cannot be confirmed.
        ++m_loadGeneration;
        m_serverGuide = false;
        m_firstLoad = false;
        m_loading = false;
        render();
    });
    QPointer<QTimer> timer(deadline);
    QPointer<QuorvaneApi> api = m_api;
    try {
        if (!api)
            throw QuorvaneApiException(QStringLiteral("Invalid guide"));
        deadline->start(kGuideTimeoutMs);
        const QString guidePath = QStringLiteral("/help/user-guide?language=") + ApiPath::query(m_language);
        const QJsonObject guide = co_await api->get(guidePath);
        if (!currentLoad())
            co_return;
        if (!validGuide(guide))
            throw QuorvaneApiException(QStringLiteral("Invalid guide"));
        self->m_guide = guide;
        self->m_serverGuide = true;
        if (self->m_signedIn) {
            // Calling start() on a running timer begins anew, which gives the second request its
            // full time.
            if (timer)
                timer->start(kGuideTimeoutMs);
            const QString readingPath = QStringLiteral("/help/user-guide/reading");
            const QJsonObject reading = co_await api->get(readingPath);
            if (!currentLoad())
                co_return;
            const QJsonObject shown = *self->m_guide;
            // A reading of another hash or version is not kept, so the reader is asked to confirm
            // again for this guide.
            if (reading.value(QStringLiteral("guide_hash")) == shown.value(QStringLiteral("guide_hash"))
                && reading.value(QStringLiteral("version")) == shown.value(QStringLiteral("version")))
                self->m_reading = reading;
        }
    } catch (...) {
        if (!currentLoad())
            co_return;
        // No error text is set here: the guide held stays readable, and render() shows the offline
        // hint. This also applies when the guide came but the reading failed.
        self->m_serverGuide = false;
    }
    // Left running, the timer would fire later with the generation still equal and clear
    // m_serverGuide on a finished load.
    if (timer)
        timer->deleteLater();
    self->m_firstLoad = false;
    self->m_loading = false;
    self->render();
}

// Posts the reading for the guide on screen and keeps the reply as m_reading, which makes render()
// replace the check box with the date of reading.
QCoro::Task<> UserGuidePage::confirm()
{
    if (!m_readChecked || !m_guide || m_saving || !m_serverGuide || !m_signedIn)
        co_return;
    m_saving = true;
    m_error.clear();
    render();
    QPointer<UserGuidePage> self(this);
    // A copy, so that the body sent and the check of the reply refer to the same guide whatever
    // happens to m_guide meanwhile.
    const QJsonObject guide = *m_guide;
    // Shared between the timer's handler and this coroutine, either of which may be the last to
    // use it. Once it is true, the handler has ended the save and the coroutine leaves the page
    // alone.
    auto expired = std::make_shared<bool>(false);
    auto *deadline = new QTimer(this);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, this, [this, expired]() {
        *expired = true;
        m_error = UiStrings::serverError(QStringLiteral("Invalid reading receipt"));
        m_saving = false;
        render();
    });
    deadline->start(kGuideTimeoutMs);
    QPointer<QTimer> timer(deadline);
    QPointer<QuorvaneApi> api = m_api;
    try {
        if (!api)
            throw QuorvaneApiException(QStringLiteral("Invalid reading receipt"));
        const QString path = QStringLiteral("/help/user-guide/reading");
        const QJsonObject body { { QStringLiteral("version"), guide.value(QStringLiteral("version")) },
            { QStringLiteral("guide_hash"), guide.value(QStringLiteral("guide_hash")) },
            { QStringLiteral("language"), m_language }, { QStringLiteral("confirmed"), true } };
        const QJsonObject reply = co_await api->post(path, body);
        if (!self || *expired)
            co_return;
        // The reply must say confirmed and carry the hash sent; otherwise it counts as a failure
        // and the reading stays open.
        if (reply.value(QStringLiteral("confirmed")) != QJsonValue(true)
            || reply.value(QStringLiteral("guide_hash")) != guide.value(QStringLiteral("guide_hash")))
            throw QuorvaneApiException(QStringLiteral("Invalid reading receipt"));
        self->m_reading = reply;
    } catch (const std::exception &error) {
        if (!self || *expired)
            co_return;
        self->m_error = failureText(error);
    }
    // A timer left running would report a failure after the save has ended.
    if (timer)
        timer->deleteLater();
    self->m_saving = false;
    self->render();
}

} // namespace quorvane
