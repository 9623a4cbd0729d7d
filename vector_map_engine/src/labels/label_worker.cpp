/*
 * Runs the collision part of label placement on a second thread, using flattened copies of the UI
 * thread's label candidates. LabelPainter flattens a tile's list, IsolateLabelWorker gives it an
 * id and posts it, and LabelWorkerSide rebuilds the candidates against its own theme. A pass then
 * names mirrors by id, and its reply returns through the event loop to the pending callback. Both
 * sides keep a table of mirrors, which stays in step because messages are handled in the order
 * sent: Install first, then Mirror or Subset, then passes. A generation number raised by each
 * install ties replies to one style.
 */
#include "labels/label_worker.h"

#include "labels/label_placement.h"
#include "style/layer_kinds.h"
#include "style/logger.h"
#include "style/theme.h"
#include "style/theme_reader.h"
#include "text/label_painter.h"
#include "text/label_text.h"

#include <QElapsedTimer>
#include <QPainter>
#include <QThread>

#include <cmath>

namespace vme {

// The names follow the order of the Message variant, so index 2 gives subset; a new alternative
// needs its name at the same position.
QString labelworker::nameOf(const Message &message)
{
    static const char *const names[] = { "install", "mirror", "subset", "drop", "pass" };
    return QString::fromLatin1(names[message.index()]);
}

// An estimate that mirror() gives the LRU cache as the cost of an entry. Text counts two bytes per
// UTF-16 unit plus 16, so a text of 5 units adds 26.
qint64 LabelMirror::byteSize() const
{
    qint64 bytes = 4 * qint64(ints.size()) + 8 * qint64(doubles.size());
    for (const QString &t : texts)
        bytes += 2 * qint64(t.size()) + 16;
    for (const auto &c : clusters)
        bytes += c ? 4 * qint64(c->size()) + 8 : 8;
    for (qsizetype i = 0; i < pathPoints.size(); ++i)
        bytes += 4 * qint64(pathPoints[i].size()) + 4 * qint64(pathDistances.value(i).size());
    for (const ValueMap &p : featureProperties)
        bytes += 32 * qint64(p.size()) + 32;
    return bytes;
}

// ---------------------------------------------------------------- worker side

// The message loop of the label worker, living on its thread with its own painter and theme.
class LabelWorkerSide : public QObject
{
public:
    explicit LabelWorkerSide(IsolateLabelWorker *main) : m_main(main)
    {
        m_painter.placementState().measuredTexts = std::make_unique<MeasuredTexts>();
    }

    void handle(const labelworker::Message &message)
    {
        try {
            std::visit([this](const auto &m) { on(m); }, message);
        } catch (...) {
            // The message that raised the error is lost; the worker goes on.
        }
    }

    // Installs the sprites (or none) and resets the painter.
    void installWorker(const std::optional<QHash<QString, Sprite>> &sprites)
    {
        auto &st = m_painter.placementState();
        st.sprites = sprites ? std::make_unique<QHash<QString, Sprite>>(*sprites) : nullptr;
        // The table is keyed by candidate address, and Install has just released those candidates,
        // so a new one could land on an old key.
        st.measuredTexts->texts.clear();
        m_painter.reset();
    }

    SymbolList adoptMirror(const LabelMirror &mirror, const Theme &theme);
    QList<PlacedSymbol> placeForWorker(const QList<qint32> &priorCopies, const QList<qint32> &priorWinners, QSizeF size,
        QList<PlacedSymbol> symbols, double zoom);

private:
    void on(const labelworker::Install &m)
    {
        m_generation = m.generation;
        // The candidates hold raw layer pointers into the theme, so they go before it does.
        m_mirrors.clear();
        m_theme.reset();
        // Without a document there is no theme; later Mirror messages are then ignored and passes
        // count their tiles as missing.
        if (m.style.document)
            m_theme = ThemeReader(Logger::discard()).read(*m.style.document, m.style.themeId);
        installWorker(m.sprites);
    }
    void on(const labelworker::Mirror &m)
    {
        if (m_theme)
            m_mirrors.insert(m.id, adoptMirror(m.mirror, *m_theme));
    }
    // The subset shares the candidate objects of its base, so nothing is rebuilt. The list is
    // filled before the insert, which may rehash and invalidate the base iterator.
    void on(const labelworker::Subset &m)
    {
        auto base = m_mirrors.constFind(m.base);
        if (base == m_mirrors.cend())
            return;
        SymbolList list;
        for (qint32 i : m.indexes)
            list.append(base->value(i));
        m_mirrors.insert(m.id, list);
    }
    void on(const labelworker::Drop &m)
    {
        auto it = m_mirrors.find(m.id);
        if (it == m_mirrors.end())
            return;
        // This copy keeps the candidates alive past the erase, so the loop can still use their
        // addresses as keys.
        const SymbolList dropped = *it;
        m_mirrors.erase(it);
        for (const auto &candidate : dropped) {
            if (candidate && candidate.use_count() <= 2)
                m_painter.placementState().measuredTexts->texts.remove(candidate.get());
        }
    }
    void on(const labelworker::Pass &m);

