#pragma once

#include "quorvane/maps/zone_geometry.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace quorvane {

class AddressField;
class QuorvaneApi;

// "Añadir ubicación" / "Editar ubicación": creates or edits one place (kind, name, other names, address and
// position, notes, photo, zone and stage automation), saves it with POST /pins or PATCH /pins/{id}, then uploads or
// removes the photo. It closes with the saved position (a LatLng); cancelled, with the position saved earlier in it
// or nothing.
class WarehousePinDialog : public QWidget
{
    Q_OBJECT
public:
    struct Options
    {
        QuorvaneApi *api = nullptr;
        bool canEditPins = false;
        std::function<void(QJsonObject)> onSaved;
        QString initialAddress;
        QString kind = QStringLiteral("warehouse");
        LatLng position;
        std::optional<QJsonObject> pin;
    };
    static constexpr qint64 maxPhotoBytes = 10'485'760;

    explicit WarehousePinDialog(Options options, QWidget *parent = nullptr);

    bool detailsOnly() const { return m_options.pin && !m_options.canEditPins; }
    bool saving() const { return m_saving; }
    bool saved() const { return m_saved; }
    QString errorText() const { return m_error; }
    QString kind() const { return m_kind; }
    std::optional<QString> automationRole() const { return m_role; }
    std::optional<QString> facilityPinId() const { return m_facilityId; }
    const ZonePoints &zone() const { return m_zone; }
    LatLng position() const { return m_position; }
    std::optional<QString> id() const { return m_id; }
    const QJsonObject &savedRecord() const { return m_savedRecord; }
    const QList<QJsonObject> &facilities() const { return m_facilities; }
    QLineEdit *nameField() const { return m_name; }
    QPlainTextEdit *aliasesField() const { return m_aliases; }
    QLineEdit *addressInput() const;
    QPlainTextEdit *notesField() const { return m_notes; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *saveButton() const { return m_save; }
    // The field that validationError() is about (the first one to correct).
    QWidget *faultyField() const;

    void setKind(const QString &kind);
    void setAutomationRole(const std::optional<QString> &role);
    void setFacilityPinId(const std::optional<QString> &id);
    void setZone(const ZonePoints &zone);
    void setPosition(LatLng position) { m_position = position; }
    // A picked photo file: refused when empty or above 10 MB.
    void takePhoto(const QString &name, const QByteArray &bytes);
    void removePhoto();
    // The validation message of the current input, checked in the order parking zone, name, other names; empty when
    // it may be saved.
    QString validationError() const;
    // The body of POST /pins or PATCH /pins/{id}.
    QJsonObject body() const;
    QCoro::Task<> save();
    QCoro::Task<> pickPhoto();
    QCoro::Task<> openZone();
    QCoro::Task<> openPosition();
    void cancel();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    QCoro::Task<> loadFacilities();
    QCoro::Task<> loadPhoto();
    void render();
    void retranslate();
    void close(const QVariant &result);

    Options m_options;
    QString m_kind;
    std::optional<QString> m_role;
    std::optional<QString> m_facilityId;
    QList<QJsonObject> m_facilities;
    ZonePoints m_zone;
    std::optional<LatLng> m_savedPosition;
    LatLng m_position;
    std::optional<QByteArray> m_photo;
    QString m_photoName = QStringLiteral("foto.jpg");
    QString m_photoMime = QStringLiteral("image/jpeg");
    bool m_saving = false;
    bool m_saved = false;
    bool m_photoChanged = false;
    bool m_closed = false;
    std::optional<QString> m_id;
    QString m_error;
    QJsonObject m_savedRecord;

    QLabel *m_title = nullptr;
    QLabel *m_kindLabel = nullptr;
    QComboBox *m_kindBox = nullptr;
    QLabel *m_nameLabel = nullptr;
    QLineEdit *m_name = nullptr;
    QLabel *m_aliasesLabel = nullptr;
    QPlainTextEdit *m_aliases = nullptr;
    QLabel *m_aliasesNote = nullptr;
    AddressField *m_address = nullptr;
    QLabel *m_notesLabel = nullptr;
    QPlainTextEdit *m_notes = nullptr;
    QPushButton *m_position_ = nullptr;
    QWidget *m_photoRow = nullptr;
    QLabel *m_photoView = nullptr;
    QPushButton *m_photoButton = nullptr;
    QPushButton *m_photoRemove = nullptr;
    QLabel *m_photoNote = nullptr;
    QWidget *m_zoneBlock = nullptr;
    QPushButton *m_zoneButton = nullptr;
    QLabel *m_roleLabel = nullptr;
    QComboBox *m_roleBox = nullptr;
    QLabel *m_facilityLabel = nullptr;
    QComboBox *m_facilityBox = nullptr;
    QLabel *m_automationNote = nullptr;
    QLabel *m_zoneLine = nullptr;
    QPushButton *m_zoneRemove = nullptr;
    QLabel *m_errorLabel = nullptr;
    QProgressBar *m_progress = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_save = nullptr;
    QWidget *m_form = nullptr;
    bool m_errorAtField = false; // the error is a refusal of the form's checks, shown under its field
    bool m_rendering = false;
};

} // namespace quorvane
