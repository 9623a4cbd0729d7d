/*
 * Shows the shared places on a map, with a search field, a results card and, when the owner allows
 * it, a way to add a place. The feed starts once the map is ready; its answers go through
 * accept(), which updates m_places and m_pins, and then rebuild(), which draws markers, error,
 * progress and results. These lists are tied by position: m_places to m_pins, m_slotPictures to
 * the layer's markers, and m_markerPlaces from a marker back to its place. A search filters the
 * places at once and then asks the server after a short delay.
 */
#include "quorvane/company_maps/shared_locations_page.h"

#include "platform/app_lifecycle.h"
#include "platform/map_view/map_view.h"
#include "platform/map_view/marker_layer.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/i18n/ui_strings.h"
#include "quorvane/core/json_values.h"
#include "quorvane/maps/map_page_parts.h"
#include "quorvane/maps/map_pin_photo_cache.h"
#include "quorvane/maps/pin_helpers.h"
#include "quorvane/maps/place_markers.h"
#include "quorvane/maps/viewport_pins.h"
#include "quorvane/trailers/roadside_trailers.h"
#include "quorvane/ui/button_look.h"
#include "quorvane/ui/search_strip.h"
#include "quorvane/ui/page_bar.h"
#include "quorvane/ui/text_line.h"
#include "quorvane/ui/themed_icon.h"

#include <QHBoxLayout>
#include <QHash>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace quorvane {

namespace {

// A missing field reads as undefined, not null, so both are tested; either one means the pin is
// not an area.
bool isArea(const QJsonObject &pin)
{
    const QJsonValue facility = pin.value(QStringLiteral("facility_pin_id"));
    return !(facility.isNull() || facility.isUndefined());
}

// Lower case to match the query, which searchPins() lowers too. Title and address are joined by a
// space, so a query can run across both: "Norte" at "Calle 5" is found by "norte calle".
QString placeText(const QJsonObject &pin)
{
    return (pin.value(QStringLiteral("title")).toString() + QLatin1Char(' ')
        + pin.value(QStringLiteral("address")).toString())
        .toLower();
}

} // namespace

