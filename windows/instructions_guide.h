#pragma once

#include <QList>
#include <QPointer>
#include <QRect>
#include <QString>
#include <functional>

namespace qvext {

class Instructions;

// The guided walk: which text the Instructions window shows and which stage the newcomer
// has reached. Tab selections and the Edit File List dialog's opening and closing move it on
// while the window is open; out of order, nothing happens.
class InstructionsGuide {
public:
    // The six texts, in the order of the walk.
    static QString text(int number);

    explicit InstructionsGuide(std::function<QRect()> mainFrame);
    ~InstructionsGuide();
    InstructionsGuide(const InstructionsGuide &) = delete;
    InstructionsGuide &operator=(const InstructionsGuide &) = delete;

    bool isActive() const { return m_active; } // from the window's opening to its closing
    int stage() const { return m_stage; }      // 0 to 2
    QString shownText() const { return m_shown; }
    Instructions *window() const;
    // The controls a text points at, in screen coordinates: the window keeps clear of them.
    void setPointedAt(std::function<QList<QRect>(int text)> pointedAt);

    void buttonPressed(); // opens the window, or closes it when it is open
    void tabSelected(int tab);
    void editListOpened();
    void editListClosed();

private:
    void show(int number);

    std::function<QRect()> m_mainFrame;
    std::function<QList<QRect>(int text)> m_pointedAt;
    int m_number = 0; // of the text shown
    QPointer<Instructions> m_window;
    bool m_active = false;
    int m_stage = 0;
    QString m_shown;
};

} // namespace qvext
