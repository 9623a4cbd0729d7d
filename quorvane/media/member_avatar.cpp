#include "quorvane/media/member_avatar.h"
#include "quorvane/ui/themed_icon.h"

#include "platform/clock.h"
#include "quorvane/api/api_path.h"
#include "quorvane/api/quorvane_api.h"
#include "quorvane/api/quorvane_api_exception.h"
#include "quorvane/media/image_decoding.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <QCoro/QCoroTask>

namespace quorvane {

MemberPhotoRevisions &MemberPhotoRevisions::instance()
{
    static MemberPhotoRevisions revisions;
    return revisions;
}

void MemberAvatar::changed(QuorvaneApi *api, const QString &memberId)
{
    QString scope;
    if (api) {
        api->invalidateProfilePhoto(memberId);
        scope = api->localMediaScope();
    }
    // Microseconds of the clock; the sequence keeps two changes within the same millisecond apart.
    static quint64 sequence = 0;
    const qint64 micros = Clock::now().toMSecsSinceEpoch() * 1000 + qint64(++sequence % 1000);
    const QString revision = QStringLiteral("%1|%2|%3").arg(scope, memberId).arg(micros);
    MemberPhotoRevisions &revisions = MemberPhotoRevisions::instance();
    revisions.m_revisions.insert(memberId, revision);
    emit revisions.changed(memberId, revision);
}

MemberAvatar::MemberAvatar(QuorvaneApi *api, const QString &memberId, const QString &name, int radius, QWidget *parent)
    : QWidget(parent), m_api(api), m_memberId(memberId), m_name(name), m_radius(radius)
{
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
    m_scope = currentScope();
    connect(&MemberPhotoRevisions::instance(), &MemberPhotoRevisions::changed, this,
        [this](const QString &, const QString &revision) {
            // Only a change of this member under the same account scope concerns this avatar; it loads even when
            // the record says there is no photo.
            const QString prefix = currentScope() + QLatin1Char('|') + m_memberId + QLatin1Char('|');
            if (!m_memberId.isEmpty() && revision.startsWith(prefix)) {
                m_forceScheduled = true;
                scheduleLoad();
            }
        });
    scheduleLoad();
}

QString MemberAvatar::currentScope() const
{
    return m_api ? m_api->localMediaScope() : QString();
}

bool MemberAvatar::scopeChanged()
{
    const QString scope = currentScope();
    if (scope == m_scope)
        return false;
    m_scope = scope;
    m_pixmap = {};
    update();
    scheduleLoad();
    return true;
}

QSize MemberAvatar::sizeHint() const
{
    return { 2 * m_radius, 2 * m_radius };
}

void MemberAvatar::setMemberId(const QString &memberId)
{
    if (memberId == m_memberId) {
        scopeChanged();
        return;
    }
    m_memberId = memberId;
    m_scope = currentScope();
    ++m_loadGeneration; // an answer for the former member never lands here
    m_pixmap = {};
    update();
    scheduleLoad();
}

void MemberAvatar::setPhoto(const QByteArray &bytes)
{
    if (scopeChanged())
        return;
    // The same buffer again changes nothing; another one is shown at once (none: the photo is loaded).
    if (bytes.constData() == m_givenBytes.constData() && bytes.size() == m_givenBytes.size())
        return;
    m_givenBytes = bytes;
    ++m_loadGeneration; // a download still running no longer counts
    if (bytes.isEmpty()) {
        scheduleLoad();
    } else {
        m_pixmap = decodedPhoto(bytes);
    }
    update();
}

void MemberAvatar::setPhotoState(const std::optional<QString> &version, std::optional<bool> hasProfilePhoto)
{
    if (scopeChanged())
        return;
    if (version == m_version && hasProfilePhoto == m_hasProfilePhoto)
        return;
    // Only a change of a state already known makes the cached download stale; the first state set just says
    // whether there is a photo to load.
    const bool changed = m_stateKnown;
    m_stateKnown = true;
    m_version = version;
    m_hasProfilePhoto = hasProfilePhoto;
    if (changed && m_api)
        m_api->invalidateProfilePhoto(m_memberId);
    scheduleLoad();
}

void MemberAvatar::setName(const QString &name)
{
    if (name == m_name)
        return;
    m_name = name;
    update();
}

void MemberAvatar::setCameraBadge(bool shown)
{
    m_cameraBadge = shown;
    update();
}

void MemberAvatar::scheduleLoad()
{
    if (m_loadScheduled)
        return;
    m_loadScheduled = true;
    QTimer::singleShot(0, this, [this]() {
        m_loadScheduled = false;
        const bool force = m_forceScheduled;
        m_forceScheduled = false;
        load(force);
    });
}

void MemberAvatar::load(bool force)
{
    if (m_hasProfilePhoto == false && !force) {
        // No photo exists: an answer still running is dropped and the initial is shown, given bytes or not.
        ++m_loadGeneration;
        m_pixmap = {};
        update();
        return;
    }
    if (!force && !m_givenBytes.isEmpty())
        return; // the caller's bytes are shown
    const int generation = ++m_loadGeneration;
    if (!m_api || m_memberId.isEmpty())
        return;
    const QString memberId = m_memberId;
    const QString scope = currentScope();
    const QString path = QStringLiteral("/members/") + ApiPath::segment(memberId) + QStringLiteral("/photo");
    QPointer<MemberAvatar> self(this);
    QPointer<QuorvaneApi> api = m_api;
    // Fire and forget: the answer lands only while this avatar still waits for it, for the same member and account.
    [](QPointer<MemberAvatar> self, QPointer<QuorvaneApi> api, QString path, int generation, QString memberId,
        QString scope) -> QCoro::Task<> {
        auto current = [&]() {
            return self && api && self->m_loadGeneration == generation && self->m_memberId == memberId
                && self->currentScope() == scope;
        };
        try {
            const QByteArray bytes = co_await api->getProtectedBytes(path);
            if (!current())
                co_return;
            const QPixmap pixmap = self->decodedPhoto(bytes);
            if (!pixmap.isNull()) {
                self->m_pixmap = pixmap;
                self->update();
            }
        } catch (const QuorvaneApiException &error) {
            // A refused photo falls back to the initial; any other failure keeps what is shown.
            const int status = error.status.value_or(0);
            if ((status == 401 || status == 403 || status == 404) && current()) {
                self->m_pixmap = {};
                self->update();
            }
        } catch (...) { }
    }(self, api, path, generation, memberId, scope);
}

QPixmap MemberAvatar::decodedPhoto(const QByteArray &bytes) const
{
    // At the size shown, and once per member however many avatars show it.
    return sharedPhotoPixmap(QStringLiteral("avatar|%1|%2").arg(currentScope(), m_memberId), bytes,
        sizeHint() * devicePixelRatioF(), Qt::KeepAspectRatioByExpanding);
}

QString MemberAvatar::initial() const
{
    // The first character, a surrogate pair kept whole.
    if (m_name.isEmpty())
        return QStringLiteral("Q");
    const int length = m_name.at(0).isHighSurrogate() && m_name.size() > 1 ? 2 : 1;
    return m_name.left(length).toUpper();
}

void MemberAvatar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF circle(0.5, 0.5, width() - 1.0, height() - 1.0);
    QPainterPath clip;
    clip.addEllipse(circle);
    if (!m_pixmap.isNull()) {
        p.save();
        p.setClipPath(clip);
        const QPixmap scaled
            = m_pixmap.scaled(size() * devicePixelRatioF(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        const QPointF offset((scaled.width() / devicePixelRatioF() - width()) / 2,
            (scaled.height() / devicePixelRatioF() - height()) / 2);
        QPixmap shown = scaled;
        shown.setDevicePixelRatio(devicePixelRatioF());
        p.drawPixmap(QPointF(-offset.x(), -offset.y()), shown);
        p.restore();
    } else {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x28, 0x7A, 0xEF));
        p.drawEllipse(circle);
        p.setPen(Qt::white);
        QFont font = p.font();
        font.setPixelSize(std::max(1, int(m_radius * 0.75)));
        p.setFont(font);
        p.drawText(circle, Qt::AlignCenter, initial());
    }
    if (m_cameraBadge) {
        const double r = std::max(7.0, m_radius * 0.32);
        const QRectF badge(width() - 2 * r - 1, height() - 2 * r - 1, 2 * r, 2 * r);
        p.setPen(QPen(Qt::white, 1.5));
        p.setBrush(QColor(0x1A, 0x22, 0x30));
        p.drawEllipse(badge);
        const double inset = r * 0.45;
        themedIcon(QStringLiteral("photo_camera"), Qt::white)
            .paint(&p, badge.adjusted(inset, inset, -inset, -inset).toAlignedRect());
    }
    if (hasFocus()) {
        p.setPen(QPen(palette().highlight(), 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(circle.adjusted(1, 1, -1, -1));
    }
}

void MemberAvatar::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
    QWidget::mouseReleaseEvent(event);
}

void MemberAvatar::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        emit clicked();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace quorvane
