#pragma once

#include <QString>
#include <QWidget>

#include <memory>

namespace Ui {
class QImageBurnWnd;
}

// The burn page: chip type, image folder, device tree with its results and
// counters, the start button and the advanced and help panels.
class ImageBurnWnd : public QWidget
{
    Q_OBJECT
public:
    explicit ImageBurnWnd(QWidget* parent = nullptr);
    ~ImageBurnWnd() override;

    // True while a burn run is in progress.
    bool IsRunning() const;

signals:
    void SendLog(QString strLog, bool bSuccess);
    // false when a run starts, true when it ends.
    void SendEdit(bool bEdit);

public slots:
    // Called once when the main window is up: starts the bench's services.
    void StartUsbboot();

protected:
    void changeEvent(QEvent* event) override;

private:
    void InitResultTable();
    void InitDevTree();

    std::unique_ptr<Ui::QImageBurnWnd> ui;
    bool bRunning = false;
};
