#include "burn/ImageBurnLstWnd.h"

#include "ui_ImageBurnLstWnd.h"

#include <QDir>
#include <QItemSelectionModel>
#include <QStringListModel>

ImageBurnLstWnd::ImageBurnLstWnd(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::ImageBurnLstWndClass>())
{
    ui->setupUi(this);
    ui->objBurnLstView->setEditTriggers(QAbstractItemView::NoEditTriggers);
}

ImageBurnLstWnd::~ImageBurnLstWnd() = default;

void ImageBurnLstWnd::ShowLstWnd(QString strPath)
{
    QStringList lstNames;
    if (!strPath.isEmpty()) {
        const QDir dir(strPath);
        lstNames = dir.entryList({QStringLiteral("*.*"), QStringLiteral("*")},
                                 QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    }

    // The view does not own its model or selection model: release the ones
    // of the previous listing once the new ones are in place.
    auto* pNew = new QStringListModel(lstNames, this);
    QItemSelectionModel* pOldSelection = ui->objBurnLstView->selectionModel();
    ui->objBurnLstView->setModel(pNew);
    delete pOldSelection;
    delete pModel;
    pModel = pNew;
}
