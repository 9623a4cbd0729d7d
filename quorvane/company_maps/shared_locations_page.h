#pragma once

#include "platform/map_view/lat_lng.h"
#include "quorvane/maps/map_pin_photo_cache.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <QtNumeric>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QLabel;
class QToolButton;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTimer;

namespace quorvane {

class MapBaseLayers;
class MapView;
class MarkerLayer;
class QuorvaneApi;
class RoadsideTrailerLayer;
class ViewportPins;

// "Mapa de ubicaciones": the company's places of the visible area as round markers with their photos, a search
// over the places, and for members who may create places a new place by right-click (the desktop long press) or by
// a click after the add button. A click on a place opens the shell's place sheet.
class SharedLocationsPage : public QWidget
{
    Q_OBJECT
public:
    static constexpr int searchDelayMs = 350;
    using CreatePlace = std::function<QCoro::Task<>(LatLng)>;

    // onCreatePlace: none makes the page read-only.
    SharedLocationsPage(QuorvaneApi *api, std::function<void(QJsonObject)> onShowPlace, CreatePlace onCreatePlace,
        QWidget *parent = nullptr);
    ~SharedLocationsPage() override;

    MapView *map() const { return m_map; }
    MarkerLayer *markers() const { return m_markers; }
    RoadsideTrailerLayer *roadsideTrailers() const { return m_roadside; }
    ViewportPins *feed() const { return m_feed; }
    MapPinPhotoCache *photoCache() const { return m_photoCache; }
    QLineEdit *searchField() const { return m_search; }
    QListWidget *resultsList() const { return m_results; }
    const QJsonArray &pins() const { return m_pins; }
    // The places the markers show (no facility areas, matching the search text), in order.
    QList<QJsonObject> shownPlaces() const;
    // The places the search card lists.
    QList<QJsonObject> listedPlaces() const;
    bool placing() const { return m_placing; }
    int rebuilds() const { return m_rebuilds; }

    QCoro::Task<> load();
    // The feed's answer: rebuilds the markers unless it equals the list shown (and no photo failed meanwhile).
    void accept(const QJsonArray &list);
    void searchPins(const QString &text);
    QCoro::Task<> create(LatLng point);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    bool active() const;
    void rebuild();
    void renderResults();
    void layoutOverlays();
    void retranslate();
    void choose(const QJsonObject &pin);
    QCoro::Task<> runSearch(QString query, int serial);

    QPointer<QuorvaneApi> m_api;
    std::function<void(QJsonObject)> m_onShowPlace;
    CreatePlace m_onCreatePlace;
    MapView *m_map = nullptr;
    MapBaseLayers *m_base = nullptr;
    MarkerLayer *m_markers = nullptr;
    RoadsideTrailerLayer *m_roadside = nullptr;
    MapPinPhotoCache *m_photoCache = nullptr;
    ViewportPins *m_feed = nullptr;
    QLabel *m_title = nullptr;
    QLineEdit *m_search = nullptr;
    QLabel *m_error = nullptr;
    QProgressBar *m_progress = nullptr;
    QWidget *m_resultsCard = nullptr;
    QListWidget *m_results = nullptr;
    QPushButton *m_add = nullptr;
    QToolButton *m_readOnly = nullptr;
    QTimer *m_searchTimer = nullptr;
    QJsonArray m_pins;
    // A place's marker picture, redrawn only when what it shows changes (photo version and bytes, kind,
    // familiarity, pixel ratio); it goes with its place from one answer to the next and is dropped with it.
    struct MarkerPicture
    {
        QString version;
        int look = -1;
        qreal ratio = 0;
        QPixmap pixmap;
        QString key;
        quint64 serial = 0; // a number of its own for each drawing
        bool held = false; // whether the photo cache held the photo's bytes at its revision heldAt
        quint64 heldAt = 0;
    };
    // What the markers need of each place of m_pins (at the same index), read once per answer.
    struct Place
    {
        QString id;
        double number = qQNaN(); // the id, when it is a number
        QString version; // the text form of photo_version, for places with a photo
        std::optional<LatLng> at;
        bool area = false;
        bool photo = false;
        bool parking = false;
        bool familiar = false;
        MarkerPicture picture;
    };
    QList<Place> m_places;
    QList<MapPinPhotoCache::Listed> m_photoListed; // what the photo cache was last given of m_places
    QList<quint64> m_slotPictures; // the picture serial each marker of the layer shows, in marker order
    quint64 m_pictureSerial = 0;
    QJsonArray m_searchResults;
    QList<qsizetype> m_markerPlaces; // the index in m_places of each marker's place
    bool m_laidOut = false;
    QList<QJsonObject> m_listed;
    QString m_searchQuery;
    QString m_errorText;
    int m_searchSerial = 0;
    int m_rebuilds = 0;
    bool m_loaded = false;
    bool m_placing = false;
    int m_addIconPlacing = -1; // the placing state the add button's icon shows, -1 before the first
    bool m_mapReady = false;
    bool m_photoRetry = false;
};

} // namespace quorvane
