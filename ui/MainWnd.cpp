#include "ui/MainWnd.h"

#include <QLabel>
#include <QVBoxLayout>

MainWnd::MainWnd(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("vq73x0_upgrade_tool");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("vq73x0_upgrade_tool", this));
    resize(640, 480);
}

void MainWnd::SetTranslator(QTranslator* p)
{
    pTranslator = p;
}
