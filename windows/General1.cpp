#include "General1.h"

#include "OpenFileList.h"
#include "PreviewCrap.h"
#include "SaveFileListAs.h"
#include "SelectFiles.h"
#include "controls.h"
#include "desktop.h"
#include "editor_launch.h"
#include "engine_link.h"
#include "fonts.h"
#include "status_display.h"
#include "tab_control.h"
#include "twips.h"
#include "version.h"

#include <QCloseEvent>
#include <QFocusEvent>
#include <QLabel>
#include <QListView>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

namespace qvext {
namespace {

const QString kMessageTitle = QStringLiteral("Q-VEXT");

QPushButton *button(QWidget *page, const char *name, const QString &caption, double left,
                    double top, double width, double height)
{
    QPushButton *b = makeButton(page, name, caption, left, top, width, height);
    b->setAutoDefault(false); // no default button: Enter runs only a focused button
    return b;
}

QPlainTextEdit *textField(QWidget *page, const char *name, double left, double top, double width,
                          double height, const QColor &textColour)
{
    auto *field = new QPlainTextEdit(page);
    field->setObjectName(QLatin1String(name));
    field->setFont(platformFont(Face::Fixedsys, 9));
    field->setLineWrapMode(QPlainTextEdit::NoWrap);
    field->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    field->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    field->setTabChangesFocus(true);
    setBackground(field, Qt::white, QPalette::Base);
    setTextColour(field, textColour, QPalette::Text);
    placeTwips(field, left, top, width, height);
    return field;
}

} // namespace

General1::General1(Desktop &desktop, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
    , m_desktop(desktop)
    , m_guide([this] { return frameGeometry(); })
{
    setObjectName(QStringLiteral("General1"));
    setFont(windowFont());
    setWindowTitle(QStringLiteral("Quillfen VEXT, Version 1.0.6"));
    setWindowIcon(QIcon(QStringLiteral(":/qvext/icon.png")));
    setFixedSize(twipsSize(5055, 4920));
    setBackground(this, QColor(192, 192, 192));

    SSTab1 = new TabControl(
        {QStringLiteral("File List"), QStringLiteral("Text/Code"), QStringLiteral("Functions")},
        twipsToPixelsY(295), this);
    SSTab1->setObjectName(QStringLiteral("SSTab1"));
    placeTwips(SSTab1, 0, 0, 5055, 4935);
    buildFileListTab(SSTab1->page(0));
    buildTextTab(SSTab1->page(1));
    buildFunctionsTab(SSTab1->page(2));
    SSTab1->setTab(2);
    connect(SSTab1, &TabControl::Click, this, &General1::SSTab1_Click);
    setFocusOrder();
    Form_Load();
}

General1::~General1() = default;

void General1::buildFileListTab(QWidget *page)
{
    List1 = makeFileListView(page, "List1", m_list, this, [this] { List1_Click(); });
    List1->setFont(platformFont(Face::Terminal, 6, true));
    setBackground(List1, Qt::white, QPalette::Base);
    setTextColour(List1, Qt::black, QPalette::Text);
    placeTwips(List1, 120, 480, 4815, 3900);

    Command1 = button(page, "Command1", QStringLiteral("&Edit List..."), 120, 4440, 1695, 375);
    Command1->setFont(platformFont(Face::MsSansSerif, 8.25, true));
    Command5 =
        button(page, "Command5", QStringLiteral("&Preview with changes..."), 1800, 4440, 1815, 375);
    Command5->setEnabled(false);
    Command4 = button(page, "Command4", QStringLiteral("&Edit File..."), 3600, 4440, 1335, 375);
    Command4->setEnabled(false);
    connect(Command1, &QPushButton::clicked, this, &General1::Command1_Click);
    connect(Command5, &QPushButton::clicked, this, &General1::Command5_Click);
    connect(Command4, &QPushButton::clicked, this, &General1::Command4_Click);
}

void General1::buildTextTab(QWidget *page)
{
    Label1 = makeLabel(page, "Label1", QStringLiteral("Replace this:"), 120, 480, 2655, 255);
    ReplaceWhat = textField(page, "ReplaceWhat", 120, 720, 4800, 1865, QColor(192, 192, 192));
    Label2 = makeLabel(page, "Label2", QStringLiteral("With this:"), 120, 2640, 2535, 255);
    ReplaceWith = textField(page, "ReplaceWith", 120, 2880, 4800, 1935, Qt::black);
    ReplaceWhat->installEventFilter(this);
    ReplaceWith->installEventFilter(this);
}

void General1::buildFunctionsTab(QWidget *page)
{
    Command2 = button(page, "Command2", QStringLiteral("&Replace"), 120, 480, 4815, 495);
    Command2->setFont(platformFont(Face::MsSansSerif, 8.25, true));
    Command3 = button(page, "Command3", QStringLiteral("&Instructions"), 120, 1080, 4815, 495);
    MenuOpenFileList = button(page, "MenuOpenFileList", QStringLiteral("&Open File List..."), 120,
                              1680, 2415, 375);
    MenuSaveFileListAs = button(page, "MenuSaveFileListAs", QStringLiteral("&Save File List As..."),
                                2520, 1680, 2415, 375);
    connect(Command2, &QPushButton::clicked, this, &General1::Command2_Click);
    connect(Command3, &QPushButton::clicked, this, &General1::Command3_Click);
    connect(MenuOpenFileList, &QPushButton::clicked, this, &General1::MenuOpenFileList_Click);
    connect(MenuSaveFileListAs, &QPushButton::clicked, this, &General1::MenuSaveFileListAs_Click);

    Picture1 = new QLabel(page);
    Picture1->setObjectName(QStringLiteral("Picture1"));
    Picture1->setFrameStyle(QFrame::Box | QFrame::Plain);
    Picture1->setFocusPolicy(Qt::TabFocus);
    const QPixmap picture(QStringLiteral(":/qvext/picture.png"));
    Picture1->setPixmap(picture);
    Picture1->move(twipsToPixelsX(240), twipsToPixelsY(2160));
    Picture1->resize(picture.size() + QSize(2, 2)); // sized to its picture and border

    buildAboutLabels(page);

    ProgBar = new QProgressBar(page);
    ProgBar->setObjectName(QStringLiteral("ProgBar"));
    ProgBar->setRange(0, 100);
    ProgBar->setValue(0);
    ProgBar->setTextVisible(false);
    placeTwips(ProgBar, 120, 4080, 4815, 375);

    StatBar = makeLabel(page, "StatBar", QStringLiteral("Ready."), 120, 4560, 4815, 255);
    StatBar->setFrameStyle(QFrame::Box | QFrame::Plain);
    StatBar->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setBackground(StatBar, QColor(192, 192, 192));
}

void General1::buildAboutLabels(QWidget *page)
{
    lblTitle = makeLabel(page, "lblTitle", QStringLiteral("Quillfen VEXT"), 960, 2120, 3495, 255);
    Label6 =
        makeLabel(page, "Label6", QStringLiteral("Verbatim Exchange Tool"), 960, 2280, 3375, 255);
    lblVersion = makeLabel(page, "lblVersion", QStringLiteral("lblVersion"), 960, 2470, 3855, 255);
    Label4 = makeLabel(page, "Label4", QStringLiteral("\u00a9 2026 The Quillfen VEXT authors"), 960,
                       2670, 2055, 255);
    Label5 = makeLabel(page, "Label5", QStringLiteral("Programmed by the Quillfen VEXT team"), 960,
                       2880, 3615, 255);
    Label7 =
        makeLabel(page, "Label7", QStringLiteral("www.quillfen.example"), 960, 3050, 1575, 255);
    Label3[0] = makeLabel(page, "Label3(0)", QStringLiteral("support@quillfen.example"), 2760, 3050,
                          1815, 255);
    Label3[1] =
        makeLabel(page, "Label3(1)",
                  QStringLiteral("This program is provided to you without warranties of any "
                                 "kind, express or implied. Neither its maker, its author nor "
                                 "any other party is liable for any actual or consequential "
                                 "damage arising from the use of this program or the "
                                 "inability to use it."),
                  960, 3220, 3975, 615);
    Label3[1]->setWordWrap(true);
    Label8 = makeLabel(page, "Label8",
                       QStringLiteral("Thanks to Ada Wren, Tomas Greel and Ilse Marrow."), 960,
                       3840, 3975, 255);
    const QFont small = platformFont(Face::SmallFonts, 6);
    for (QLabel *about :
         {lblTitle, Label6, lblVersion, Label4, Label5, Label7, Label3[0], Label3[1], Label8})
        about->setFont(small);
}

void General1::setFocusOrder()
{
    const QList<QWidget *> order = {
        SSTab1->tabRow(), Command5, Command4,         Command1,           List1,    ReplaceWhat,
        ReplaceWith,      Command2, MenuOpenFileList, MenuSaveFileListAs, Picture1, Command3};
    for (int i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
}

void General1::watchStatus(RunObserver *listener, int paintInterval)
{
    m_statusListener = listener;
    m_paintInterval = paintInterval;
}

void General1::Form_Load()
{
    centreWindow(this, 175);
    m_generalPattern = QStringLiteral("*.htm*;*.txt");
    lblVersion->setText(versionText());
}

void General1::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_shownOnce) {
        m_shownOnce = true;
        SSTab1->tabRow()->setFocus(Qt::OtherFocusReason);
    }
}

void General1::closeEvent(QCloseEvent *event)
{
    event->accept();
    Form_Unload();
}

void General1::Form_Unload()
{
    m_desktop.endProgram();
}

void General1::SSTab1_Click(int)
{
    m_guide.tabSelected(SSTab1->Tab());
}

void General1::List1_Click()
{
    Command4->setEnabled(true);
    Command5->setEnabled(true);
}

void General1::Command1_Click()
{
    SelectFiles dialog(*this);
    dialog.exec();
}

void General1::MenuOpenFileList_Click()
{
    OpenFileList dialog(*this);
    dialog.exec();
}

void General1::MenuSaveFileListAs_Click()
{
    SaveFileListAs dialog(*this);
    dialog.exec();
}

void General1::Command3_Click()
{
    m_guide.buttonPressed();
}

StatusDisplay General1::statusDisplay()
{
    StatusDisplay display(StatBar, ProgBar);
    display.listener = m_statusListener;
    display.paintInterval = m_paintInterval;
    return display;
}

ExchangeTexts General1::typedTexts() const
{
    return exchangeTexts(fieldText(ReplaceWhat), fieldText(ReplaceWith));
}

void General1::Command2_Click()
{
    StatusDisplay display = statusDisplay();
    display.onFinished = [this](const RunOutcome &outcome) {
        if (outcome.kind == RunOutcome::Kind::Completed &&
            Command2->text() != QStringLiteral("Replace"))
            Command2->setText(QStringLiteral("Replace"));
        m_desktop.message(this, QMessageBox::Information, kMessageTitle,
                          fromEngine(outcomeMessage(outcome)));
    };
    runReplacement(runRequest(m_list, typedTexts(), ProgBar->maximum()), display);
    m_progressValue = display.progressValue();
}

void General1::Command5_Click()
{
    const QString entry = m_list.entryAt(m_list.selectedIndex());
    if (entry.isEmpty()) {
        m_desktop.message(this, QMessageBox::Information, kMessageTitle,
                          QStringLiteral("Select a file in the file list first, then press "
                                         "\"Preview with changes...\" again."));
        return;
    }
    StatusDisplay display = statusDisplay();
    PreviewResult preview = previewFile(nativePath(entry), typedTexts(), display);
    if (preview.error) {
        m_desktop.message(this, QMessageBox::Warning, kMessageTitle,
                          QStringLiteral("The file %1 cannot be previewed: %2.")
                              .arg(entry, fromEngine(*preview.error)));
        return;
    }
    EditingArea = {std::move(preview.text), std::move(preview.spans)};
    PreviewCrap window(*this);
    window.exec();
}

void General1::Command4_Click()
{
    const QString entry = m_list.entryAt(m_list.selectedIndex());
    const std::optional<Launch> launch =
        editorLaunch(entry, [this](const QString &name) { return m_desktop.findProgram(name); });
    if (!launch) {
        m_desktop.message(this, QMessageBox::Warning, kMessageTitle,
                          QStringLiteral("No text editor was found to open the file with. "
                                         "Install a text editor such as gedit, kate or mousepad."));
        return;
    }
    if (!m_desktop.startProgram(launch->program, launch->arguments))
        m_desktop.message(
            this, QMessageBox::Warning, kMessageTitle,
            QStringLiteral("The text editor %1 could not be started.").arg(launch->program));
}

bool General1::eventFilter(QObject *watched, QEvent *event)
{
    const bool in = event->type() == QEvent::FocusIn;
    const bool out = event->type() == QEvent::FocusOut;
    if (watched == ReplaceWhat && in)
        ReplaceWhat_GotFocus();
    else if (watched == ReplaceWhat && out)
        ReplaceWhat_LostFocus();
    else if (watched == ReplaceWith && in)
        ReplaceWith_GotFocus();
    else if (watched == ReplaceWith && out)
        ReplaceWith_LostFocus();
    return QWidget::eventFilter(watched, event);
}

void General1::ReplaceWhat_GotFocus()
{
    setTextColour(ReplaceWhat, Qt::black, QPalette::Text);
}

void General1::ReplaceWhat_LostFocus()
{
    setTextColour(ReplaceWhat, QColor(128, 128, 128), QPalette::Text);
}

void General1::ReplaceWith_GotFocus()
{
    setTextColour(ReplaceWith, Qt::black, QPalette::Text);
}

void General1::ReplaceWith_LostFocus()
{
    setTextColour(ReplaceWith, QColor(128, 128, 128), QPalette::Text);
}

} // namespace qvext