SharedLocationsPage::SharedLocationsPage(
    QuorvaneApi *api, std::function<void(QJsonObject)> onShowPlace, CreatePlace onCreatePlace, QWidget *parent)
    : QWidget(parent), m_api(api), m_onShowPlace(std::move(onShowPlace)), m_onCreatePlace(std::move(onCreatePlace))
{
    setObjectName(QStringLiteral("sharedLocationsPage"));
    setAutoFillBackground(true);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    QPointer<SharedLocationsPage> self(this);
    const PageBar bar = makePageBar(this, QStringLiteral("sharedLocations"), [self]() {
        if (self)
            self->load();
    });
    m_title = bar.title;
    column->addWidget(bar.widget);

    auto *searchRow = new QWidget;
    auto *searchLayout = new QHBoxLayout(searchRow);
    searchLayout->setContentsMargins(12, 6, 12, 6);
    m_search = new QLineEdit;
    m_search->setObjectName(QStringLiteral("sharedLocationsSearch"));
    addSearchIcon(m_search, QColor(0x60, 0x7D, 0x8B));
    m_search->setClearButtonEnabled(true);
    connect(m_search, &QLineEdit::textEdited, this, &SharedLocationsPage::searchPins);
    searchLayout->addWidget(m_search);
    column->addWidget(searchRow);

    m_error = plainLabel();
    m_error->setObjectName(QStringLiteral("sharedLocationsError"));
    m_error->setWordWrap(true);
    m_error->setStyleSheet(QStringLiteral("color: #D32F2F; padding: 2px 12px;"));
    m_error->hide();
    column->addWidget(m_error);
    m_progress = new QProgressBar;
    // A range of 0 to 0 makes Qt show a moving busy bar instead of a percentage.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setMaximumHeight(4);
    column->addWidget(m_progress);

    MapOptions options;
    options.initialCenter = LatLng { 40.4168, -3.7038 };
    options.initialZoom = 11.5;
    options.maxZoom = 20;
    options.backgroundColor = QColor(0xE0, 0xE0, 0xE0);
    options.interactions = MapInteractions(MapInteraction::All) & ~MapInteractions(MapInteraction::Rotate);
    m_map = new MapView(options);
    m_map->setObjectName(QStringLiteral("sharedLocationsMap"));
    column->addWidget(m_map, 1);
    m_base = new MapBaseLayers(
        m_map, [self]() { return self && pageActive(self); },
        [self]() {
            if (!self || self->m_mapReady)
                return;
            // Set first because active(), which the feed asks before reading, needs it. The feed
            // then gets the visible area before it starts, and rebuild() works out the marker keys
            // again now that the camera is usable. This callback needs m_feed, which is made
            // further down.
            self->m_mapReady = true;
            self->m_feed->bounds(self->m_map->camera().visibleBounds());
            self->m_feed->start();
            self->rebuild();
        });
    QPushButton *satellite = m_base->makeSatelliteButton(bar.widget);
    bar.row->insertWidget(bar.row->count() - 1, satellite);
    m_markers = new MarkerLayer(m_map);
    m_markers->setObjectName(QStringLiteral("sharedLocationsMarkers"));
    m_map->addLayer(m_markers);
    // Trailers left at the roadside, read while the page is on screen.
    m_roadside = new RoadsideTrailerLayer(
        api, [self]() { return self && pageActive(self); }, {}, m_map);
    m_roadside->setObjectName(QStringLiteral("sharedLocationsRoadsideTrailers"));
    m_map->addLayer(m_roadside);
    m_roadside->start();
    connect(m_markers, &MarkerLayer::markerTapped, this, [this](int index, const QString &) {
        // A marker's index is not its place's index, since places can be left out of the map. With
        // places 0 to 3 and place 1 an area, m_markerPlaces is 0, 2, 3, and a tap on marker 1
        // opens m_pins[2].
        if (index >= 0 && index < m_markerPlaces.size() && m_onShowPlace)
            m_onShowPlace(m_pins.at(m_markerPlaces[index]).toObject());
    });
    connect(m_map, &MapView::tapped, this, [this](LatLng point, QPointF) {
        // A plain tap creates a place only in placing mode; a long press does so at once, without
        // that mode.
        if (m_placing && m_onCreatePlace)
            create(point);
    });
    connect(m_map, &MapView::longPressed, this, [this](LatLng point, QPointF) {
        if (m_onCreatePlace)
            create(point);
    });
    connect(m_map, &MapView::mapEvent, this, [this](const MapEvent &event) {
        m_feed->bounds(event.camera.visibleBounds());
    });

    m_photoCache = new MapPinPhotoCache(this);
    // A new photo is shown through a whole rebuild(): the cache's revision has changed, so the
    // place's held state is asked again and its picture drawn anew.
    connect(m_photoCache, &MapPinPhotoCache::loaded, this, [this](const QString &) { rebuild(); });
    m_feed = new ViewportPins(
        api, [self]() { return self && self->active(); },
        [self](QJsonArray list) {
            if (self)
                self->accept(list);
        },
        [self](std::exception_ptr failure) {
            // The places already held stay on the map. The stored text also keeps accept() from
            // taking its shortcut, so the next good answer clears the message even if the places
            // are the same.
            if (!self)
                return;
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception &error) {
                self->m_errorText = failureText(error);
            } catch (...) {
                self->m_errorText = QStringLiteral("Error");
            }
            self->rebuild();
        },
        this);
    connect(&AppLifecycle::instance(), &AppLifecycle::resumed, this, [this]() { load(); });

    // A child of the map and in no layout, so it floats above it; layoutOverlays() gives it its
    // place and size.
    m_resultsCard = new QFrame(m_map);
    m_resultsCard->setObjectName(QStringLiteral("sharedLocationsResults"));
    m_resultsCard->setStyleSheet(
        QStringLiteral("#sharedLocationsResults { background: white; border-radius: 12px; border: 1px solid #DDE3EA; }"));
    auto *cardLayout = new QVBoxLayout(m_resultsCard);
    cardLayout->setContentsMargins(4, 4, 4, 4);
    m_results = new QListWidget;
    m_results->setFrameShape(QFrame::NoFrame);
    m_results->setTextElideMode(Qt::ElideRight);
    m_results->setWordWrap(false);
    connect(m_results, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        const int row = m_results->row(item);
        // The list rows and m_listed are filled together in renderResults(), so the row number
        // finds the place.
        if (row >= 0 && row < m_listed.size())
            choose(m_listed[row]);
    });
    cardLayout->addWidget(m_results);
    m_resultsCard->hide();

    // Exactly one of m_add and m_readOnly is made, depending on whether places can be created.
    // Code further down tests the pointers for null to tell which.
    if (m_onCreatePlace) {
        m_add = new QPushButton(m_map);
        m_add->setObjectName(QStringLiteral("sharedLocationsAdd"));
        m_add->setFixedSize(56, 56);
        m_add->setIconSize(QSize(26, 26));
        mapButton(m_add, true);
        m_add->setCheckable(true);
        connect(m_add, &QPushButton::clicked, this, [this]() {
            // m_placing is the state that counts. The click has already flipped the button's own
            // check, and rebuild() sets it again from m_placing.
            m_placing = !m_placing;
            rebuild();
        });
    } else {
        // A chip that only says so: the lock icon beside its text, never pressed.
        m_readOnly = new QToolButton(m_map);
        m_readOnly->setObjectName(QStringLiteral("sharedLocationsReadOnly"));
        m_readOnly->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        m_readOnly->setIcon(themedIcon(QStringLiteral("lock"), QColor(0x33, 0x47, 0x5B)));
        m_readOnly->setFocusPolicy(Qt::NoFocus);
        m_readOnly->setAttribute(Qt::WA_TransparentForMouseEvents);
        mapButton(m_readOnly);
    }
    m_searchTimer = new QTimer(this);
    m_searchTimer->setSingleShot(true);
    m_searchTimer->setInterval(searchDelayMs);

    connect(&UiLanguage::instance(), &UiLanguage::languageChanged, this, &SharedLocationsPage::retranslate);
    // Comes last because it runs rebuild() and layoutOverlays(), which use the map, markers, photo
    // cache, results card and buttons made above.
    retranslate();
}

