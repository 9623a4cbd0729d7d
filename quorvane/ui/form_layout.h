#pragma once

#include <QList>
#include <QScrollArea>
#include <QWidget>

#include <optional>

namespace quorvane {

// A fixed-size empty box; with a positive height it separates form children on its own and
// `spaced` adds no gap beside it.
class SpacerBox : public QWidget
{
    Q_OBJECT
public:
    explicit SpacerBox(std::optional<int> width, std::optional<int> height, QWidget *parent = nullptr);

    std::optional<int> boxWidth() const { return m_width; }
    std::optional<int> boxHeight() const { return m_height; }

private:
    std::optional<int> m_width;
    std::optional<int> m_height;
};

constexpr int formGap = 14;

// The children with a 14-high gap between every two neighbours, except where either neighbour
// is itself a spacer box with a positive height. The gaps are new SpacerBox widgets.
QList<QWidget *> spaced(const QList<QWidget *> &children);

// The standard layout of a form page: a top-centred column at most 720 wide holding a scrolling
// list of the children (spaced), with the outer padding, under the form style (outlined text
// fields, minimum button heights).
class FormLayout : public QScrollArea
{
    Q_OBJECT
public:
    explicit FormLayout(const QList<QWidget *> &children, int padding = 16, int maxWidth = 720, QWidget *parent = nullptr);

    // The column that holds the children.
    QWidget *column() const { return m_column; }
    void setChildren(const QList<QWidget *> &children);

private:
    QWidget *m_column;
    int m_padding;
};

// A column of children spaced by `spaced`, for groups of fields inside cards.
class FormColumn : public QWidget
{
    Q_OBJECT
public:
    enum class Alignment { Start, Stretch };
    explicit FormColumn(const QList<QWidget *> &children, Alignment alignment = Alignment::Stretch,
                        QWidget *parent = nullptr);
};

} // namespace quorvane
