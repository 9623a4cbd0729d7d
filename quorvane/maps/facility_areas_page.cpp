/*
 * Shows one facility's zones on a map and lets the user draw, choose, save and delete them. A load
 * reads the whole pin list and splits it into the root, the areas linked to it and the nearby
 * zones; each write is followed by such a load, so the page shows what the backend stored. Every
 * change ends in rebuild(), which either replaces the zone editor or, while the generation number
 * is unchanged, swaps just the chooser above the drawing. The requests are coroutines that may
 * outlive the page, so they hold a QPointer to it and test it after waiting before they touch a
 * member.
 */
#include "quorvane/maps/facility_areas_page.h"

#include "platform/dialogs.h"
#include "platform/map_view/map_camera.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/maps/map_page_parts.h"
#include "quorvane/maps/pin_helpers.h"
#include "quorvane/maps/zone_editor_page.h"
#include "quorvane/ui/app_theme.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/page_bar.h"
#include "quorvane/ui/text_line.h"
#include "quorvane/ui/themed_icon.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <stdexcept>

namespace quorvane {

QString zoneOwnershipSummary(int ownZones)
{
    return zoneOwnershipSummary(ownZones, UiStrings::currentLanguage);
}

// Languages without a row fall back to the first one, Spanish. For "en" and 3 zones the result is
// "Own zones: 3 · Nearby zones: grey".
QString zoneOwnershipSummary(int ownZones, const QString &language)
{
    static const QList<QPair<const char *, const char *>> rows {
        { "es", "Zonas propias: {0} · Zonas cercanas: gris" },
        { "ro", "Zone proprii: {0} · Zone vecine: gri" },
        { "en", "Own zones: {0} · Nearby zones: grey" },
        { "fr", "Zones propres : {0} · Zones voisines : gris" },
        { "it", "Zone proprie: {0} · Zone vicine: grigio" },
        { "bg", "Собствени зони: {0} · Съседни зони: сиво" },
        { "de", "Eigene Zonen: {0} · Nachbarzonen: grau" },
        { "pl", "Własne strefy: {0} · Sąsiednie strefy: szare" },
    };
    const QString lang = UiStrings::normalize(language);
    QString text = QString::fromUtf8(rows.first().second);
    for (const auto &[code, pattern] : rows) {
        if (lang == QLatin1String(code))
            text = QString::fromUtf8(pattern);
    }
    return text.replace(QStringLiteral("{0}"), QString::number(ownZones));
}

namespace {

// The id as text, the form in which this page compares ids.
QString idOf(const QJsonObject &pin)
{
    return jsonText(pin.value(QStringLiteral("id")));
}

// Both coordinates must be JSON numbers; a missing, null or text value counts as no position.
bool hasPosition(const QJsonObject &pin)
{
    return pin.value(QStringLiteral("lat")).isDouble() && pin.value(QStringLiteral("lng")).isDouble();
}

} // namespace

// rebuild() needs the layout and puts up the waiting page first, so there is something to see
// while load() waits for its answer. Without an API, load() returns at once and the waiting page
// stays.
FacilityAreasPage::FacilityAreasPage(QuorvaneApi *api, QJsonObject root, QWidget *parent)
    : QWidget(parent), m_api(api), m_root(std::move(root))
{
    setObjectName(QStringLiteral("facilityAreasPage"));
    setAutoFillBackground(true);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    rebuild();
    load();
}

// The last return serves "facility" and also any role not listed here.
QString FacilityAreasPage::label(const QString &role)
{
    if (role == QLatin1String("dock"))
        return quorvane::tr("Zona de muelles");
    if (role == QLatin1String("waiting"))
        return quorvane::tr("Parking");
    if (role == QLatin1String("exit"))
        return quorvane::tr("Marcar salida");
    return quorvane::tr("Recinto completo");
}

// The root comes first and only with an outline, while areas are listed even without one. A root
// with an outline and two areas therefore gives three entries.
QList<QJsonObject> FacilityAreasPage::ownZones() const
{
    QList<QJsonObject> own;
    if (!readZonePolygon(m_root.value(QStringLiteral("zone"))).isEmpty())
        own.append(m_root);
    own.append(m_areas);
    return own;
}

// Carries over the root's own title, address, position and notes, so that a patch made for the
// zone or the role sends them unchanged. A null `zone` clears the outline. A key the root lacks is
// left out of the body, because inserting an undefined value into a QJsonObject adds nothing.
QJsonObject FacilityAreasPage::rootPayload(const QJsonValue &zone) const
{
    QJsonObject body;
    body.insert(QStringLiteral("kind"), QStringLiteral("warehouse"));
    for (const char *key : { "title", "address", "lat", "lng", "notes" })
        body.insert(QLatin1String(key), m_root.value(QLatin1String(key)));
    body.insert(QStringLiteral("automation_role"), QStringLiteral("facility"));
    body.insert(QStringLiteral("facility_pin_id"), QJsonValue());
    body.insert(QStringLiteral("zone"), zone);
    return body;
}

// Reads all pins and sorts them again from scratch. With `selectId` the selection and role are
// taken from the fresh data; without it both stay as they were. A failure leaves the lists and the
// generation alone, so an open editor keeps its drawing and only the error text appears.
QCoro::Task<> FacilityAreasPage::load(std::optional<QString> selectId)
{
    if (!m_api)
        co_return;
    QPointer<FacilityAreasPage> self(this);
    try {
        QCoro::Task<QJsonArray> read = m_api->getList(QStringLiteral("/pins"));
        const QJsonArray answer = co_await std::move(read);
        // The page may have been closed during the request; no member may be read before this
        // test.
        if (!self)
            co_return;
        const QString rootId = idOf(m_root);
        QList<QJsonObject> pins;
        for (const QJsonValue &value : answer) {
            if (value.isObject())
                pins.append(value.toObject());
        }
        // The root is refreshed before the sorting below, because the distances are measured from
        // its position. If the answer doesn't contain it, the old copy stays in use.
        for (const QJsonObject &pin : pins) {
            if (idOf(pin) == rootId)
                m_root = pin;
        }
        m_areas.clear();
        m_nearby.clear();
        const std::optional<LatLng> at = pinPosition(m_root);
        for (const QJsonObject &pin : pins) {
            const bool area = jsonText(pin.value(QStringLiteral("facility_pin_id"))) == rootId;
            // Linked areas are taken out before the distance test, so they belong to the facility
            // however far away they lie and whether or not they have an outline.
            if (area) {
                m_areas.append(pin);
                continue;
            }
            // A nearby zone needs an outline to draw and a position to measure from. If the root
            // itself has no position, the nearby list stays empty.
            if (idOf(pin) == rootId || readZonePolygon(pin.value(QStringLiteral("zone"))).isEmpty() || !hasPosition(pin)
                || !at)
                continue;
            // The distance is in whole metres and the limit is exclusive: 1999 is near, 2000 is
            // not.
            if (geodesicMetres(*at, *pinPosition(pin)) < 2000)
                m_nearby.append(pin);
        }
        m_loaded = true;
        m_error.clear();
        if (selectId) {
            m_selected.reset();
            // The root is searched here even without an outline, unlike in ownZones().
            for (const QJsonObject &zone : QList<QJsonObject> { m_root } + m_areas) {
                if (idOf(zone) == *selectId) {
                    m_selected = zone;
                    break;
                }
            }
            const QString role = m_selected ? jsonText(m_selected->value(QStringLiteral("automation_role"))) : QString();
            m_role = role.isEmpty() ? QStringLiteral("dock") : role;
        }
        // A new generation changes the editor's key, so rebuild() makes a new editor from the data
        // just read.
        ++m_generation;
        rebuild();
    } catch (const std::exception &error) {
        if (!self)
            co_return;
        m_error = failureText(error);
        rebuild();
    }
}

// Selects a zone for editing, or starts a new one when `zone` is empty. The role follows the zone
// and falls back to "dock" when it has none.
void FacilityAreasPage::choose(const std::optional<QJsonObject> &zone)
{
    // A chosen zone drops the remembered view, so the next editor gets no initial centre or zoom.
    // A new zone keeps it, and the user goes on drawing where the map was.
    if (zone) {
        m_cameraCentre.reset();
        m_cameraZoom.reset();
    }
    m_selected = zone;
    const QString role = zone ? jsonText(zone->value(QStringLiteral("automation_role"))) : QString();
    m_role = role.isEmpty() ? QStringLiteral("dock") : role;
    ++m_generation;
    m_error.clear();
    rebuild();
}

void FacilityAreasPage::setRole(const QString &role)
{
    m_role = role;
    // The role reaches the editor as its initial exit mark, which is handed over only at creation,
    // hence a new editor.
    ++m_generation;
    rebuild();
}

// Writes the drawn outline either to the root, for the role "facility", or to an area pin of its
// own. Areas are patched when one is being edited and posted otherwise. A failed request ends in
// m_error with the generation unchanged, so the drawing remains for another try.
QCoro::Task<> FacilityAreasPage::save(ZonePoints points, bool exitMark)
{
    if (m_busy || !m_api)
        co_return;
    // Set before the first wait, so a second save or a delete started meanwhile returns at once.
    // The rebuild only swaps the chooser for one with disabled controls and a progress bar.
    m_busy = true;
    m_error.clear();
    rebuild();
    QPointer<FacilityAreasPage> self(this);
    QuorvaneApi *api = m_api;
    // The exit mark set in the editor wins over the role chosen in the list.
    const QString role = exitMark ? QStringLiteral("exit") : m_role;
    try {
        QString savedId;
        if (role == QLatin1String("facility")) {
            QCoro::Task<QJsonObject> patching = api->patch(pinPath(m_root.value(QStringLiteral("id"))),
                rootPayload(zonePolygonJson(points)));
            const QJsonObject answer = co_await std::move(patching);
            savedId = jsonText(answer.value(QStringLiteral("id")));
        } else {
            // The area's position is worked out before anything is written: an outline without an inside changes
            // nothing on the backend.
            const LatLng centre = zoneInteriorPoint(points);
            // Areas hang on a root that is a facility. A root without that role gets it first,
            // with its present zone sent back unchanged, before an area refers to it.
            if (m_root.value(QStringLiteral("automation_role")).toString() != QLatin1String("facility")) {
                QCoro::Task<QJsonObject> patching = api->patch(
                    pinPath(m_root.value(QStringLiteral("id"))), rootPayload(m_root.value(QStringLiteral("zone"))));
                co_await std::move(patching);
                // The code below reads m_root, m_selected and m_areas, so it must stop here if the
                // page is gone.
                if (!self)
                    co_return;
            }
            // With the root selected, drawing another role makes a new area and leaves the root's
            // outline alone.
            const bool editing = m_selected && idOf(*m_selected) != idOf(m_root);
            QString title;
            // An edited area keeps its title while its role is unchanged. A new area, or one that
            // changes role, gets a numbered title.
            if (editing && m_selected->value(QStringLiteral("automation_role")).toString() == role) {
                title = m_selected->value(QStringLiteral("title")).toString();
            } else {
                // Counts the areas that already have this role: with two docks, k goes from 1 to 3
                // and the title ends in 3.
                int k = 1;
                for (const QJsonObject &area : std::as_const(m_areas))
                    k += area.value(QStringLiteral("automation_role")).toString() == role;
                title = m_root.value(QStringLiteral("title")).toString() + QStringLiteral(" · ") + label(role)
                    + QLatin1Char(' ') + QString::number(k);
            }
            QJsonObject body;
            body.insert(QStringLiteral("kind"), QStringLiteral("warehouse"));
            body.insert(QStringLiteral("title"), title);
            body.insert(QStringLiteral("address"), m_root.value(QStringLiteral("address")));
            body.insert(QStringLiteral("lat"), centre.lat);
            body.insert(QStringLiteral("lng"), centre.lon);
            body.insert(QStringLiteral("automation_role"), role);
            body.insert(QStringLiteral("facility_pin_id"), m_root.value(QStringLiteral("id")));
            body.insert(QStringLiteral("zone"), zonePolygonJson(points));
            // Notes of an edited area are sent back with the body; a new area starts with null.
            body.insert(QStringLiteral("notes"), editing ? m_selected->value(QStringLiteral("notes")) : QJsonValue());
            QJsonObject answer;
            if (editing) {
                QCoro::Task<QJsonObject> patching = api->patch(pinPath(m_selected->value(QStringLiteral("id"))), body);
                answer = co_await std::move(patching);
            } else {
                QCoro::Task<QJsonObject> posting = api->post(QStringLiteral("/pins"), body);
                answer = co_await std::move(posting);
            }
            savedId = jsonText(answer.value(QStringLiteral("id")));
        }
        if (!self)
            co_return;
        // Reloading by id selects the zone just written, including a new one whose id comes from
        // the answer.
        QCoro::Task<> reload = load(savedId);
        co_await std::move(reload);
        // load() keeps its own request failure in m_error. The message is about the write, which
        // has succeeded by this point.
        if (self)
            showTransientMessage(this, quorvane::tr("Zona guardada."));
    } catch (const std::exception &error) {
        if (self)
            m_error = failureText(error);
    }
    // Reached after success and failure alike, so the controls are enabled again in both cases.
    // After an early return above, the page no longer exists and has nothing to reset.
    if (self) {
        m_busy = false;
        rebuild();
    }
}

// Deletes the selected zone, after a question unless `confirmed` is true. The root is only
// stripped of its outline, while an area is archived.
QCoro::Task<> FacilityAreasPage::remove(bool confirmed)
{
    if (!m_selected || m_busy || !m_api)
        co_return;
    QPointer<FacilityAreasPage> self(this);
    // A copy, since the selection can change while the dialog or a request is pending. The zone
    // named in the question is the one deleted.
    const QJsonObject zone = *m_selected;
    if (!confirmed) {
        DialogSpec spec;
        spec.title = quorvane::tr("¿Eliminar esta zona?");
        spec.text = zone.value(QStringLiteral("title")).toString() + QStringLiteral("\n\n")
            + quorvane::tr("Se eliminará la zona seleccionada. La ubicación de la empresa y las demás zonas se conservarán.");
        spec.buttons = { DialogButton { quorvane::tr("Cancelar"), false, false },
            DialogButton { quorvane::tr("Eliminar"), true, true } };
        QCoro::Task<QVariant> asking = showDialog(this, std::move(spec));
        const QVariant answer = co_await std::move(asking);
        // Anything but an explicit yes cancels. Busy is tested again because another operation may
        // have begun while the dialog was open.
        if (!self || answer != QVariant(true) || m_busy)
            co_return;
    }
    m_busy = true;
    m_error.clear();
    rebuild();
    QuorvaneApi *api = m_api;
    try {
        // The root pin is the facility's location and carries the links of the other areas, so it
        // is patched with a null zone and not archived.
        if (idOf(zone) == idOf(m_root)) {
            QCoro::Task<QJsonObject> patching
                = api->patch(pinPath(m_root.value(QStringLiteral("id"))), rootPayload(QJsonValue()));
            co_await std::move(patching);
        } else {
            QCoro::Task<QJsonObject> archiving
                = api->post(pinPath(zone.value(QStringLiteral("id"))) + QStringLiteral("/archive"), QJsonObject());
            co_await std::move(archiving);
        }
        if (!self)
            co_return;
        // load() without an id keeps the selection, so the deleted zone has to be dropped
        // beforehand.
        m_selected.reset();
        QCoro::Task<> reload = load();
        co_await std::move(reload);
    } catch (const std::exception &error) {
        if (self)
            m_error = failureText(error);
    }
    if (self) {
        m_busy = false;
        rebuild();
    }
}

// Builds the bar above the map from the current state: role list, saved zones, summary, progress
// and error. It is made anew on every call, so its controls need no updating; the caller names it
// and places it.
QWidget *FacilityAreasPage::buildChooser()
{
    auto *chooser = new QWidget;
    auto *column = new QVBoxLayout(chooser);
    column->setContentsMargins(12, 4, 12, 0);
    auto *top = new QHBoxLayout;
    auto *title = plainLabel(m_root.value(QStringLiteral("title")).toString());
    title->setStyleSheet(QStringLiteral("font-weight: bold;"));
    title->setMinimumWidth(0);
    top->addWidget(title, 1);
    auto *fresh
        = textButton(new QPushButton(themedIcon(QStringLiteral("add"), AppTheme::primary), quorvane::tr("Nueva zona")));
    fresh->setObjectName(QStringLiteral("facilityNewZone"));
    fresh->setEnabled(!m_busy);
    connect(fresh, &QPushButton::clicked, this, [this]() { choose(std::nullopt); });
    top->addWidget(fresh);
    column->addLayout(top);
    auto *selectors = new QHBoxLayout;
    selectors->setSpacing(10);
    auto *roles = new QComboBox;
    roles->setObjectName(QStringLiteral("facilityRole"));
    for (const char *role : { "dock", "waiting", "exit", "facility" })
        roles->addItem(label(QString::fromLatin1(role)), QString::fromLatin1(role));
    // findData() gives -1 for a role not in the list; the first entry, the dock, is then shown.
    roles->setCurrentIndex(std::max(0, roles->findData(m_role)));
    roles->setEnabled(!m_busy);
    // `activated` comes only from a user's choice. Setting the index from code, as above, doesn't
    // call setRole() and so can't start another rebuild.
    connect(roles, &QComboBox::activated, this, [this, roles](int index) { setRole(roles->itemData(index).toString()); });
    // Each choice with its caption above it.
    const auto captioned = [&](const QString &caption, QWidget *field, int stretch) {
        auto *holder = new QVBoxLayout;
        holder->setSpacing(2);
        auto *label = plainLabel(caption);
        label->setStyleSheet(QStringLiteral("color: #33475B; font-size: 12px;"));
        label->setBuddy(field);
        field->setAccessibleName(caption);
        holder->addWidget(label);
        holder->addWidget(field);
        selectors->addLayout(holder, stretch);
    };
    captioned(quorvane::tr("Tipo de zona"), roles, 0);
    auto *zones = new QComboBox;
    zones->setObjectName(QStringLiteral("facilityZones"));
    zones->setPlaceholderText(quorvane::tr("Zonas guardadas"));
    const QList<QJsonObject> own = ownZones();
    for (const QJsonObject &zone : own) {
        const bool isRoot = idOf(zone) == idOf(m_root);
        zones->addItem(isRoot ? quorvane::tr("Recinto completo") + QStringLiteral(" · ") + zone.value(QStringLiteral("title")).toString()
                              : zone.value(QStringLiteral("title")).toString(),
            idOf(zone));
    }
    // Index -1 shows the placeholder. It applies to a new zone and also to a selected root without
    // an outline, which isn't in the list.
    zones->setCurrentIndex(m_selected ? zones->findData(idOf(*m_selected)) : -1);
    zones->setEnabled(!m_busy);
    // The list is captured by value, so an index always refers to the entries this box was filled
    // with.
    connect(zones, &QComboBox::activated, this, [this, own](int index) {
        if (index >= 0 && index < own.size())
            choose(own[index]);
    });
    captioned(quorvane::tr("Zonas guardadas"), zones, 1);
    column->addLayout(selectors);
    auto *summary = plainLabel(zoneOwnershipSummary(int(own.size())));
    summary->setObjectName(QStringLiteral("zone-ownership-summary"));
    summary->setStyleSheet(QStringLiteral("color: #607D8B; font-size: 12px;"));
    column->addWidget(summary);
    if (m_busy) {
        auto *progress = new QProgressBar;
        // An equal minimum and maximum makes Qt show a moving bar without a percentage.
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        progress->setMaximumHeight(4);
        column->addWidget(progress);
    }
    if (!m_error.isEmpty()) {
        auto *error = plainLabel(UiStrings::serverError(m_error));
        error->setObjectName(QStringLiteral("facilityError"));
        error->setWordWrap(true);
        error->setStyleSheet(QStringLiteral("color: #D32F2F;"));
        column->addWidget(error);
    }
    return chooser;
}

// Brings the page in line with the state in one of three ways: a waiting page until the first load
// succeeds, a new chooser while the generation is unchanged, or a new editor.
void FacilityAreasPage::rebuild()
{
    if (!m_loaded) {
        if (m_current)
            m_current->deleteLater();
        auto *waiting = new QWidget;
        auto *column = new QVBoxLayout(waiting);
        column->setContentsMargins(0, 0, 0, 0);
        const PageBar bar = makePageBar(waiting, QStringLiteral("facilityAreas"));
        bar.title->setText(m_root.value(QStringLiteral("title")).toString());
        column->addWidget(bar.widget);
        column->addStretch();
        if (m_error.isEmpty()) {
            auto *progress = new QProgressBar;
            progress->setRange(0, 0);
            progress->setTextVisible(false);
            progress->setMaximumWidth(200);
            column->addWidget(progress, 0, Qt::AlignCenter);
        } else {
            auto *error = plainLabel(UiStrings::serverError(m_error));
            error->setObjectName(QStringLiteral("facilityError"));
            error->setWordWrap(true);
            error->setAlignment(Qt::AlignCenter);
            column->addWidget(error);
        }
        column->addStretch();
        m_layout->addWidget(waiting);
        m_current = waiting;
        return;
    }
    const QString key = QStringLiteral("zones-") + QString::number(m_generation);
    if (m_editor && m_editor->property("zonesKey").toString() == key) {
        // Same editor: only the chooser changes (busy, error), so the drawing stays.
        QWidget *chooser = buildChooser();
        if (QWidget *old = m_editor->findChild<QWidget *>(QStringLiteral("facilityChooser"))) {
            QLayout *layout = m_editor->layout();
            // The new chooser needs the same name, or the next rebuild wouldn't find it.
            chooser->setObjectName(QStringLiteral("facilityChooser"));
            layout->replaceWidget(old, chooser);
            // Deleted later, not at once: the signal that led here may have come from a control
            // inside it.
            old->deleteLater();
        }
        return;
    }
    if (m_current)
        m_current->deleteLater();
    ZoneEditorOptions options;
    options.api = m_api;
    // The fixed coordinates serve only a root that has no position.
    options.pinPosition = pinPosition(m_root).value_or(LatLng { 40.4168, -3.7038 });
    options.initialCenter = m_cameraCentre;
    options.initialZoom = m_cameraZoom;
    QPointer<FacilityAreasPage> self(this);
    // Remembers the view, so that an editor made after a role change opens where the last one was.
    options.onCameraChanged = [self](const MapCamera &camera) {
        if (!self)
            return;
        self->m_cameraCentre = camera.center();
        self->m_cameraZoom = camera.zoom();
    };
    QWidget *chooser = buildChooser();
    chooser->setObjectName(QStringLiteral("facilityChooser"));
    options.header = chooser;
    if (m_selected) {
        options.onDelete = [self]() {
            if (self && !self->m_busy)
                self->remove();
        };
    }
    // The inner coroutine takes everything as parameters, which are copied into its own frame.
    // Captures would live in the lambda, which goes away with the editor when the reload after a
    // save replaces it.
    options.onSave = [self](ZonePoints points, bool exit) -> QCoro::Task<> {
        return [](QPointer<FacilityAreasPage> self, ZonePoints points, bool exit) -> QCoro::Task<> {
            if (self)
                co_await self->save(points, exit);
        }(self, std::move(points), exit);
    };
    for (const QJsonObject &pin : std::as_const(m_nearby)) {
        options.otherZones.append(ZoneEntry { pin, readZonePolygon(pin.value(QStringLiteral("zone"))),
            pin.value(QStringLiteral("automation_role")).toString(), false });
    }
    // The selected zone is left out because it is the drawing itself, given as the initial points
    // below. Outlines of fewer than three points enclose nothing and are skipped.
    for (const QJsonObject &zone : ownZones()) {
        if (m_selected && idOf(zone) == idOf(*m_selected))
            continue;
        const ZonePoints points = readZonePolygon(zone.value(QStringLiteral("zone")));
        if (points.size() >= 3)
            options.otherZones.append(
                ZoneEntry { zone, points, zone.value(QStringLiteral("automation_role")).toString(), true });
    }
    options.onZoneTap = [self](ZoneEntry entry) {
        if (self && !self->m_busy)
            self->choose(entry.pin);
    };
    options.initialPoints = m_selected ? readZonePolygon(m_selected->value(QStringLiteral("zone"))) : ZonePoints();
    options.requirePin = false;
    options.allowExitMark = true;
    options.initialExitMark = m_role == QLatin1String("exit");
    m_editor = new ZoneEditorPage(std::move(options));
    // Ties the editor to this generation; the comparison at the top of rebuild() reads it back.
    m_editor->setProperty("zonesKey", key);
    m_layout->addWidget(m_editor);
    m_current = m_editor;
}

} // namespace quorvane