SharedLocationsPage::~SharedLocationsPage()
{
    // Both are child objects and would otherwise outlive this class's members, since the base
    // destructor deletes them later.
    m_feed->dispose();
    m_photoCache->clear();
}

bool SharedLocationsPage::active() const
{
    return m_mapReady && pageActive(this);
}

void SharedLocationsPage::retranslate()
{
    m_title->setText(quorvane::tr("Mapa de ubicaciones"));
    setSearchHint(m_search, quorvane::tr("Buscar empresa o dirección"));
    if (m_add) {
        m_add->setToolTip(plainToolTip(quorvane::tr("+ Añadir ubicación")));
        m_add->setAccessibleName(m_add->toolTip());
    }
    if (m_readOnly)
        m_readOnly->setText(quorvane::tr("Solo lectura"));
    rebuild();
    // Asked for directly: rebuild() lays out again only when the number of results changes, but
    // the read-only text may have a new width.
    layoutOverlays();
}

QCoro::Task<> SharedLocationsPage::load()
{
    // The answer does not come back here; it reaches the page through the callbacks given to the
    // feed. Nothing of the page is used after the await, so no check that it still exists is
    // needed.
    QCoro::Task<> refresh = m_feed->refresh();
    co_await std::move(refresh);
}

void SharedLocationsPage::accept(const QJsonArray &list)
{
    // Items that are not places are left out.
    QJsonArray places = list;
    // The copy shares its data with list until a non-object turns up; only then is a filtered
    // array built. An answer of A, 3, B becomes A, B, which keeps m_places and m_pins at the same
    // positions.
    for (auto item = list.constBegin(); item != list.constEnd(); ++item) {
        if (!item->isObject()) {
            places = QJsonArray();
            for (const QJsonValue &value : list) {
                if (value.isObject())
                    places.append(value);
            }
            break;
        }
    }
    // An unchanged answer skips the rebuild, except on the first load, after an error or after a
    // failed photo read, where the rebuild clears the message or asks for the photo again.
    if (m_loaded && m_errorText.isEmpty() && !m_photoRetry && places == m_pins) {
        m_photoCache->accept(m_photoListed);
        return;
    }
    // Each place is read once, into the last answer's entry at the same position, and the photo cache and the
    // markers share what was read. Values are read in place, the photo version only of places with a photo (it means
    // nothing without one). A place that is still at its position keeps its id text, version text and marker picture
    // there; a place that moved takes its picture from where it was.
    const qsizetype oldCount = m_places.size();
    // Stays true while the count, ids, photo flags and versions are those of the last answer;
    // m_photoListed can then be used again as it is.
    bool samePhotos = places.size() == oldCount;
    m_places.reserve(places.size());
    QHash<QString, MarkerPicture> displaced; // pictures of entries written over before their place came
    QHash<QString, qsizetype> ahead; // the entries not yet written over by their place's id, made when one moved
    qsizetype at = 0;
    for (const QJsonValue &value : std::as_const(places)) {
        if (at == m_places.size())
            m_places.emplace_back();
        Place &place = m_places[at];
        const bool hadPlace = at < oldCount;
        const QJsonObject pin = value.toObject();
        const auto end = pin.constEnd();
        // One search per field (the same readings as pinPosition, familiarMapPin and jsonText).
        const auto field = [&pin](const char *key) { return pin.constFind(QLatin1StringView(key)); };
        auto it = field("id");
        bool stayed = false;
        // NaN marks an id that is not a number. It equals nothing, so an entry with a text id
        // cannot pass for a numeric one. Comparing numbers first means an unchanged numeric id
        // needs no new text.
        double number = qQNaN();
        QString id;
        if (it != end && it->isDouble()) {
            number = it->toDouble();
            stayed = hadPlace && place.number == number;
            if (!stayed)
                id = jsonText(QJsonValue(number));
        } else if (it != end) {
            id = jsonText(*it);
            stayed = hadPlace && place.id == id;
        } else {
            stayed = hadPlace && place.id.isEmpty() && qIsNaN(place.number);
        }
        // Pictures follow their places. With A, B before and B, A now, position 0 puts A's picture
        // into displaced and takes B's from position 1; position 1 then finds A's in displaced. A
        // place not seen before gets an empty picture, which rebuild() draws.
        if (!stayed) {
            samePhotos = false;
            if (hadPlace && !place.id.isEmpty())
                displaced.insert(place.id, std::exchange(place.picture, MarkerPicture()));
            else
                place.picture = MarkerPicture();
            place.id = std::move(id);
            if (!place.id.isEmpty()) {
                if (const auto found = displaced.find(place.id); found != displaced.end()) {
                    place.picture = std::move(*found);
                    displaced.erase(found);
                } else {
                    if (ahead.isEmpty()) {
                        // Runs from the end down, so with a repeated id the entry nearest to the
                        // current position is the one kept.
                        for (qsizetype k = oldCount - 1; k > at; --k)
                            ahead.insert(m_places[k].id, k);
                    }
                    const qsizetype from = ahead.value(place.id, -1);
                    // The index is built once and not updated, so it can name a position already
                    // written over. Only entries still ahead hold the old answer's picture. Taking
                    // it leaves an empty one behind, so two places never share it.
                    if (from > at)
                        place.picture = std::exchange(m_places[from].picture, MarkerPicture());
                }
            }
        }
        place.number = number;
        it = field("has_photo");
        // Only a real JSON true counts as having a photo; a missing field or another type means
        // none.
        const bool photo = it != end && it->isBool() && it->toBool();
        QString version;
        if (photo) {
            it = field("photo_version");
            if (it != end)
                version = jsonText(*it);
        }
        // An unchanged version keeps its text, the one its picture was drawn for.
        if (!stayed || place.photo != photo || place.version != version) {
            samePhotos = false;
            place.photo = photo;
            place.version = std::move(version);
        }
        it = field("facility_pin_id");
        place.area = it != end && !it->isNull();
        const auto lat = field("lat");
        const auto lng = field("lng");
        // Both coordinates must be numbers. Otherwise the position is emptied and the place gets
        // no marker, though the search list can still show it.
        if (lat != end && lng != end && lat->isDouble() && lng->isDouble())
            place.at = LatLng { lat->toDouble(), lng->toDouble() };
        else
            place.at.reset();
        it = field("kind");
        place.parking = it != end && it->isString() && it->toString() == QLatin1StringView("parking");
        if (!place.parking) {
            it = field("visited");
            // Familiar unless visited is plainly false: a missing or odd value counts as visited,
            // and parking is familiar whatever the field says. It decides the marker size, 54 or
            // 44.
            place.familiar = it == end || !it->isBool() || it->toBool();
        } else {
            place.familiar = true;
        }
        ++at;
    }
    // When the new answer is shorter, this drops the entries left over at the end, along with
    // their pictures.
    m_places.resize(at);
    if (!samePhotos) {
        m_photoListed.clear();
        m_photoListed.reserve(m_places.size());
        for (const Place &place : std::as_const(m_places))
            m_photoListed.append(MapPinPhotoCache::Listed { place.id, place.photo, place.version });
    }
    // The cache gets the new list before rebuild() asks it which photos it holds. m_pins must be
    // replaced before that too, because rebuild() reads it by the positions in m_places.
    m_photoCache->accept(m_photoListed);
    m_pins = places;
    m_loaded = true;
    m_errorText.clear();
    m_photoRetry = false;
    rebuild();
}

