#pragma once

#include <QString>
#include <QWidget>

#include <memory>

class QStringListModel;

namespace Ui {
class ImageBurnLstWndClass;
}

// A read-only list of the entries of one folder.
class ImageBurnLstWnd : public QWidget
{
    Q_OBJECT
public:
    explicit ImageBurnLstWnd(QWidget* parent = nullptr);
    ~ImageBurnLstWnd() override;

public slots:
    // Lists the files and folders of strPath by name ("." and ".." left
    // out); a missing or empty folder gives an empty list.
    void ShowLstWnd(QString strPath);

private:
    std::unique_ptr<Ui::ImageBurnLstWndClass> ui;
    QStringListModel* pModel = nullptr;
};
