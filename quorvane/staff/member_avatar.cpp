#include "quorvane/staff/member_avatar.h"
#include "quorvane/ui/themed_icon.h"

#include "platform/clock.h"
#include "quorvane/api/api_path.h"
#include "quorvane/api/quorvane_api.h"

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
    // The sequence number keeps two changes within the same millisecond apart.
    static quint64 sequence = 0;
    const QString revision
        = QStringLiteral("%1|%2|%3|%4").arg(scope, memberId).arg(Clock::now().toMSecsSinceEpoch()).arg(++sequence);
    MemberPhotoRevisions &revisions = MemberPhotoRevisions::instance();
    revisions.m_revisions.insert(memberId, revision);
    emit revisions.changed(memberId, revision);
}

MemberAvatar::MemberAvatar(QuorvaneApi *api, const QString &memberId, const QString &name, int radius, QWidget *parent)
    : QWidget(parent), m_api(api), m_memberId(memberId), m_name(name), m_radius(radius)
{
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
    connect(&MemberPhotoRevisions::instance(), &MemberPhotoRevisions::changed, this,
        [this](const QString &changedId, const QString &) {
            if (changedId == m_memberId && m_givenBytes.isEmpty())
                scheduleLoad();
        });
    scheduleLoad();
}

QSize MemberAvatar::sizeHint() const
{
    return { 2 * m_radius, 2 * m_radius };
}

void MemberAvatar::setPhoto(const QByteArray &bytes)
{
    if (bytes == m_givenBytes)
        return;
    m_givenBytes = bytes;
    ++m_loadGeneration; // a download still running no longer counts
    if (bytes.isEmpty()) {
        m_pixmap = {};
        scheduleLoad();
    } else {
        QPixmap pixmap;
        pixmap.loadFromData(bytes);
        m_pixmap = pixmap;
    }
    update();
}

void MemberAvatar::setPhotoState(const std::optional<QString> &version, std::optional<bool> hasProfilePhoto)
{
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
    if (m_givenBytes.isEmpty())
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
        load();
    });
}

void MemberAvatar::load()
{
    const int generation = ++m_loadGeneration;
    if (!m_givenBytes.isEmpty() || !m_api || m_memberId.isEmpty())
        return;
    if (m_hasProfilePhoto == false) {
        m_pixmap = {};
        update();
        return;
    }
    const QString path = QStringLiteral("/members/") + ApiPath::segment(m_memberId) + QStringLiteral("/photo");
    QPointer<MemberAvatar> self(this);
    QPointer<QuorvaneApi> api = m_api;
    // Fire and forget: the answer lands only while this avatar still waits for it.
    [](QPointer<MemberAvatar> self, QPointer<QuorvaneApi> api, QString path, int generation) -> QCoro::Task<> {
        try {
            const QByteArray bytes = co_await api->getProtectedBytes(path);
            if (!self || self->m_loadGeneration != generation)
                co_return;
            QPixmap pixmap;
            if (pixmap.loadFromData(bytes)) {
                self->m_pixmap = pixmap;
                self->update();
            }
        } catch (...) {
            // A member without a photo, or a failed download: the initial stays.
        }
    }(self, api, path, generation);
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
        p.setBrush(QColor(0x2E, 0x9C, 0xF8));
        p.drawEllipse(circle);
        p.setPen(Qt::white);
        QFont font = p.font();
        font.setPixelSize(std::max(10, int(m_radius * 0.9)));
        font.setBold(true);
        p.setFont(font);
        p.drawText(circle, Qt::AlignCenter, m_name.trimmed().left(1).toUpper());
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