// Uses the same area and query tests as the markers but does not ask for a position, so a place
// without coordinates can be listed though it is not drawn.
QList<QJsonObject> SharedLocationsPage::shownPlaces() const
{
    QList<QJsonObject> shown;
    for (const QJsonValue &value : m_pins) {
        const QJsonObject pin = value.toObject();
        if (!isArea(pin) && (m_searchQuery.isEmpty() || placeText(pin).contains(m_searchQuery)))
            shown.append(pin);
    }
    return shown;
}

QList<QJsonObject> SharedLocationsPage::listedPlaces() const
{
    QList<QJsonObject> listed;
    // Server results take the place of the local matches as soon as there are some. An empty
    // answer or a failed search leaves the local matches in the list. At most 25 entries are
    // returned.
    if (!m_searchResults.isEmpty()) {
        for (const QJsonValue &value : m_searchResults)
            listed.append(value.toObject());
    } else {
        listed = shownPlaces();
    }
    return listed.mid(0, 25);
}

void SharedLocationsPage::rebuild()
{
    ++m_rebuilds;
    m_error->setVisible(!m_errorText.isEmpty());
    if (!m_errorText.isEmpty())
        m_error->setText(UiStrings::serverError(m_errorText));
    // The bar is shown only until the first answer or error; later reads run without it.
    m_progress->setVisible(!m_loaded && m_errorText.isEmpty());

    const qreal ratio = devicePixelRatioF();
    const MapCamera camera = m_map->camera();
    // Where the world is hardly wider than the view a place may be drawn twice: its markers then go without a key.
    const bool keyless[2] = { m_mapReady && stablePinMarkerKey(QString(), &camera, 44).isEmpty(),
        m_mapReady && stablePinMarkerKey(QString(), &camera, 54).isEmpty() };
    const QString noVersion;
    const QString noKey;
    QPointer<SharedLocationsPage> self(this);
    QPointer<QuorvaneApi> client(m_api);
    // The layer's markers are changed in place: a marker that shows the same picture keeps its pixmap and key.
    QList<MapMarker> markers = m_markers->takeMarkers();
    // A slot remembers the serial of the picture its marker shows. If the layer's count does not
    // match, the slots are no longer reliable; setting them to 0 makes the pixmaps be assigned
    // again.
    if (m_slotPictures.size() != markers.size())
        m_slotPictures.fill(0, markers.size());
    qsizetype count = 0;
    m_markerPlaces.clear();
    m_markerPlaces.reserve(m_pins.size());
    for (qsizetype index = 0; index < m_places.size(); ++index) {
        Place &place = m_places[index];
        if (place.area || !place.at
            || (!m_searchQuery.isEmpty() && !placeText(m_pins.at(index).toObject()).contains(m_searchQuery)))
            continue;
        const QString &id = place.id;
        const bool photo = place.photo;
        const bool familiar = place.familiar;
        MarkerPicture &picture = place.picture;
        // Whether the photo cache holds the bytes is asked again only when the cache changed since the last answer.
        const quint64 revision = m_photoCache->revision();
        // The revision is noted with the answer, so the many rebuilds during typing do not ask the
        // cache again about an unchanged photo.
        if (photo && picture.heldAt != revision) {
            picture.held = m_photoCache->hasBytes(id);
            picture.heldAt = revision;
        }
        const bool held = photo && picture.held;
        const QString &version = photo ? place.version : noVersion;
        // Packs what the picture depends on into bits: photo 1, held 2, parking 4, familiar 8. A
        // familiar place waiting for its photo has 1 + 8 = 9; once the bytes are held it has 11,
        // and the difference makes it be drawn anew.
        const int look = int(photo) | int(held) << 1 | int(place.parking) << 2 | int(familiar) << 3;
        // The photo's bytes are fetched only when the picture is drawn anew.
        if (picture.look != look || picture.version != version || picture.ratio != ratio) {
            const std::optional<QByteArray> bytes = held ? m_photoCache->bytes(id) : std::nullopt;
            const std::optional<MapMarker> drawn
                = sharedLocationMarker(m_pins.at(index).toObject(), bytes, ratio, nullptr);
            // No marker is made and the stored look stays as it was, so drawing is tried again at
            // the next rebuild.
            if (!drawn)
                continue;
            picture.version = version;
            picture.look = look;
            picture.ratio = ratio;
            picture.pixmap = drawn->pixmap;
            picture.key = drawn->key;
            // A new serial tells the slots below that this picture is different, without comparing
            // pixmaps.
            picture.serial = ++m_pictureSerial;
        }
        // Starts a read only if the bytes are neither held nor on their way, so frequent rebuilds
        // do not double it. On failure m_photoRetry lets the next feed answer through to a
        // rebuild, which comes here again.
        if (photo && !held && client && !m_photoCache->loading(id)) {
            const QString path = pinThumbnailPath(QJsonValue(id));
            m_photoCache->get(
                id,
                [client, path]() -> QCoro::Task<QByteArray> {
                    if (!client)
                        throw std::runtime_error("no client");
                    return client->getProtectedBytes(path);
                },
                [self]() {
                    if (self)
                        self->m_photoRetry = true;
                });
        }
        if (count == markers.size()) {
            markers.append(MapMarker {});
            m_slotPictures.append(0);
        }
        MapMarker &marker = markers[count];
        marker.point = *place.at;
        const double box = familiar ? 54 : 44;
        marker.size = QSizeF(box, box);
        marker.alignment = Qt::AlignCenter;
        // familiar serves as the index here: entry 0 was worked out for size 44, entry 1 for size
        // 54.
        const QString &key = keyless[familiar] ? noKey : picture.key;
        marker.key = key;
        // The filter moves places between slots, so the pixmap is replaced only where the slot
        // last showed another picture.
        if (m_slotPictures[count] != picture.serial) {
            marker.pixmap = picture.pixmap;
            m_slotPictures[count] = picture.serial;
        }
        // Reached only for places that are drawn. count thus stays in step with m_markerPlaces and
        // is the number of markers kept below.
        ++count;
        m_markerPlaces.append(index);
    }
    markers.resize(count);
    m_slotPictures.resize(count);
    m_markers->setMarkers(std::move(markers));

    if (m_add) {
        m_add->setChecked(m_placing);
        // The icon is drawn anew only when the placing state changes.
        if (m_addIconPlacing != int(m_placing)) {
            m_addIconPlacing = int(m_placing);
            m_add->setIcon(
                themedIcon(m_placing ? QStringLiteral("location_on") : QStringLiteral("add_location"), Qt::white));
        }
    }
    // The overlays are laid out again only when the results card changes size.
    const qsizetype listed = m_listed.size();
    // Replaces m_listed, which is why the old count is taken first. The card's height depends on
    // that count alone.
    renderResults();
    if (m_listed.size() != listed || !m_laidOut)
        layoutOverlays();
}

