#pragma once

// The dialog of a trailer drop at a place: the dock when the place is a customer's dock area, and, when trips can
// take a trailer here for loading, the switch that leaves it for one of them. Closes with the place part of the drop
// body (the dock and the loading keys with a new request id) or with nothing.

#include <QCoro/QCoroTask>

#include <QJsonObject>
#include <QList>
#include <QWidget>

#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace quorvane {

class DropTrailerDialog : public QWidget
{
    Q_OBJECT
public:
    DropTrailerDialog(const QString &trailerPlate, const QJsonObject &parking, const QList<QJsonObject> &loadingOptions,
        QWidget *parent = nullptr);

    static QCoro::Task<std::optional<QJsonObject>> ask(
        QWidget *context, QString trailerPlate, QJsonObject parking, QList<QJsonObject> loadingOptions);

    // The place part of the body, or none while a required input is missing (the errors then show).
    std::optional<QJsonObject> confirmBody();
    void confirm();

    bool dropForLoading() const { return m_dropForLoading; }
    void setDropForLoading(bool on);
    // The chosen option's position in the list, or -1.
    int selectedOption() const { return m_selected; }
    void selectOption(int index);
    QLineEdit *dockField() const { return m_dock; }
    QComboBox *optionField() const { return m_options; }
    QString dockError() const;
    QString optionError() const;

private:
    void render();

    QJsonObject m_parking;
    QList<QJsonObject> m_loadingOptions;
    bool m_requiresDock;
    bool m_attempted = false;
    bool m_dropForLoading;
    int m_selected = -1;

    QLineEdit *m_dock = nullptr;
    QLabel *m_dockError = nullptr;
    QCheckBox *m_switch = nullptr;
    QWidget *m_loadingBox = nullptr;
    QComboBox *m_options = nullptr;
    QLabel *m_optionError = nullptr;
    QPushButton *m_confirm = nullptr;
};

} // namespace quorvane
