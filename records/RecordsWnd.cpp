/*
 * Shows the filtered run records in a table with a line of totals, and exports the same selection
 * to CSV. Showing the window, the query button, the result and date switches and Return in a text
 * field all lead to Refresh, which opens the database if needed, reads the filter widgets and
 * fills the model. OpenDb keeps one named connection that Refresh and ExportTo share and the
 * destructor removes. The column labels and the cells added in Refresh are matched by position
 * only.
 */
#include "records/RecordsWnd.h"

#include "config/ToolPaths.h"
#include "records/RecordsConfig.h"
#include "records/RecordsCsv.h"

#include "ui_RecordsWnd.h"

#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QMessageBox>
#include <QSaveFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QStandardItemModel>

// The window's address in the connection name keeps two windows open at once from sharing a
// connection. No query runs here; the first one comes with showEvent.
RecordsWnd::RecordsWnd(const QString& strToolFolder, QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::RecordsWndClass>())
    , strDbPath(ToolPaths::RecordsDatabase(strToolFolder))
    , strConnection(QStringLiteral("tarvo_records_window_%1").arg(reinterpret_cast<quintptr>(this)))
{
    ui->setupUi(this);
    pModel = new QStandardItemModel(this);
    ui->objRecordTable->setModel(pModel);
    ui->objRecordTable->verticalHeader()->hide();
    ui->objRecordTable->horizontalHeader()->setStretchLastSection(true);
    const QDate today = QDate::currentDate();
    ui->objFrom->setDate(today.addDays(-30));
    ui->objTo->setDate(today);
    SetHeaders();
    // The signals are connected after the initial dates are set. The date fields themselves are
    // not connected, so an edited date takes effect with the next query.
    connect(ui->objBtnQuery, &QPushButton::clicked, this, &RecordsWnd::Refresh);
    connect(ui->objBtnExport, &QPushButton::clicked, this, &RecordsWnd::ExportClicked);
    connect(ui->objResult, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &RecordsWnd::Refresh);
    connect(ui->objUseDates, &QCheckBox::toggled, this, &RecordsWnd::Refresh);
    connect(ui->objDevPath, &QLineEdit::returnPressed, this, &RecordsWnd::Refresh);
    connect(ui->objFingerprint, &QLineEdit::returnPressed, this, &RecordsWnd::Refresh);
}

RecordsWnd::~RecordsWnd()
{
    if (QSqlDatabase::contains(strConnection)) {
        // The handle is a temporary that dies with this statement, so none is left when
        // removeDatabase runs. The false argument keeps database() from opening a closed
        // connection just to close it.
        QSqlDatabase::database(strConnection, false).close();
        QSqlDatabase::removeDatabase(strConnection);
    }
}

void RecordsWnd::SetHeaders()
{
    pModel->setHorizontalHeaderLabels({tr("完成"), tr("设备路径"), tr("串口"), tr("结果"), tr("失败类型"), tr("信息"),
                                       tr("芯片"), tr("镜像SHA256"), tr("镜像路径"), tr("启动"), tr("USB数据"),
                                       tr("操作"), tr("PC"), tr("工具"), tr("烧写ID")});
}

// Whatever is not the success value is shown as failed.
QString RecordsWnd::ResultText(const QString& strResult) const
{
    return strResult == QLatin1String(records::ResultSuccess()) ? tr("成功") : tr("失败");
}

records::Filter RecordsWnd::CurrentFilter() const
{
    records::Filter f;
    if (ui->objUseDates->isChecked()) {
        f.from = ui->objFrom->date();
        f.to = ui->objTo->date();
    }
    // The positions refer to the entries of the combo box in the form: 1 is success, 2 is failure,
    // and anything else leaves the result unfiltered. Reordering the entries means changing this
    // too.
    if (ui->objResult->currentIndex() == 1)
        f.strResult = QLatin1String(records::ResultSuccess());
    else if (ui->objResult->currentIndex() == 2)
        f.strResult = QLatin1String(records::ResultFail());
    f.strDevPath = ui->objDevPath->text().trimmed();
    f.strFingerprint = ui->objFingerprint->text().trimmed().toLower();
    return f;
}

// Leaves the connection registered and open for the caller to fetch by name. pError must not be
// null, as it is written without a check.
bool RecordsWnd::OpenDb(QString* pError)
{
    if (!QFileInfo(strDbPath).isFile()) {
        *pError = tr("无记录");
        return false;
    }
    // The name is registered only once; adding it again would replace the connection that is in
    // use.
    QSqlDatabase db = QSqlDatabase::contains(strConnection)
                          ? QSqlDatabase::database(strConnection, false)
                          : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), strConnection);
    if (db.isOpen())
        return true;
    db.setDatabaseName(strDbPath);
    // The options only take effect at open, so they are set before it. A locked database can hold
    // up the window for about a second per wait, as queries run in its thread.
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=1000"));
    if (!db.open()) {
        *pError = db.lastError().text();
        return false;
    }
    return true;
}