void SharedLocationsPage::renderResults()
{
    // Shown for a non-empty query even when nothing matches, so the card can be empty.
    m_resultsCard->setVisible(!m_searchQuery.isEmpty());
    m_listed = m_searchQuery.isEmpty() ? QList<QJsonObject>() : listedPlaces();
    m_results->clear();
    for (const QJsonObject &pin : std::as_const(m_listed)) {
        auto *item = new QListWidgetItem(pin.value(QStringLiteral("title")).toString() + QStringLiteral("\n")
            + pin.value(QStringLiteral("address")).toString());
        item->setIcon(themedIcon(QStringLiteral("location_on"), QColor(0x21, 0x64, 0xDE)));
        m_results->addItem(item);
    }
}

void SharedLocationsPage::layoutOverlays()
{
    m_laidOut = true;
    const int width = m_map->width();
    const int height = m_map->height();
    // 44 pixels a result plus 8, held between 60 and 220: no result gives 60, three give 140, and
    // five would need 228 but get 220, with the rest reached by scrolling. The width is kept from
    // going below zero on a very narrow map.
    m_resultsCard->setGeometry(12, 8, std::max(0, width - 24), std::min(220, std::max(60, 8 + 44 * int(m_listed.size()))));
    m_resultsCard->raise();
    if (m_add) {
        m_add->move(width - 16 - m_add->width(), height - 34 - m_add->height());
        m_add->raise();
    }
    if (m_readOnly) {
        // The text depends on the language, so the chip is sized before its right edge is lined
        // up.
        m_readOnly->adjustSize();
        m_readOnly->move(width - 16 - m_readOnly->width(), height - 34 - m_readOnly->height());
        m_readOnly->raise();
    }
    m_base->placeCredits();
}

void SharedLocationsPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutOverlays();
}

void SharedLocationsPage::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_F5) {
        load();
        // Returning without the base call keeps F5 from being passed on to the parent widget.
        return;
    }
    QWidget::keyPressEvent(event);
}

void SharedLocationsPage::searchPins(const QString &text)
{
    // The timer may still be connected to the previous query. Without the disconnect the
    // connections would pile up, and one timeout would run the older searches as well.
    m_searchTimer->stop();
    m_searchTimer->disconnect(this);
    // Makes answers still on their way out of date: if "al" was search 4 and "alm" is search 5, a
    // late answer to 4 is dropped in runSearch().
    const int serial = ++m_searchSerial;
    m_searchQuery = text.trimmed().toLower();
    // Emptied so that listedPlaces() falls back to the local matches for the new text, which the
    // rebuild shows at once. The server is asked only from two characters on.
    m_searchResults = QJsonArray();
    rebuild();
    if (m_searchQuery.size() < 2)
        return;
    const QString query = m_searchQuery;
    connect(m_searchTimer, &QTimer::timeout, this, [this, query, serial]() { runSearch(query, serial); });
    m_searchTimer->start();
}

// query is taken by value because the coroutine still needs it after the caller has returned. A
// failed search is passed over quietly, and the local matches stay in the list.
QCoro::Task<> SharedLocationsPage::runSearch(QString query, int serial)
{
    if (!m_api)
        co_return;
    QPointer<SharedLocationsPage> self(this);
    try {
        // Percent-encoding keeps characters such as & or a space inside the search value instead
        // of breaking up the query string.
        QCoro::Task<QJsonArray> read = m_api->getList(
            QStringLiteral("/pins?search=") + QString::fromLatin1(QUrl::toPercentEncoding(query)));
        const QJsonArray answer = co_await std::move(read);
        if (!self || serial != m_searchSerial)
            co_return;
        QJsonArray objects;
        for (const QJsonValue &value : answer) {
            if (value.isObject())
                objects.append(value);
        }
        m_searchResults = objects;
        rebuild();
    } catch (...) {
    }
}

