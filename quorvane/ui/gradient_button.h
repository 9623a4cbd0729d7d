#pragma once

#include <QAbstractButton>
#include <QIcon>
#include <QVariantList>

#include <functional>

class QLabel;

namespace quorvane {

// The application's main call to action: a rounded button with a blue-to-violet gradient, a white
// icon and a white bold label that wraps onto further lines when needed. The label is a
// translation key: it is shown in the current language and follows a language change at once.
class GradientButton : public QAbstractButton
{
    Q_OBJECT
public:
    GradientButton(const QString &labelKey, std::function<void()> action = {}, const QIcon &icon = {},
                   bool compact = false, QWidget *parent = nullptr);

    void setLabel(const QString &labelKey, const QVariantList &args = {});
    QString labelText() const;
    void setAction(std::function<void()> action);
    bool hasAction() const { return static_cast<bool>(m_action); }
    bool compact() const { return m_compact; }

    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    static constexpr int minimumHeight = 56;
    static constexpr int compactMinimumHeight = 45;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void retranslate();
    void updateIcon();

    QString m_labelKey;
    QVariantList m_labelArgs;
    std::function<void()> m_action;
    QIcon m_icon;
    bool m_compact;
    QLabel *m_iconLabel;
    QLabel *m_textLabel;
};

} // namespace quorvane
