/*
 * Builds the burn page in its start state and re-applies the form's texts when the language
 * changes. The constructor creates the form's widgets first, since the steps after it hide,
 * disable or configure them. The device tree gets a fixed skeleton of one computer, one hub and
 * its ports.
 */
#include "ui/ImageBurnWnd.h"

#include "ui_ImageBurnWnd.h"

#include <QEvent>
#include <QHeaderView>
#include <QIcon>
#include <QStyle>
#include <QStyleFactory>
#include <QTreeWidgetItem>

namespace {
constexpr int kPortRows = 10;
// Zero-based, so this is the fourth and last of the tree's columns.
constexpr int kColReady = 3;
}

ImageBurnWnd::ImageBurnWnd(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::QImageBurnWnd>())
{
    ui->setupUi(this);

    // Start state: nothing to burn yet, panels folded away; the folder is
    // only ever chosen with the browse button.
    ui->StartBurn->setEnabled(false);
    ui->groupBox->hide();
    ui->groupBox_3->hide();
    ui->objMDKBox->hide();
    ui->StartErase->hide();
    ui->objFilePath->setEnabled(false);
    InitResultTable();
    InitDevTree();
}

ImageBurnWnd::~ImageBurnWnd() = default;

bool ImageBurnWnd::IsRunning() const
{
    return bRunning;
}

void ImageBurnWnd::StartUsbboot()
{
}

void ImageBurnWnd::InitResultTable()
{
    ui->objOkDevs->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ui->objOkDevs->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    ui->objOkDevs->verticalHeader()->hide();
}

void ImageBurnWnd::InitDevTree()
{
    QTreeWidget* pTree = ui->objDevTree;
    // setStyle() does not take ownership, so the tree is made the style's parent and deletes it.
    // If the factory returns null, the tree keeps the style it had.
    if (QStyle* pStyle = QStyleFactory::create(QStringLiteral("windows"))) {
        pStyle->setParent(pTree);
        pTree->setStyle(pStyle);
    }
    pTree->setColumnCount(4);
    pTree->setHeaderLabels({tr("设备信息"), QStringLiteral("ID"), tr("烧写信息"), tr("可烧写")});
    // The column stays out of sight but its cells still hold text, here "0" for each port row.
    pTree->hideColumn(kColReady);
    pTree->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    pTree->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);

    auto* pComputer = new QTreeWidgetItem(pTree, {QStringLiteral("My Computer")});
    pComputer->setIcon(0, QIcon(QStringLiteral(":/style/image/monitor.ico")));
    auto* pHub = new QTreeWidgetItem(pComputer, {QStringLiteral("RootHub")});
    pHub->setIcon(0, QIcon(QStringLiteral(":/style/image/hub.ico")));
    const QIcon iconPort(QStringLiteral(":/style/image/port.ico"));
    // Counts from 1, so the rows read Port[1] to Port[10].
    for (int i = 1; i <= kPortRows; ++i) {
        auto* pPort = new QTreeWidgetItem(pHub, {QStringLiteral("Port[%1]").arg(i)});
        pPort->setIcon(0, iconPort);
        pPort->setText(kColReady, QStringLiteral("0"));
    }
    // Comes last because it expands only the items already in the tree.
    pTree->expandAll();
}

void ImageBurnWnd::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        ui->retranslateUi(this);
    QWidget::changeEvent(event);
}