// The old rows and totals are cleared first, so after a failure the table is empty rather than
// showing results of an earlier filter.
void RecordsWnd::Refresh()
{
    pModel->removeRows(0, pModel->rowCount());
    iShown = 0;
    lastTotals = records::Totals();
    QString strError;
    if (!OpenDb(&strError)) {
        ui->objTotals->setText(strError);
        return;
    }
    QSqlDatabase db = QSqlDatabase::database(strConnection, false);
    // Taken once, so that the rows and the totals answer the same question.
    const records::Filter filter = CurrentFilter();
    QList<QList<QStandardItem*>> rows;
    const bool bOk = records::QueryRecords(
                         db, filter, kShownRows,
                         [&](const RunRecord& r) {
                             QList<QStandardItem*> row;
                             // The tooltip gives the full text where a column is too narrow for
                             // it.
                             auto add = [&row](const QString& s) {
                                 auto* p = new QStandardItem(s);
                                 p->setToolTip(s);
                                 row << p;
                             };
                             add(r.endTime.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
                             add(r.strDevPath);
                             add(r.strComPort);
                             add(ResultText(r.strResult));
                             // Colours the result cell through row.last(), so this must stay
                             // directly after the result is added.
                             if (r.strResult != QLatin1String(records::ResultSuccess()))
                                 row.last()->setForeground(QColor(255, 0, 58));
                             add(r.strReasonKey);
                             add(r.strMessage);
                             add(r.strChipType);
                             add(r.strFingerprint);
                             add(r.strImageFolder);
                             add(r.startTime.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
                             add(QString::number(r.ullUsbBytes));
                             add(r.strOperator);
                             add(r.strBench);
                             add(r.strToolVersion);
                             add(r.strRunId);
                             rows << row;
                         },
                         &strError) &&
                     records::QueryTotals(db, filter, lastTotals, &strError);
    if (!bOk) {
        // A database that went away or changed under the window: open it anew next time.
        db.close();
        ui->objTotals->setText(tr("显示记录失败：%1").arg(strError));
        return;
    }
    // Reached only when both queries succeeded, so rows never appear without their totals.
    for (const QList<QStandardItem*>& row : rows)
        pModel->appendRow(row);
    iShown = rows.size();

    QString strTotals =
        tr("成功 %1   失败 %2   总共 %3").arg(lastTotals.iSuccess).arg(lastTotals.iFail).arg(lastTotals.iTotal);
    if (!lastTotals.mapByReason.isEmpty()) {
        QStringList reasons;
        for (auto it = lastTotals.mapByReason.cbegin(); it != lastTotals.mapByReason.cend(); ++it)
            reasons << QStringLiteral("%1 %2").arg(it.key()).arg(it.value());
        strTotals += QStringLiteral("   ") + tr("失败类型：%1").arg(reasons.join(QStringLiteral(", ")));
    }
    // With 2500 matches and the limit of 2000 rows, the totals still say 2500 and this note says
    // that the newest 2000 are listed.
    if (lastTotals.iTotal > iShown)
        strTotals += QStringLiteral("   ") + tr("(显示最新 %1 个)").arg(iShown);
    ui->objTotals->setText(strTotals);
}

// Reads the filter widgets anew, so filters edited since the last query apply to the file although
// the table does not show them yet. The row limit of the table does not apply.
bool RecordsWnd::ExportTo(const QString& strPath, QString* pError)
{
    if (!OpenDb(pError))
        return false;
    QSqlDatabase db = QSqlDatabase::database(strConnection, false);
    QSaveFile file(strPath);
    if (!file.open(QIODevice::WriteOnly)) {
        *pError = file.errorString();
        return false;
    }
    if (records::ExportCsv(db, CurrentFilter(), file, pError) < 0) {
        file.cancelWriting();
        return false;
    }
    // The target file is replaced only here, so errors up to this point leave an older export as
    // it was.
    if (!file.commit()) {
        *pError = file.errorString();
        return false;
    }
    return true;
}

void RecordsWnd::ExportClicked()
{
    const QString strPath =
        QFileDialog::getSaveFileName(this, tr("导出CSV"), QStringLiteral("records.csv"), tr("CSV 文件 (*.csv)"));
    // An empty path means the dialog was cancelled.
    if (strPath.isEmpty())
        return;
    QString strError;
    if (ExportTo(strPath, &strError))
        QMessageBox::information(this, tr("导出CSV"), tr("已导出到 %1").arg(strPath));
    else
        QMessageBox::warning(this, tr("导出CSV"), tr("导出失败：%1").arg(strError));
}

// Queries on every show event, so records added while the window was hidden appear.
void RecordsWnd::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    Refresh();
}

void RecordsWnd::changeEvent(QEvent* event)
{
    // retranslateUi covers only the texts of the form. The headers are set in code, and the result
    // cells and totals were translated when filled, so a visible window queries again; a hidden
    // one catches up in showEvent.
    if (event->type() == QEvent::LanguageChange && ui) {
        ui->retranslateUi(this);
        SetHeaders();
        if (isVisible())
            Refresh();
    }
    QWidget::changeEvent(event);
}