    IsolateLabelWorker *m_main;
    LabelPainter m_painter;
    std::shared_ptr<Theme> m_theme;
    int m_generation = 0;
    QHash<int, SymbolList> m_mirrors;
};

SymbolList LabelWorkerSide::adoptMirror(const LabelMirror &mirror, const Theme &theme)
{
    QList<SymbolPathPtr> paths;
    for (qsizetype i = 0; i < mirror.pathPoints.size(); ++i) {
        const auto &p = mirror.pathPoints[i];
        const auto &d = mirror.pathDistances.value(i);
        // A usable path has at least two x, y points and one distance per point, for example 8
        // floats with 4 distances. Others become null so that the path indexes in ints still fit.
        if (p.size() >= 4 && d.size() * 2 == p.size())
            paths.append(std::make_shared<SymbolPath>(
                std::vector<float>(p.begin(), p.end()), std::vector<float>(d.begin(), d.end())));
        else
            paths.append(nullptr);
    }
    QList<std::shared_ptr<const ValueMap>> properties;
    for (const ValueMap &map : mirror.featureProperties)
        properties.append(std::make_shared<const ValueMap>(map));
    SymbolList out;
    const int n = mirror.size();
    // Lists of the wrong length give an empty mirror, before the raw pointers below could read
    // past their end. Two candidates need 18 ints and 14 doubles.
    if (mirror.ints.size() != qsizetype(n) * LabelMirror::intsPerCandidate
        || mirror.doubles.size() != qsizetype(n) * LabelMirror::doublesPerCandidate)
        return out;
    auto &measured = m_painter.placementState().measuredTexts->texts;
    for (int j = 0; j < n; ++j) {
        const qint32 *in = mirror.ints.constData() + qsizetype(j) * LabelMirror::intsPerCandidate;
        const double *dn = mirror.doubles.constData() + qsizetype(j) * LabelMirror::doublesPerCandidate;
        const int layerIndex = in[0];
        if (layerIndex < 0 || layerIndex >= int(theme.layers.size())
            || theme.layers[std::size_t(layerIndex)]->type() != ThemeLayerType::Symbol) {
            // A null entry keeps later candidates at the positions that tile ids and Subset
            // indexes refer to.
            out.append(nullptr);
            continue;
        }
        auto s = std::make_shared<SymbolInstance>();
        s->layer = static_cast<const SymbolThemeLayer *>(theme.layers[std::size_t(layerIndex)].get());
        s->layerIndex = layerIndex;
        s->alongLine = in[1] == 1;
        if (in[2] >= 0 && in[2] < paths.size())
            s->path = paths[in[2]];
        if (in[3] >= 0 && in[3] < properties.size()) {
            s->properties = properties[in[3]];
            s->geometryType = mirror.featureGeometryTypes.value(in[3]);
            s->featureId = mirror.featureIds.value(in[3]);
        }
        s->featureIndex = in[4];
        s->anchorIndex = in[5];
        s->tileKey = TileKey(in[6], in[7], in[8]);
        s->anchor = QPointF(dn[0], dn[1]);
        s->angle = dn[2];
        s->pathDistance = dn[3];
        s->sortKey = dn[4];
        s->text = mirror.texts.value(j);
        s->icon = mirror.icons.value(j);
        // mirrorOf writes a width of -1 when it found no laid-out text; such a candidate gets no
        // measured entry.
        if (dn[5] >= 0) {
            auto text = std::make_shared<LaidOutText>();
            text->text = s->text;
            text->size = QSizeF(dn[5], dn[6]);
            QList<Cluster> clusters;
            if (const auto &c = mirror.clusters.value(j)) {
                // Centre and width come in pairs, so 6 floats make 3 clusters.
                for (qsizetype k = 0; k + 1 < c->size(); k += 2)
                    clusters.append(Cluster { QString(), double((*c)[k]), double((*c)[k + 1]), -1, nullptr });
            }
            text->setClusters(std::move(clusters));
            measured.insert(s.get(), std::move(text));
        }
        out.append(std::move(s));
    }
    return out;
}

// Places greedily: symbols are sorted by priority, then each in turn tries to claim room in the
// grid, and the winners come back in that order.
QList<PlacedSymbol> LabelWorkerSide::placeForWorker(const QList<qint32> &priorCopies, const QList<qint32> &priorWinners,
    QSizeF size, QList<PlacedSymbol> symbols, double zoom)
{
    LabelPlacementState &st = m_painter.placementState();
    m_painter.setPlacementCount(m_painter.placementCount() + 1);
    st.memory.beginFrame(true);
    // Zoom is rounded to eighths: 14.3 * 8 = 114.4 rounds to 114, giving 14.25. prepare gets both
    // the rounded and the exact value.
    const double snapped = std::round(zoom * 8) / 8;
    st.grid.reset(size);
    // Until the sort is done, placedIds holds the prior winners from the request; it is emptied
    // again before this pass records its own.
    st.placedIds.clear();
    for (qint32 id : priorWinners)
        st.placedIds.insert(id, true);
    const QSet<qint32> copies(priorCopies.begin(), priorCopies.end());
    st.previousCopies.clear();
    for (const PlacedSymbol &p : std::as_const(symbols)) {
        if (copies.contains(p.order))
            st.previousCopies.insert(p.labelId, p.symbol.get());
    }
    m_painter.flagIncumbents(symbols);
    // A stable sort keeps symbols that compare equal in tile and candidate order.
    std::stable_sort(symbols.begin(), symbols.end(), LabelPainter::byPlacementPriority);
    m_painter.promoteDrawnCopies(symbols);
    st.placedIds.clear();
    st.repeatAnchors.clear();
    st.placementGeneration = ++st.placementCounter;
    QList<PlacedSymbol> out;
    for (PlacedSymbol &p : symbols) {
        if (p.ghostOnly || st.placedIds.contains(p.labelId))
            continue;
        const SymbolThemeLayer &layer = *p.symbol->layer;
        const double f = LabelPainter::fadeFactor(layer.minzoom, layer.maxzoom, zoom);
        if (f <= 0)
            continue; // takes no space, as on the UI thread
        auto drawable = m_painter.prepare(p, st.grid, size, snapped, zoom);
        if (!drawable)
            continue;
        // The id is taken only once a copy has found its place, so after a failed prepare another
        // copy of the same label may still try.
        st.placedIds.insert(p.labelId, true);
        // Labels without text or curved glyphs leave no repeat anchor. The direction is kept as
        // cosine and sine, so an angle of 0 gives 1 and 0.
        if (drawable->repeatKey && (drawable->text || drawable->curvedGlyphs)) {
            st.repeatAnchors[*drawable->repeatKey].append(
                RepeatAnchor { p.anchor, std::cos(p.angle), std::sin(p.angle), p.symbol->path });
        }
        out.append(p);
    }
    return out;
}

// Turns the tiles' candidates into placed symbols, runs the placement and reports the winners. A
// pass of another generation is still answered, but with no winners.
void LabelWorkerSide::on(const labelworker::Pass &m)
{
    QElapsedTimer timer;
    timer.start();
    LabelPassReply reply;
    reply.id = m.request.id;
    QList<PlacedSymbol> symbols;
    if (m.generation == m_generation) {
        for (const LabelPassTile &tile : m.request.tiles) {
            auto mirror = m_mirrors.constFind(tile.mirror);
            // Ids are matched to candidates by position, so a mirror whose size differs from the
            // id list is as useless as an unknown one; both are skipped and counted.
            if (mirror == m_mirrors.cend() || mirror->size() != tile.ids.size()) {
                ++reply.missingCohorts;
                continue;
            }
            const TileTransform transform(QPointF(tile.originX, tile.originY), tile.scale, tile.rotation);
            for (qsizetype j = 0; j < mirror->size(); ++j) {
                const SymbolInstancePtr &s = (*mirror)[j];
                if (!s)
                    continue;
                PlacedSymbol p;
                p.symbol = s;
                p.labelId = tile.ids[j];
                p.anchor = transform.apply(s->anchor);
                p.angle = s->angle + tile.rotation;
                p.retained = tile.retained;
                // Null candidates still use up a number, so with a tile order of 100 the candidate
                // at index 3 gets 103 whatever came before it.
                p.order = tile.order + int(j);
                p.transform = transform;
                symbols.append(std::move(p));
            }
        }
    }
    if (!symbols.isEmpty()) {
        symbols = placeForWorker(m.request.priorCopies, m.request.priorWinners,
            QSizeF(m.request.width, m.request.height), std::move(symbols), m.request.zoom);
    }
    // From here symbols holds the winners alone. The reply lists run parallel: entry i of each
    // describes winner i, with no anchor when the memory has no record.
    const auto &memory = m_painter.placementState().memory;
    for (const PlacedSymbol &p : std::as_const(symbols)) {
        reply.winners.append(p.labelId);
        reply.copies.append(p.order);
        const SittingPlacement *sitting = memory.lookup(p.labelId);
        reply.anchors.append(sitting ? sitting->anchor : std::nullopt);
        reply.textDropped.append(char(sitting && sitting->textDropped ? 1 : 0));
        reply.iconDropped.append(char(sitting && sitting->iconDropped ? 1 : 0));
    }
    reply.micros = timer.nsecsElapsed() / 1000;
    const int generation = m.generation;
    // The queued call makes onReply run on the UI thread. The pointer is still valid here because
    // the destructor of main waits for this thread to finish.
    IsolateLabelWorker *main = m_main;
    QMetaObject::invokeMethod(
        main, [main, generation, reply] { main->onReply(generation, reply); }, Qt::QueuedConnection);
}

// ---------------------------------------------------------------- main side

std::unique_ptr<IsolateLabelWorker> createLabelWorker()
{
    return std::make_unique<IsolateLabelWorker>();
}

IsolateLabelWorker::IsolateLabelWorker()
{
    m_thread = new QThread();
    m_thread->setObjectName(QString::fromLatin1(threadName));
    // The side has no parent, as moveToThread requires, and moves before the thread starts, so its
    // handlers run there.
    auto *side = new LabelWorkerSide(this);
    side->moveToThread(m_thread);
    m_side = side;
    // Deleting the side when the thread ends empties the guarded pointer m_side, which post
    // checks.
    QObject::connect(m_thread, &QThread::finished, side, &QObject::deleteLater);
    QObject::connect(m_thread, &QThread::finished, this, [this] {
        if (!m_disposed)
            fail();
    });
    QObject::connect(m_thread, &QThread::started, side, [this, side] {
        // The handshake: the worker announces itself once its loop runs.
        QMetaObject::invokeMethod(
            this, [this, side] { onReady(side); }, Qt::QueuedConnection);
    });
    m_thread->start();
}

IsolateLabelWorker::~IsolateLabelWorker()
{
    dispose();
    // The thread object may be deleted only once the thread has finished; after an earlier
    // dispose() the wait returns at once.
    if (m_thread) {
        m_thread->quit();
        m_thread->wait();
        delete m_thread;
    }
}

void IsolateLabelWorker::onReady(LabelWorkerSide *side)
{
    if (m_disposed || m_failed)
        return;
    Q_UNUSED(side);
    m_ready = true;
    // Taking the queue into a local keeps the loop valid, since post can call fail, which clears
    // m_queue.
    const auto queued = std::exchange(m_queue, {});
    for (const auto &message : queued)
        post(message);
}

void IsolateLabelWorker::send(labelworker::Message message)
{
    if (m_failed || m_disposed)
        return;
    if (!m_ready) {
        m_queue.append(std::move(message));
        return;
    }
    post(std::move(message));
}

void IsolateLabelWorker::post(labelworker::Message message)
{
    if (onPosted)
        onPosted(message);
    LabelWorkerSide *side = m_side.data();
    if (!side) {
        fail();
        return;
    }
    QMetaObject::invokeMethod(
        side, [side, message = std::move(message)] { side->handle(message); }, Qt::QueuedConnection);
}

void IsolateLabelWorker::install(const LabelWorkerStyle &style, std::optional<QHash<QString, Sprite>> sprites)
{
    if (m_failed || m_disposed)
        return;
    ++m_generation;
    m_installed = true;
    m_pendingPasses.clear();
    // The worker forgets its mirrors on Install, so the records here must go too, or mirror()
    // would return ids it no longer knows. Ids go on counting and are not reused.
    if (m_mirrors)
        m_mirrors->clear();
    m_mirrorIds.clear();
    m_places.clear();
    send(labelworker::Install { m_generation, style, std::move(sprites) });
}

// Removes records whose list or candidate has died or whose mirror has left the cache. Between
// installs nothing else shrinks these two tables.
void IsolateLabelWorker::sweep()
{
    for (auto it = m_mirrorIds.begin(); it != m_mirrorIds.end();) {
        if (it->list.expired() || (m_mirrors && !m_mirrors->containsKey(it->id)))
            it = m_mirrorIds.erase(it);
        else
            ++it;
    }
    for (auto it = m_places.begin(); it != m_places.end();) {
        if (it->candidate.expired() || (m_mirrors && !m_mirrors->containsKey(it->mirror)))
            it = m_places.erase(it);
        else
            ++it;
    }
}

int IsolateLabelWorker::mirror(const SymbolListPtr &candidates, const std::function<LabelMirror()> &build)
{
    if (!m_mirrors) {
        m_mirrors = std::make_unique<LruCache<int, qint64>>(maxMirrors, std::nullopt, LruCache<int, qint64>::CostOf(),
            [this](const int &id, const qint64 &) { send(labelworker::Drop { id }); });
    }
    if (!candidates)
        return -1;
    // The address alone proves nothing, as a new list may reuse that of a dead one; the weak
    // pointer must still lead to this very list.
    auto known = m_mirrorIds.constFind(candidates.get());
    if (known != m_mirrorIds.cend() && !known->list.expired() && known->list.lock() == candidates
        && m_mirrors->get(known->id))
        return known->id;
    const int id = m_nextMirrorId++;
    m_mirrorIds.insert(candidates.get(), ListEntry { candidates, id });
    qint64 cost = 0;
    std::optional<int> base;
    QList<qint32> indexes;
    if (!candidates->isEmpty()) {
        auto first = m_places.constFind(candidates->first().get());
        if (first != m_places.cend() && first->candidate.lock() == candidates->first()
            && m_mirrors->containsKey(first->mirror)) {
            base = first->mirror;
            // One candidate that is unknown or belongs to a different mirror ends the attempt, and
            // the list travels in full.
            for (const SymbolInstancePtr &c : *candidates) {
                auto place = m_places.constFind(c.get());
                if (place == m_places.cend() || place->mirror != *base || place->candidate.lock() != c) {
                    base.reset();
                    break;
                }
                indexes.append(place->index);
            }
        }
    }
    if (base) {
        // m_places is left alone for a subset, so a further filtered list still refers to the
        // original full mirror. Candidates 4 and 7 of mirror 12 travel as base 12 with indexes 4
        // and 7.
        send(labelworker::Subset { id, *base, indexes });
        cost = 4 * qint64(indexes.size());
    } else {
        LabelMirror made = build ? build() : LabelMirror();
        cost = made.byteSize();
        send(labelworker::Mirror { id, std::move(made) });
        for (qsizetype i = 0; i < candidates->size(); ++i)
            m_places.insert((*candidates)[i].get(), Place { (*candidates)[i], id, int(i) });
    }
    // The put follows the send, so if it evicts the base, that Drop is queued behind the Subset
    // that reads it.
    m_mirrors->put(id, cost);
    // Sweeps once per 256 new ids, at 255, 511 and so on.
    if ((id & 255) == 255)
        sweep();
    return id;
}

void IsolateLabelWorker::requestPass(LabelPassRequest request, std::function<void(const LabelPassReply &)> callback)
{
    if (m_failed || m_disposed)
        return;
    // The callback is dropped without a call if the worker fails, is disposed or gets a new
    // install before the reply.
    m_pendingPasses.insert(request.id, std::move(callback));
    send(labelworker::Pass { m_generation, std::move(request) });
}

void IsolateLabelWorker::onReply(int generation, const LabelPassReply &reply)
{
    auto it = m_pendingPasses.find(reply.id);
    if (it == m_pendingPasses.end())
        return;
    // The callback leaves the table before it runs, so it may itself request another pass.
    auto callback = std::move(*it);
    m_pendingPasses.erase(it);
    if (generation == m_generation && callback)
        callback(reply);
}

// Nothing in the class resets the flag, so send, install and requestPass do nothing from now on.
void IsolateLabelWorker::fail()
{
    m_failed = true;
    m_pendingPasses.clear();
    m_queue.clear();
}

void IsolateLabelWorker::dispose()
{
    if (m_disposed)
        return;
    // Set before quitting, so the finished handler does not take this for a failure.
    m_disposed = true;
    m_pendingPasses.clear();
    m_queue.clear();
    if (m_thread) {
        m_thread->quit();
        m_thread->wait();
    }
}

// ---------------------------------------------------------------- painter side

void LabelPainter::mirror(const SymbolListPtr &candidates)
{
    IsolateLabelWorker *worker = m_placement->worker;
    if (!worker || !worker->isReady() || !worker->isInstalled() || worker->isFailed() || worker->isDisposed()
        || !candidates || candidates->isEmpty())
        return;
    // The lambda may hold candidates by reference because build runs inside this call, and only
    // when a full mirror is needed.
    worker->mirror(candidates, [this, &candidates] { return mirrorOf(*candidates); });
}

// Flattens a list for the worker. A path or property map shared by several candidates is stored
// once, found by its address, and referred to by index.
LabelMirror LabelPainter::mirrorOf(const SymbolList &candidates)
{
    LabelMirror m;
    QHash<const SymbolPath *, int> paths;
    QHash<const ValueMap *, int> features;
    m.ints.reserve(candidates.size() * LabelMirror::intsPerCandidate);
    m.doubles.reserve(candidates.size() * LabelMirror::doublesPerCandidate);
    for (const SymbolInstancePtr &c : candidates) {
        int path = -1;
        if (c->path) {
            auto it = paths.constFind(c->path.get());
            if (it == paths.cend()) {
                path = int(m.pathPoints.size());
                paths.insert(c->path.get(), path);
                m.pathPoints.append(QList<float>(c->path->points.begin(), c->path->points.end()));
                m.pathDistances.append(QList<float>(c->path->distances.begin(), c->path->distances.end()));
            } else {
                path = *it;
            }
        }
        const ValueMap *props = c->properties.get();
        auto f = features.constFind(props);
        int feature;
        if (f == features.cend()) {
            feature = int(m.featureProperties.size());
            features.insert(props, feature);
            m.featureProperties.append(c->propertyMap());
            m.featureGeometryTypes.append(c->geometryType);
            m.featureIds.append(c->featureId);
        } else {
            feature = *f;
        }
        // A text not found in the cache leaves the width at -1, the sign for unmeasured.
        double width = -1, height = -1;
        std::optional<QList<float>> clusters;
        if (c->textStyle && !c->text.isEmpty()) {
            if (const auto *text = m_textCache.peek(c->textStyle->textKey)) {
                width = (*text)->size.width();
                height = (*text)->size.height();
                // Cluster positions are sent just for text that can bend along a path; other text
                // travels with its size alone.
                if (c->alongLine && c->curveSafe() && c->path) {
                    QList<float> list;
                    for (const Cluster &cluster : (*text)->clusters()) {
                        list.append(float(cluster.centre));
                        list.append(float(cluster.width));
                    }
                    clusters = std::move(list);
                }
            }
        }
        // The order of these values is a contract with adoptMirror, which reads them back as in[0]
        // to in[8] and dn[0] to dn[6].
        m.ints << c->layerIndex << (c->alongLine ? 1 : 0) << path << feature << c->featureIndex << c->anchorIndex
               << qint32(c->tileKey.z) << qint32(c->tileKey.x) << qint32(c->tileKey.y);
        m.doubles << c->anchor.x() << c->anchor.y() << c->angle << c->pathDistance << c->sortKey << width << height;
        m.texts.append(c->text);
        m.icons.append(c->icon);
        m.clusters.append(std::move(clusters));
    }
    return m;
}

} // namespace vme
