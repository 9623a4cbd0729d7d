#pragma once

#include "cache/lru_cache.h"
#include "style/sprite_atlas.h"
#include "style/value.h"
#include "text/symbol_instance.h"

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

class QThread;

namespace vme {

class LabelWorkerSide;

// One tile's candidates as flat lists, the form in which they travel to the label worker.
struct LabelMirror
{
    static constexpr int intsPerCandidate
        = 9; // layer index, line flag, path, feature, feature index, anchor index, z, x, y
    static constexpr int doublesPerCandidate = 7; // anchor x, y, angle, path distance, sort key, text width, height

    QList<qint32> ints;
    QList<double> doubles;
    QStringList texts;
    QList<std::optional<QString>> icons;
    QList<std::optional<QList<float>>> clusters; // centre x and width per cluster
    QList<QList<float>> pathPoints;
    QList<QList<float>> pathDistances;
    QList<ValueMap> featureProperties;
    QStringList featureGeometryTypes;
    QList<Value> featureIds;

    int size() const { return int(texts.size()); }
    qint64 byteSize() const;
};

// One tile of a placement pass.
struct LabelPassTile
{
    QList<qint32> ids;
    int mirror = 0;
    int order = 0;
    double originX = 0;
    double originY = 0;
    bool retained = false;
    double rotation = 0;
    double scale = 1;
};

struct LabelPassRequest
{
    QList<LabelPassTile> tiles;
    QList<qint32> priorCopies;
    double height = 0;
    int id = 0;
    QList<qint32> priorWinners;
    double zoom = 0;
    double width = 0;
};

struct LabelPassReply
{
    QList<std::optional<QString>> anchors;
    QList<qint32> copies;
    QByteArray iconDropped;
    int id = 0;
    qint64 micros = 0;
    int missingCohorts = 0;
    QByteArray textDropped;
    QList<qint32> winners;
};

// What the worker compiles its own theme from: the localised style document.
struct LabelWorkerStyle
{
    std::shared_ptr<const nlohmann::ordered_json> document;
    QString themeId;
};

namespace labelworker {
struct Install
{
    int generation = 0;
    LabelWorkerStyle style;
    std::optional<QHash<QString, Sprite>> sprites;
};
struct Mirror
{
    int id = 0;
    LabelMirror mirror;
};
struct Subset
{
    int id = 0;
    int base = 0;
    QList<qint32> indexes;
};
struct Drop
{
    int id = 0;
};
struct Pass
{
    int generation = 0;
    LabelPassRequest request;
};
using Message = std::variant<Install, Mirror, Subset, Drop, Pass>;
QString nameOf(const Message &message);
} // namespace labelworker

// The main side of the label worker: a thread named "vector_map_engine labels" holding mirrors of the tiles'
// label candidates, which can run the collision part of placement on them. Messages are copied values, kept in
// order; those sent before the worker announced itself wait in a queue. Lives on the UI thread.
class IsolateLabelWorker : public QObject
{
public:
    static constexpr const char *threadName = "vector_map_engine labels";
    static constexpr int maxMirrors = 256;

    IsolateLabelWorker();
    ~IsolateLabelWorker() override;

    void install(const LabelWorkerStyle &style, std::optional<QHash<QString, Sprite>> sprites = std::nullopt);
    // The mirror id of a tile's candidate list: the same id for a list already mirrored, a subset of an earlier
    // mirror when every candidate comes from it, else a new mirror made by build.
    int mirror(const SymbolListPtr &candidates, const std::function<LabelMirror()> &build);
    // A placement pass; the callback gets the reply when it belongs to the current generation.
    void requestPass(LabelPassRequest request, std::function<void(const LabelPassReply &)> callback);
    void dispose();

    bool isReady() const { return m_ready; }
    bool isFailed() const { return m_failed; }
    bool isDisposed() const { return m_disposed; }
    bool isInstalled() const { return m_installed; }
    int generation() const { return m_generation; }
    int pendingPasses() const { return int(m_pendingPasses.size()); }
    QThread *thread() const { return m_thread; }

    // A reply of the worker: delivered to its pass's callback when it belongs to the current generation.
    void onReply(int generation, const LabelPassReply &reply);

    // Observes every message posted to the worker (tests).
    std::function<void(const labelworker::Message &)> onPosted;

    // Sends a message as it is (queued until the worker has announced itself); dropped once failed or disposed.
    void send(labelworker::Message message);

private:
    void post(labelworker::Message message);
    void onReady(LabelWorkerSide *side);
    void fail();
    void sweep();

    QThread *m_thread = nullptr;
    QPointer<LabelWorkerSide> m_side;
    bool m_ready = false;
    bool m_failed = false;
    bool m_disposed = false;
    bool m_installed = false;
    int m_generation = 0;
    QList<labelworker::Message> m_queue;
    struct ListEntry
    {
        std::weak_ptr<const SymbolList> list;
        int id = 0;
    };
    QHash<const SymbolList *, ListEntry> m_mirrorIds;
    struct Place
    {
        std::weak_ptr<SymbolInstance> candidate;
        int mirror = 0;
        int index = 0;
    };
    QHash<const SymbolInstance *, Place> m_places;
    int m_nextMirrorId = 0;
    std::unique_ptr<LruCache<int, qint64>> m_mirrors;
    QHash<int, std::function<void(const LabelPassReply &)>> m_pendingPasses;
};

std::unique_ptr<IsolateLabelWorker> createLabelWorker();

} // namespace vme
