#pragma once

// The small trailer glyphs: the round parking "P" and the banner with the backend's estimate that an unconfirmed
// trailer at a customer's dock is already loaded. The semi-trailer outline is a shared screen part (TrailerIcon).

#include "quorvane/ui/trailer_icon.h"

#include <QJsonObject>
#include <QWidget>

class QLabel;

namespace quorvane {

// A blue disc with a white "P".
class ParkingIcon : public QWidget
{
    Q_OBJECT
public:
    explicit ParkingIcon(int size, QWidget *parent = nullptr);
    QSize sizeHint() const override { return QSize(m_size, m_size); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_size;
};

// The load estimate of a trailer record: the amber banner for an unconfirmed estimate, the note that the estimate
// comes after three hours for an available trailer at a dock, or nothing (hidden).
class TrailerLoadEstimate : public QWidget
{
    Q_OBJECT
public:
    explicit TrailerLoadEstimate(const QJsonObject &record = {}, QWidget *parent = nullptr);
    void setRecord(const QJsonObject &record);

    enum class Kind { None, Estimate, Note };
    static Kind kind(const QJsonObject &record);
    Kind shown() const { return m_kind; }
    // The texts shown, for tests: the banner's two lines or the note.
    QStringList texts() const;

private:
    void render();

    QJsonObject m_record;
    Kind m_kind = Kind::None;
    QWidget *m_banner = nullptr;
    QLabel *m_percent = nullptr;
    QLabel *m_basis = nullptr;
    QLabel *m_note = nullptr;
};

} // namespace quorvane
