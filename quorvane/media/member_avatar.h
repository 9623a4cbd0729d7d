#pragma once

// A member's round photo, or the initial of the name while there is none, and the process-wide photo revisions
// that make every avatar of a member load the photo again after it changed.

#include <QHash>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

namespace quorvane {

class QuorvaneApi;

class MemberPhotoRevisions : public QObject
{
    Q_OBJECT
public:
    static MemberPhotoRevisions &instance();

    // The current revision of a member's photo: the account scope, the member id and the time of the last change;
    // empty while the photo has not changed in this run.
    QString revision(const QString &memberId) const { return m_revisions.value(memberId); }

signals:
    // An avatar of this member must load its photo again.
    void changed(const QString &memberId, const QString &revision);

private:
    friend class MemberAvatar;
    MemberPhotoRevisions() = default;
    QHash<QString, QString> m_revisions;
};

class MemberAvatar : public QWidget
{
    Q_OBJECT
public:
    MemberAvatar(QuorvaneApi *api, const QString &memberId, const QString &name, int radius, QWidget *parent = nullptr);

    // A member's photo changed: drops the download of it in flight and raises the member's photo revision, so that
    // every avatar of that member loads it again.
    static void changed(QuorvaneApi *api, const QString &memberId);

    // Another member (or the same one under another account): the photo is cleared and loaded again.
    void setMemberId(const QString &memberId);
    QString memberId() const { return m_memberId; }

    // Photo bytes the caller already holds (the shell passes the member's own photo); empty to let the avatar load.
    void setPhoto(const QByteArray &bytes);
    // The profile's photo version and flag. A change of either drops the cached download and loads the photo
    // again; a member known to have no photo shows the initial without asking.
    void setPhotoState(const std::optional<QString> &version, std::optional<bool> hasProfilePhoto);
    void setName(const QString &name);
    // A small camera badge, for an avatar that changes the photo when tapped.
    void setCameraBadge(bool shown);

    bool hasPhoto() const { return !m_pixmap.isNull(); }
    // The letter shown without a photo: the name's first character in upper case, "Q" for an empty name.
    QString initial() const;
    QSize sizeHint() const override;

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    // Loads on the next turn of the event loop, once: the caller's photo bytes and state, set right after
    // construction, decide whether a download is needed at all.
    void scheduleLoad();
    void load(bool force = false);
    // A rebuild of the caller under another account scope counts as another member.
    bool scopeChanged();
    QString currentScope() const;
    QPixmap decodedPhoto(const QByteArray &bytes) const;

    QPointer<QuorvaneApi> m_api;
    QString m_memberId;
    QString m_scope;
    bool m_forceScheduled = false;
    QString m_name;
    int m_radius;
    QByteArray m_givenBytes;
    std::optional<QString> m_version;
    std::optional<bool> m_hasProfilePhoto;
    bool m_stateKnown = false;
    bool m_loadScheduled = false;
    bool m_cameraBadge = false;
    QPixmap m_pixmap;
    int m_loadGeneration = 0;
};

} // namespace quorvane
