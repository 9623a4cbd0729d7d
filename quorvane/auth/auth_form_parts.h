#pragma once

#include <QLabel>
#include <QWidget>

#include <functional>

class QCheckBox;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace quorvane {

// One labelled text field of the account screens: the label, the line edit, an optional hint below it and an
// error line in red that replaces nothing (both wrap onto several lines).
class AuthField : public QWidget
{
    Q_OBJECT
public:
    explicit AuthField(QWidget *parent = nullptr);

    QLineEdit *edit() const { return m_edit; }
    QString text() const;
    void setText(const QString &text);
    void setLabelText(const QString &text);
    QString labelText() const;
    // An empty text hides the line.
    void setHintText(const QString &text);
    void setErrorText(const QString &text);
    QString errorText() const;
    QString hintText() const;

private:
    QLabel *m_label;
    QLineEdit *m_edit;
    QLabel *m_hint;
    QLabel *m_error;
};

// A check box whose text wraps onto several lines; clicking the text toggles the box.
class WrappingCheckBox : public QWidget
{
    Q_OBJECT
public:
    explicit WrappingCheckBox(QWidget *parent = nullptr);
    QCheckBox *box() const { return m_box; }
    void setText(const QString &text);
    QString text() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QCheckBox *m_box;
    QLabel *m_label;
};

// Text kinds of the account screens.
enum class AuthTextKind { Body, Heading, Title, Error, Caption, Notice };
QLabel *authLabel(AuthTextKind kind, QWidget *parent = nullptr);

// Runs `apply` now and again after every change of the interface language, for as long as `context` lives.
void keepTranslated(QObject *context, std::function<void()> apply);

// After the current frame: scrolls `area` so that `target` sits at 0.15 of the viewport's height from the top,
// with a 200 ms animation; nothing when either is gone by then.
void scrollToWidget(QScrollArea *area, QWidget *target);

// The back arrow of a pushed page: closes the page when it is the navigator's top page.
QWidget *authBackButton(QWidget *page);

// A column widget with a vertical layout of the form gap, for content whose parts show and hide.
QWidget *authColumn(QVBoxLayout **layout, int spacing = 14);

} // namespace quorvane
