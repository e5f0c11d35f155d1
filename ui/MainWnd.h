#pragma once

#include <QDialog>

class QTranslator;

// The tool's top-level window.
class MainWnd : public QDialog
{
    Q_OBJECT
public:
    explicit MainWnd(QWidget* parent = nullptr);
    void SetTranslator(QTranslator* pTranslator);

private:
    QTranslator* pTranslator = nullptr;
};
