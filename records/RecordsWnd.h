#pragma once

#include "records/RecordSchema.h"

#include <QString>
#include <QWidget>

#include <memory>

class QStandardItemModel;

namespace Ui {
class RecordsWndClass;
}

// The records window: the run records of this bench, newest first, filtered
// by date range, result, device path and set fingerprint, with the totals of
// the filtered rows and an export of them to CSV. It reads the local database
// through a read-only connection of its own.
class RecordsWnd : public QWidget
{
    Q_OBJECT
public:
    // At most this many of the filtered rows are listed; the totals and the
    // export cover all of them.
    static constexpr int kShownRows = 2000;

    RecordsWnd(const QString& strToolFolder, QWidget* parent = nullptr);
    ~RecordsWnd() override;

    records::Filter CurrentFilter() const;
    // Writes the filtered records to a CSV file; false with a message.
    bool ExportTo(const QString& strPath, QString* pError);

public slots:
    // Runs the query of the current filters and shows it.
    void Refresh();
    void ExportClicked();

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    bool OpenDb(QString* pError);
    void SetHeaders();
    QString ResultText(const QString& strResult) const;

    std::unique_ptr<Ui::RecordsWndClass> ui;
    QStandardItemModel* pModel = nullptr;
    const QString strDbPath;
    const QString strConnection;
    records::Totals lastTotals;
    int iShown = 0;
};
