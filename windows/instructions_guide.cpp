/*
 * Leads the newcomer through six texts in the Instructions window. buttonPressed opens the window
 * at text 1 and stage 0. tabSelected, editListOpened and editListClosed change the text only when
 * the event fits the current stage, and they move the stage on. The window gets a callback that
 * clears m_active, after which every later event is ignored. show records the text and its number,
 * and the window reads that number through the pointed-at callback to learn which controls it must
 * keep clear of.
 */
#include "instructions_guide.h"

#include "Instructions.h"

namespace qvext {

QString InstructionsGuide::text(int number)
{
    switch (number) {
    case 1:
        return QStringLiteral("First, click the 'File List' tab.");
    case 2:
        return QStringLiteral("Now click the 'Edit List' button.\r\n");
    case 3:
        return QStringLiteral("Now select each file you want to replace text or code in and click "
                              "'Add' to add it to the list. When you're done, click 'OK'.");
    case 4:
        return QStringLiteral("As you can see, the files you selected are now in the File List. "
                              "Now select the 'Text/Code' tab.");
    case 5:
        return QStringLiteral("Now, enter the text you want to replace in the top box, and the "
                              "text you want to replace it with in the lower one. Then click the "
                              "'Functions' tab.");
    case 6:
        return QStringLiteral("Now simply press the 'Replace' button to find and replace the "
                              "text/code in all the files in the file list!\r\nYou can also now "
                              "go back to the 'File List' tab and select a file, then view it or "
                              "preview it with the changes.");
    default:
        return {};
    }
}

InstructionsGuide::InstructionsGuide(std::function<QRect()> mainFrame)
    : m_mainFrame(std::move(mainFrame))
{
}

// m_window.data() is null once the window object has been destroyed, so the delete then does
// nothing.
InstructionsGuide::~InstructionsGuide()
{
    // The program is ending: the window goes without its closing steps.
    delete m_window.data();
}

Instructions *InstructionsGuide::window() const
{
    return m_window;
}

void InstructionsGuide::setPointedAt(std::function<QList<QRect>(int text)> pointedAt)
{
    m_pointedAt = std::move(pointedAt);
}

void InstructionsGuide::buttonPressed()
{
    // A press while the window still exists closes it instead of opening a second one.
    if (m_window) {
        m_window->close();
        return;
    }
    // The window is given the main frame's rectangle at opening and a callback that ends the walk.
    m_window = new Instructions(m_mainFrame(), [this] { m_active = false; });
    m_active = true;
    m_stage = 0;
    show(1);
    // The callback is read at each call, so setPointedAt may be called before or after opening.
    // With none set, the window has nothing to avoid.
    m_window->setPointedAt([this] { return m_pointedAt ? m_pointedAt(m_number) : QList<QRect>(); });
    m_window->show();
}

void InstructionsGuide::tabSelected(int tab)
{
    if (!m_active)
        return;
    // Stage 0 with tab 0 shows text 2 but does not move the stage, so selecting that tab again
    // shows text 2 again. Stage 1 is reached only by closing the Edit List dialog.
    if (m_stage == 0 && tab == 0) {
        show(2);
    } else if (m_stage == 1 && tab == 1) {
        show(5);
        m_stage = 2;
    } else if (m_stage == 2 && tab == 2) {
        show(6);
    }
}

void InstructionsGuide::editListOpened()
{
    // At any stage, opening the dialog shows text 3 while the walk is active.
    if (m_active)
        show(3);
}

void InstructionsGuide::editListClosed()
{
    // Only a closing at stage 0 moves the walk on, from text 3 to text 4 and stage 1. A later
    // closing leaves the text and the stage as they are.
    if (m_active && m_stage == 0) {
        show(4);
        m_stage = 1;
    }
}

void InstructionsGuide::show(int number)
{
    // The text is kept even when there is no window, so shownText and the pointed-at callback stay
    // in step.
    m_shown = text(number);
    m_number = number;
    if (m_window)
        m_window->setText(m_shown);
}

} // namespace qvext
