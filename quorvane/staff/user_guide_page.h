#pragma once

// The usage guide: sections of entries filtered by role and search words, from the bundled asset first and then
// from the backend, with the signed-in member's reading confirmation of the current version.

#include <QCoro/QCoroTask>

#include <QHash>
#include <QJsonObject>
#include <QPointer>
#include <QWidget>

#include <optional>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace quorvane {

class QuorvaneApi;

// The search form of a text: lower case, accented and special letters replaced by their base letter.
QString guideSearch(const QString &text);
// Whether an entry passes the role filter and every search word.
bool guideEntryVisible(const QJsonObject &entry, const QString &selectedRole, const QString &query);
// The asset's guide in the shown form for a language ("es" when the language is missing); none when malformed.
std::optional<QJsonObject> shownAssetGuide(const QJsonObject &asset, const QString &language);
// Whether a backend guide can be shown: a list under `sections` and a text under `guide_hash`.
bool validGuide(const QJsonObject &guide);
// "read_at" as local "yyyy-MM-dd HH:mm:ss", or "—" when missing or not a time.
QString guideReadAt(const QJsonValue &readAt);

// The parsed asset "assets/help/user_guide.json", read once for the whole application (again after a failure).
QCoro::Task<QJsonObject> loadBundledUserGuide();

class UserGuidePage : public QWidget
{
    Q_OBJECT
public:
    UserGuidePage(QuorvaneApi *api, const QString &role, bool signedIn, QWidget *parent = nullptr);
    ~UserGuidePage() override;

    QCoro::Task<> load();
    QCoro::Task<> confirm();

    // State, for tests.
    QString selectedRole() const { return m_selectedRole; }
    void setSelectedRole(const QString &role);
    QString language() const { return m_language; }
    QString query() const { return m_query; }
    bool firstLoad() const { return m_firstLoad; }
    bool loading() const { return m_loading; }
    bool saving() const { return m_saving; }
    bool readChecked() const { return m_readChecked; }
    bool serverGuide() const { return m_serverGuide; }
    QString error() const { return m_error; }
    const std::optional<QJsonObject> &guide() const { return m_guide; }
    const std::optional<QJsonObject> &reading() const { return m_reading; }
    QLineEdit *searchField() const { return m_search; }
    QCheckBox *readBox() const { return m_readBox; }
    QPushButton *confirmButton() const { return m_confirm; }
    QPushButton *refreshButton() const { return m_refresh; }
    // The ids of the entries shown, in order.
    QStringList shownEntryIds() const;

private:
    void build();
    void render();
    QWidget *acknowledgement();

    QPointer<QuorvaneApi> m_api;
    QString m_role;
    bool m_signedIn;
    QString m_selectedRole;
    QString m_language;
    QString m_query;
    bool m_firstLoad = true;
    bool m_loading = false;
    bool m_saving = false;
    bool m_readChecked = false;
    bool m_serverGuide = false;
    QString m_error;
    int m_loadGeneration = 0;
    std::optional<QJsonObject> m_guide;
    std::optional<QJsonObject> m_reading;

    QPushButton *m_refresh = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_version = nullptr;
    QLineEdit *m_search = nullptr;
    QList<QPushButton *> m_chips;
    QVBoxLayout *m_entries = nullptr;
    // The shown tiles and section headings, kept across renders so that an opened entry stays open; a tile is made
    // anew only when its entry changes. The query the tiles were last opened or closed for.
    QHash<QString, QPointer<QWidget>> m_tiles;
    QHash<QString, QPointer<QWidget>> m_headings;
    QPointer<QWidget> m_noResults;
    QString m_tilesQuery;
    QWidget *m_entriesBox = nullptr;
    QCheckBox *m_readBox = nullptr;
    QPushButton *m_confirm = nullptr;
    QLabel *m_errorLabel = nullptr;
};

} // namespace quorvane
