#pragma once

#include <QLabel>

namespace quorvane {

// A text of at most `maxLines` lines, wrapped at word boundaries and cut with an ellipsis at the end of the last
// line. It never asks for more width than one character, so the row holding it can narrow.
class ElidedLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ElidedLabel(int maxLines = 1, QWidget *parent = nullptr);

    void setFullText(const QString &text);
    QString fullText() const { return m_fullText; }
    int maxLines() const { return m_maxLines; }

    // The lines shown at a width.
    static QStringList elidedLines(const QString &text, const QFont &font, int width, int maxLines);

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void relayout();

    QString m_fullText;
    int m_maxLines;
};

} // namespace quorvane