void SharedLocationsPage::choose(const QJsonObject &pin)
{
    // pin refers to an entry of m_listed, which rebuild() replaces, so it must be read before that
    // call and not after it.
    const std::optional<LatLng> at = pinPosition(pin);
    if (m_mapReady && at)
        m_map->moveTo(*at, 17);
    m_search->clearFocus();
    m_search->clear();
    // Clearing the field from code does not send textEdited, so searchPins() does not run. Its
    // resets are made here by hand: the new serial drops an answer on its way, and stopping the
    // timer drops a search not yet sent.
    ++m_searchSerial;
    m_searchTimer->stop();
    m_searchQuery.clear();
    m_searchResults = QJsonArray();
    rebuild();
}

QCoro::Task<> SharedLocationsPage::create(LatLng point)
{
    if (!m_onCreatePlace)
        co_return;
    QPointer<SharedLocationsPage> self(this);
    // Placing mode ends before the wait, so a second plain tap while the place is being created
    // does not start another.
    m_placing = false;
    rebuild();
    QCoro::Task<> creating = m_onCreatePlace(point);
    co_await std::move(creating);
    // The page may have been closed while the place was being created, so its members are used
    // only after this test.
    if (!self)
        co_return;
    // The feed is invalidated before the reload so that what it read before the new place existed
    // is not relied on.
    m_feed->invalidate();
    QCoro::Task<> reload = load();
    co_await std::move(reload);
}

} // namespace quorvane
